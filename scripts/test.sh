#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${1:-build}"
shift || true
jobs="$(nproc 2>/dev/null || echo 2)"
# The Windows programs and their tests under Wine (scripts/windows.sh) build
# and run beside this build, in build-windows; only the plain run does it
# (instrumented runs pass cmake arguments), and QV_WINDOWS=0 leaves it out.
windows_pid=
if [ $# -eq 0 ] && [ "${QV_WINDOWS:-1}" != 0 ]; then
  mkdir -p build-windows
  QV_JOBS="$(( (jobs + 1) / 2 ))" scripts/windows.sh build-windows >build-windows/windows.log 2>&1 &
  windows_pid=$!
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ -n "$windows_pid" ]; then
  if ! wait "$windows_pid"; then
    tail -n 200 build-windows/windows.log
    echo "The Windows build or its tests failed (build-windows/windows.log)" >&2
    exit 1
  fi
  tail -n 3 build-windows/windows.log
fi

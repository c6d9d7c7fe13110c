#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${1:-build}"
shift || true
jobs="$(nproc 2>/dev/null || echo 2)"
# The page and the WebAssembly module (scripts/web.sh test) build and run
# their tests beside the main build; their output follows the suite's.
# QV_WEB_TESTS=0 leaves them out (CI's second, instrumented run).
if [ "${QV_WEB_TESTS:-1}" != 0 ]; then
  scripts/web.sh deps # emscripten, nodejs, npm, chromium, npm ci: when missing
  mkdir -p build-web
  scripts/web.sh test >build-web/test.log 2>&1 &
  web_pid=$!
  trap 'kill "$web_pid" 2>/dev/null || true' EXIT
fi
# The Windows programs and their tests under Wine (scripts/windows.sh) too,
# in build-windows, on half the cores; only the plain run (no cmake
# arguments) does it, and QV_WINDOWS_TESTS=0 leaves it out.
if [ $# -eq 0 ] && [ "${QV_WINDOWS_TESTS:-1}" != 0 ]; then
  mkdir -p build-windows
  QV_JOBS="$(((jobs + 1) / 2))" scripts/windows.sh build-windows >build-windows/test.log 2>&1 &
  windows_pid=$!
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ -n "${windows_pid:-}" ]; then
  windows_status=0
  wait "$windows_pid" || windows_status=$?
  tail -n 40 build-windows/test.log
  echo "Windows tests (build-windows/test.log): exit $windows_status"
  [ "$windows_status" -eq 0 ] || exit "$windows_status"
fi
if [ -n "${web_pid:-}" ]; then
  web_status=0
  wait "$web_pid" || web_status=$?
  trap - EXIT
  cat build-web/test.log
  echo "web tests (build-web/test.log): exit $web_status"
  exit "$web_status"
fi

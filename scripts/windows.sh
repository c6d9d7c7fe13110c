#!/usr/bin/env bash
# Builds the Windows programs, qv.dll and the tests with the MinGW-w64 cross
# tool chain and runs the tests under Wine.
# Usage: scripts/windows.sh [build-dir] [extra cmake arguments...]
#
# Wine runs in a prefix of its own under the build folder (nothing of the
# user's ~/.wine is touched), with one persistent wineserver for the whole
# run: the tests' discovery during the build and every program start of the
# tests then cost a tenth of a second instead of a new server's seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh  # the cross tool chain, Wine and GoogleTest's sources among the rest

build="${1:-build-windows}"
shift || true
jobs="${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}"

mkdir -p "$build"
export WINEPREFIX="$(cd "$build" && pwd)/wine-prefix"
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser installers at prefix creation
export PATH="/usr/lib/wine:$PATH"
wineserver_bin="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# One server for the run, ended with it (one left running in this prefix
# by an interrupted run is taken over).
"$wineserver_bin" -p </dev/null >/dev/null 2>&1 || true
trap '"$wineserver_bin" -k >/dev/null 2>&1 || true' EXIT
# The prefix is made once per build folder (some seconds), before anything
# runs in parallel inside it.
wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true

cmake -S . -B "$build" --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

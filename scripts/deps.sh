#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing:
# cmake, g++, clang, GoogleTest, tzdata, pkg-config, nlohmann's JSON library,
# lintian, clang-format, file, shared-mime-info, xdg-utils, and for the
# benchmark pigz, zstd, xz-utils and zlib1g-dev, and for the Python package
# python3-dev, pybind11, pytest, hypothesis, dask, distributed, setuptools,
# venv and pip, and the Windows cross tool chain with Wine (Debian packages).
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
command -v make >/dev/null 2>&1 || command -v ninja >/dev/null 2>&1 || missing+=(make)
# Debian's package checker, run on the .deb by the installation tests.
command -v lintian >/dev/null 2>&1 || missing+=(lintian)
# The time-zone tests read Europe/Berlin and America/New_York.
[ -f /usr/share/zoneinfo/Europe/Berlin ] || missing+=(tzdata)
# scripts/check-format.sh (CI) runs clang-format.
command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
# The install tests build the library's example with pkg-config.
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
# The identification tests run file(1) on the magic file, and compile the
# MIME package with update-mime-database and ask xdg-mime, which reads
# the database through mimetype (libfile-mimeinfo-perl).
command -v file >/dev/null 2>&1 || missing+=(file)
command -v update-mime-database >/dev/null 2>&1 || missing+=(shared-mime-info)
command -v xdg-mime >/dev/null 2>&1 || missing+=(xdg-utils)
command -v mimetype >/dev/null 2>&1 || missing+=(libfile-mimeinfo-perl)
# bench/compare.py compares with these.
command -v pigz >/dev/null 2>&1 || missing+=(pigz)
command -v zstd >/dev/null 2>&1 || missing+=(zstd)
command -v xz >/dev/null 2>&1 || missing+=(xz-utils)
# qv_bench times zlib's inflate beside the engine's unpack (bench only).
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
  missing+=(libgtest-dev)
fi
# qv writes its --json output with nlohmann's JSON library.
if [ ! -f /usr/include/nlohmann/json.hpp ] && [ ! -f /usr/local/include/nlohmann/json.hpp ]; then
  missing+=(nlohmann-json3-dev)
fi

# The Python package (python/): built against Debian's own interpreter with
# pybind11; its tests use pytest, hypothesis and Dask's distributed
# scheduler; pip and venv build and install it in a virtual environment.
py=/usr/bin/python3
[ -x "$py" ] || missing+=(python3)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || missing+=(python3-dev)
[ -f /usr/lib/cmake/pybind11/pybind11Config.cmake ] || [ -f /usr/share/cmake/pybind11/pybind11Config.cmake ] ||
  missing+=(pybind11-dev)
for module in pytest:python3-pytest hypothesis:python3-hypothesis dask:python3-dask distributed:python3-distributed \
  setuptools:python3-setuptools ensurepip:python3-venv pip:python3-pip; do
  "$py" -c "import ${module%%:*}" >/dev/null 2>&1 || missing+=("${module#*:}")
done

# clang's sanitizer and fuzzer run-times come in a package of their own.
if command -v clang++ >/dev/null 2>&1 &&
   ! echo 'int main() { return 0; }' | clang++ -fsanitize=address,undefined -x c++ - -o /dev/null >/dev/null 2>&1; then
  clang_major="$(clang++ -dumpversion | cut -d. -f1)"
  missing+=("libclang-rt-${clang_major}-dev")
fi

# The Windows build (scripts/windows.sh): MinGW-w64 with posix threads,
# Wine to run its tests, GoogleTest's sources to build for it, and unzip
# to check the release archive.
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || missing+=(gcc-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v unzip >/dev/null 2>&1 || missing+=(unzip)
# The release zip carries the manual pages as text (groff).
command -v groff >/dev/null 2>&1 || missing+=(groff-base)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

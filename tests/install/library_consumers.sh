#!/bin/sh
# The installed library is usable the two ways a C program finds it: the
# example program builds against a DESTDIR staged install with pkg-config
# and with find_package(QV), and against the static library alone, and each
# build round-trips a file through the staged library.
#
# Usage: library_consumers.sh <cmake> <build dir> <examples dir> <libdir> <sample file>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 5 ] || fail "usage: $0 <cmake> <build dir> <examples dir> <libdir> <sample file>"
cmake=$1 build=$2 examples=$3 libdir=$4 sample=$5
[ "${QV_INSTRUMENTED_LIBRARY:-OFF}" = OFF ] || { echo "a sanitizer build's library serves no outside program"; exit $SKIPPED; }
command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config is not installed"; exit $SKIPPED; }
cc=$(command -v cc || command -v gcc || command -v clang || true)
[ -n "$cc" ] || { echo "no C compiler"; exit $SKIPPED; }

make_scratch
root="$SCRATCH/root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$SCRATCH/install.log" 2>&1 ||
  { cat "$SCRATCH/install.log" >&2; fail "cmake --install failed"; }
staged_lib="$root/usr/$libdir"

# Runs one build of the example on the sample: a round trip, and the
# library it loaded is the staged one.
round_trip() {
  how=$1 program=$2
  LD_LIBRARY_PATH="$staged_lib" "$program" "$sample" "$SCRATCH/$how.QVP" secret >"$SCRATCH/$how.out" 2>&1 ||
    { cat "$SCRATCH/$how.out" >&2; fail "the example built with $how did not round-trip $sample"; }
  grep -q 'identical' "$SCRATCH/$how.out" || fail "the example built with $how reported no identical extract"
  [ -s "$SCRATCH/$how.QVP" ] || fail "the example built with $how wrote no archive"
}

# pkg-config, with the staged tree's qv.pc.
export PKG_CONFIG_PATH="$staged_lib/pkgconfig"
flags=$(pkg-config --cflags --libs qv) || fail "pkg-config does not find qv in the staged tree"
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror "$examples/qv_roundtrip.c" $flags -o "$SCRATCH/with_pkg_config" \
  >"$SCRATCH/pc.log" 2>&1 || { cat "$SCRATCH/pc.log" >&2; fail "the example does not build with pkg-config"; }
LD_LIBRARY_PATH="$staged_lib" ldd "$SCRATCH/with_pkg_config" | grep -q "$staged_lib/libqv.so.1" ||
  fail "the pkg-config build does not load the staged libqv.so.1"
round_trip pkg-config "$SCRATCH/with_pkg_config"

# The static library alone, with what the C++ inside needs.
"$cc" -std=c11 "$examples/qv_roundtrip.c" -I"$root/usr/include" "$staged_lib/libqv.a" -lstdc++ -lm \
  -o "$SCRATCH/with_static" >"$SCRATCH/static.log" 2>&1 ||
  { cat "$SCRATCH/static.log" >&2; fail "the example does not link against libqv.a alone"; }
round_trip static "$SCRATCH/with_static"

# find_package(QV), with the staged tree as the prefix path.
"$cmake" -S "$examples" -B "$SCRATCH/example-build" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_C_COMPILER="$cc" \
  >"$SCRATCH/configure.log" 2>&1 || { cat "$SCRATCH/configure.log" >&2; fail "find_package(QV) failed"; }
"$cmake" --build "$SCRATCH/example-build" >"$SCRATCH/build.log" 2>&1 ||
  { cat "$SCRATCH/build.log" >&2; fail "the example does not build with find_package(QV)"; }
round_trip find_package "$SCRATCH/example-build/qv_roundtrip"

cmp -s "$SCRATCH/pkg-config.QVP" "$SCRATCH/find_package.QVP" || fail "the two builds wrote different archives"
echo "the staged libqv serves pkg-config, find_package(QV) and static linking"

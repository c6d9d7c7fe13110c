#!/bin/sh
# CPack builds the library's two Debian packages beside the programs' one:
# libqv1 holds the shared library under its SONAME with shlibs and symbols
# files, libqv-dev the header, the static library, the link-time name,
# qv.pc and the CMake package, and depends on exactly this libqv1.  The example
# program, built with pkg-config against the two packages unpacked into a
# scratch root, round-trips a file through the packaged library.
#
# Usage: library_packages.sh <cpack> <build dir> <version> <examples dir> <libdir> <sample file>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 6 ] || fail "usage: $0 <cpack> <build dir> <version> <examples dir> <libdir> <sample file>"
cpack=$1 build=$2 version=$3 examples=$4 libdir=$5 sample=$6
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed"; exit $SKIPPED; }
[ "${QV_INSTRUMENTED_LIBRARY:-OFF}" = OFF ] || { echo "a sanitizer build's library serves no outside program"; exit $SKIPPED; }
command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config is not installed"; exit $SKIPPED; }
cc=$(command -v cc || command -v gcc || command -v clang || true)
[ -n "$cc" ] || { echo "no C compiler"; exit $SKIPPED; }

make_scratch
build_packages "$cpack" "$build"
library=$(package_file libqv1)
development=$(package_file libqv-dev)

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$library" Version)" = "$version" ] || fail "libqv1 has version $(field "$library" Version)"
[ "$(field "$library" Section)" = "libs" ] || fail "libqv1 is in section $(field "$library" Section), not libs"
[ "$(field "$development" Section)" = "libdevel" ] || fail "libqv-dev is not in section libdevel"
field "$development" Depends | grep -q "libqv1 (= $version)" ||
  fail "libqv-dev does not depend on libqv1 (= $version): $(field "$development" Depends)"

# The library package: the shared library and its SONAME link, and the
# shlibs and symbols entries that make programs linked against it depend
# on it.
dpkg-deb -c "$library" | awk '{ print $6 }' | sed 's,^\./,/,' | grep -v '/$' | sort >"$SCRATCH/library.files"
for file in "/usr/$libdir/libqv.so.1.0.0" "/usr/$libdir/libqv.so.1"; do
  grep -qx "$file" "$SCRATCH/library.files" || fail "libqv1 lacks $file"
done
grep -q "libqv.so" "$SCRATCH/library.files" && ! grep -qx "/usr/$libdir/libqv.so" "$SCRATCH/library.files" ||
  fail "libqv1 carries the link-time name libqv.so, which belongs to libqv-dev"
dpkg-deb -e "$library" "$SCRATCH/library.control"
grep -q "^libqv 1 libqv1" "$SCRATCH/library.control/shlibs" 2>/dev/null ||
  fail "libqv1 has no shlibs entry 'libqv 1 libqv1 ...'"

# The symbols file names exactly the functions the packaged library exports.
sed -n 's/^ \(qv_[a-z0-9_]*\)@Base .*/\1/p' "$SCRATCH/library.control/symbols" 2>/dev/null | sort >"$SCRATCH/symbols.listed"
dpkg-deb -x "$library" "$SCRATCH/library.root"
nm -D --defined-only "$SCRATCH/library.root/usr/$libdir/libqv.so.1" | awk '{ print $NF }' | sort >"$SCRATCH/symbols.exported"
[ -s "$SCRATCH/symbols.listed" ] && cmp -s "$SCRATCH/symbols.listed" "$SCRATCH/symbols.exported" ||
  fail "libqv1's symbols file does not list exactly the exported functions"

# The development package.
dpkg-deb -c "$development" | awk '{ print $6 }' | sed 's,^\./,/,' | sort >"$SCRATCH/development.files"
for file in /usr/include/qv.h "/usr/$libdir/libqv.a" "/usr/$libdir/libqv.so" "/usr/$libdir/pkgconfig/qv.pc" \
  "/usr/$libdir/cmake/QV/QVConfig.cmake" "/usr/$libdir/cmake/QV/QVTargets.cmake"; do
  grep -qx "$file" "$SCRATCH/development.files" || fail "libqv-dev lacks $file"
done

# Both unpacked into one root: the example builds and runs against them.
root="$SCRATCH/root"
dpkg-deb -x "$library" "$root" && dpkg-deb -x "$development" "$root" || fail "dpkg-deb -x failed"
flags=$(PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs qv) ||
  fail "pkg-config does not find the packaged qv.pc"
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 "$examples/qv_roundtrip.c" $flags -o "$SCRATCH/example" >"$SCRATCH/cc.log" 2>&1 ||
  { cat "$SCRATCH/cc.log" >&2; fail "the example does not build against the packages"; }
LD_LIBRARY_PATH="$root/usr/$libdir" "$SCRATCH/example" "$sample" "$SCRATCH/SAMPLE.QVP" >"$SCRATCH/run.out" 2>&1 ||
  { cat "$SCRATCH/run.out" >&2; fail "the example does not round-trip through the packaged library"; }
echo "libqv1 and libqv-dev hold the library and serve a C program"

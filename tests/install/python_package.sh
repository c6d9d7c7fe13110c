#!/bin/sh
# The Python package as a user gets it: `cmake --install` below /usr and
# below another prefix, and the Debian package python3-qv; each time a
# fresh interpreter imports qv from the installed tree alone and probes and
# extracts an archive with it.
#
# Usage: python_package.sh <cmake> <cpack> <build dir> <python> <sample file>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 5 ] || fail "usage: $0 <cmake> <cpack> <build dir> <python> <sample file>"
cmake=$1 cpack=$2 build=$3 python=$4 sample=$5

make_scratch
"$build/qv/qv" -o "$SCRATCH/SAMPLE.QVP" "$sample" || fail "qv could not make the sample archive"

# try_import <site folder>: qv comes from that folder and reads the sample.
try_import() {
  (cd "$SCRATCH" && PYTHONPATH="$1" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, qv
folder, archive, sample = sys.argv[1:]
assert qv.__file__.startswith(folder), qv.__file__
info = qv.probe_file(archive)
assert info.version == "2.06", info
assert qv.extract_file(archive) == open(sample, "rb").read()
print(info)
' "$1" "$SCRATCH/SAMPLE.QVP" "$sample") >"$SCRATCH/import.out" 2>&1 ||
    { cat "$SCRATCH/import.out" >&2; fail "import qv from $1 failed"; }
}

version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for prefix in /usr /opt/qv; do
  root="$SCRATCH/root$(echo "$prefix" | tr / _)"
  DESTDIR="$root" "$cmake" --install "$build" --prefix "$prefix" >"$SCRATCH/install.log" 2>&1 ||
    { cat "$SCRATCH/install.log" >&2; fail "cmake --install --prefix $prefix failed"; }
  case $prefix in
    /usr) site="$root/usr/lib/python3/dist-packages" ;;
    *) site="$root$prefix/lib/python$version/dist-packages" ;;
  esac
  [ -f "$site/qv/__init__.py" ] || fail "cmake --install --prefix $prefix put no package into $site"
  try_import "$site"
done

build_packages "$cpack" "$build"
set -- "$SCRATCH"/package/python3-qv_*.deb
[ -f "$1" ] || fail "cpack made no python3-qv package"
dpkg-deb -x "$1" "$SCRATCH/unpacked" || fail "dpkg-deb cannot unpack $1"
try_import "$SCRATCH/unpacked/usr/lib/python3/dist-packages"
dpkg-deb -f "$1" Depends | grep -q "python3 (>= $version~)" || fail "python3-qv does not depend on python3 $version"
echo "python3-qv: $(basename "$1") imports and reads archives"

#!/bin/sh
# `cmake --install` with DESTDIR and the prefix /usr puts exactly the three
# programs and their manual pages, and the library with its header,
# pkg-config file and CMake package, into the staging root, and the
# installed programs run from there.
#
# Usage: install_destdir.sh <cmake> <build dir> <manual page folder> <libdir>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 4 ] || fail "usage: $0 <cmake> <build dir> <manual page folder> <libdir>"
cmake=$1 build=$2 mandir=$3 libdir=$4

make_scratch
root="$SCRATCH/root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$SCRATCH/install.log" 2>&1 ||
  { cat "$SCRATCH/install.log" >&2; fail "cmake --install failed"; }

check_installed_tree "$root"

# Nothing but those files: no tests, internal libraries or other headers.
(cd "$root" && find . -type f | sort) >"$SCRATCH/found"
{
  for program in $PROGRAMS; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1"
  done
  for file in $QV_FILES; do echo "./$file"; done
  for file in libqv.so.1.0.0 libqv.a pkgconfig/qv.pc cmake/QV/QVConfig.cmake cmake/QV/QVConfigVersion.cmake \
    cmake/QV/QVTargets.cmake; do
    echo "./usr/$libdir/$file"
  done
  (cd "$root" && find "./usr/$libdir/cmake/QV" -name 'QVTargets-*.cmake')
  echo "./usr/include/qv.h"
  # The Python package, when the build has it (QV_PYTHON).
  for file in ${QV_PYTHON_FILES:-}; do echo "./usr/lib/python3/dist-packages/qv/$file"; done
} | sort >"$SCRATCH/expected"
diff "$SCRATCH/expected" "$SCRATCH/found" >&2 ||
  fail "the installed files differ from the expected list (above: - missing, + extra)"

for program in $PROGRAMS; do
  cmp -s "$mandir/$program.1" "$root/usr/share/man/man1/$program.1" ||
    fail "the installed manual page of $program differs from $mandir/$program.1"
done
# The shared library under its SONAME, and the link-time name beside it.
for link in libqv.so.1 libqv.so; do
  [ -L "$root/usr/$libdir/$link" ] || fail "$root/usr/$libdir/$link is not a symbolic link"
done

# Each installed program starts from its new place: without arguments it
# prints its banner and its usage text and ends with status 1.
cd "$SCRATCH"
for program in $PROGRAMS; do
  status=0
  "$root/usr/bin/$program" >"$SCRATCH/$program.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "installed $program without arguments ended with $status, not 1"
  grep -q 'Usage' "$SCRATCH/$program.out" ||
    fail "installed $program without arguments printed no usage text"
done
# qv reads standard input without arguments, as a filter does: its help
# and version are what show that it starts.
"$root/usr/bin/qv" --help >"$SCRATCH/qv.help" 2>&1 || fail "installed qv --help failed"
grep -q '^Usage: qv ' "$SCRATCH/qv.help" || fail "installed qv --help printed no usage line"
"$root/usr/bin/qv" --version >/dev/null 2>&1 || fail "installed qv --version failed"
cmp -s "$mandir/qv.1" "$root/usr/share/man/man1/qv.1" || fail "the installed manual page of qv differs"
for file in qv/qv.magic mime/packages/qv-archive.xml; do
  cmp -s "$mandir/../identify/${file##*/}" "$root/usr/share/$file" || fail "the installed $file differs from identify/"
done
if command -v bash >/dev/null 2>&1; then
  bash -n "$root/usr/share/bash-completion/completions/qv" || fail "the bash completion of qv does not parse"
fi
# The installed magic file names what the installed qv writes.
if command -v file >/dev/null 2>&1; then
  i=0
  while [ $i -lt 40 ]; do
    echo "the kelpie herds the sheep home, line $i"
    i=$((i + 1))
  done >"$SCRATCH/note.txt"
  "$root/usr/bin/qv" -q "$SCRATCH/note.txt" || fail "installed qv could not compress a file"
  said=$(file -b -m "$root/usr/share/qv/qv.magic" "$SCRATCH/note.QVP")
  case $said in
    "QV archive, version 2.06, "*) ;;
    *) fail "file -m with the installed magic file says '$said' of an archive" ;;
  esac
fi
echo "installed tree under DESTDIR is complete"

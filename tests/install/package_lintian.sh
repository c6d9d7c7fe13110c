#!/bin/sh
# Debian's package checker finds nothing at error or warning level in any
# of the packages CPack builds from this tree (tags the package overrides on
# purpose, each with its reason, count as clean, as for lintian itself).
# Without lintian the test is skipped; scripts/deps.sh installs it.
#
# Usage: package_lintian.sh <cpack> <build dir>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 2 ] || fail "usage: $0 <cpack> <build dir>"
cpack=$1 build=$2
command -v lintian >/dev/null 2>&1 || { echo "lintian is not installed"; exit $SKIPPED; }

make_scratch
build_packages "$cpack" "$build"
set -- "$SCRATCH"/package/*.deb
[ -f "$1" ] || fail "cpack made no package"
status=0
lintian --fail-on error,warning "$@" >"$SCRATCH/lintian.out" 2>"$SCRATCH/lintian.err" || status=$?
cat "$SCRATCH/lintian.out"
if [ $status -ne 0 ] || grep -q '^[EW]: ' "$SCRATCH/lintian.out"; then
  cat "$SCRATCH/lintian.err" >&2
  fail "lintian reports errors or warnings"
fi
for deb in "$@"; do echo "lintian: no errors and no warnings on $(basename "$deb")"; done

#!/bin/sh
# The shared library exports the qv_ functions of include/qv.h and nothing
# else, and carries its versioned SONAME.
#
# Usage: exported_symbols.sh <libqv.so.1 or qv.dll> <qv.h>
set -eu
library=$1 header=$2
command -v nm >/dev/null 2>&1 || { echo "nm is not installed"; exit 77; }

# A Windows DLL lists its exports in its export table, and carries its own
# name (qv.dll) where a shared object carries its SONAME.
case "$library" in
  *.dll)
    command -v objdump >/dev/null 2>&1 || { echo "objdump is not installed"; exit 77; }
    exported=$(objdump -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
               awk '/^\t\[/ { print $NF }' | sort) ;;
  *) exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort) ;;
esac
[ -n "$exported" ] || { echo "FAIL: $library exports nothing" >&2; exit 1; }
others=$(printf '%s\n' "$exported" | grep -v '^qv_' || true)
[ -z "$others" ] || { echo "FAIL: exported besides qv_ functions:" >&2; printf '%s\n' "$others" >&2; exit 1; }

# Every function the header declares is exported, and only those.
declared=$(grep -o '^QV_API [^(]*(' "$header" | sed 's/($//; s/.*[ *]//' | sort)
[ "$exported" = "$declared" ] || {
  echo "FAIL: exported and declared functions differ:" >&2
  printf '%s\n' "$declared" >"${TMPDIR:-/tmp}/qv-declared.$$"
  printf '%s\n' "$exported" | diff "${TMPDIR:-/tmp}/qv-declared.$$" - >&2 || true
  rm -f "${TMPDIR:-/tmp}/qv-declared.$$"
  exit 1
}

case "$library" in
  *.dll)
    name=$(objdump -p "$library" | awk '$1 == "Name" && NF == 3 { print $3; exit }')
    [ "$name" = "qv.dll" ] || { echo "FAIL: the DLL calls itself '$name', not qv.dll" >&2; exit 1; } ;;
  *)
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "libqv.so.1" ] || { echo "FAIL: SONAME is '$soname', not libqv.so.1" >&2; exit 1; } ;;
esac
echo "libqv exports exactly the $(printf '%s\n' "$exported" | wc -l) functions of qv.h"

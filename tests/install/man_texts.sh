#!/bin/sh
# Each manual page quotes the program's banner and usage text exactly as
# the program prints them: every line of the output of a run without
# arguments that is the banner or starts with "Usage" appears, as one
# piece, in the formatted page.
#
# Usage: man_texts.sh <manual page folder> <program> <program file> ...
set -eu
. "$(dirname "$0")/common.sh"
[ $# -ge 3 ] || fail "usage: $0 <manual page folder> (<program> <program file>)..."
mandir=$1
shift
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit $SKIPPED; }

make_scratch
cd "$SCRATCH"
while [ $# -ge 2 ]; do
  program=$1 binary=$2
  shift 2
  # One paragraph per line, no hyphenation, no emphasis; the minus signs
  # and hyphens of the formatter turned back into "-".
  groff -man -Tutf8 -P-cbou -rLL=2000n "$mandir/$program.1" 2>/dev/null |
    sed -e 's/\xe2\x88\x92/-/g' -e 's/\xe2\x80\x90/-/g' -e 's/^ *//' -e 's/  */ /g' >"$program.txt"

  status=0
  NO_COLOR=1 "$binary" >"$program.out" 2>&1 </dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$program without arguments ended with $status, not 1"
  { sed -n 1p "$program.out"; grep '^Usage' "$program.out" || true; } | sed 's/  */ /g' >"$program.quoted"
  [ "$(grep -c '^Usage' "$program.quoted" || true)" -ge 1 ] ||
    fail "$program without arguments printed no usage line"
  while IFS= read -r line; do
    grep -qF -- "$line" "$program.txt" ||
      fail "the manual page of $program does not quote the line: $line"
  done <"$program.quoted"
done
echo "manual pages quote the banners and usage lines"

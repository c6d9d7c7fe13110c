#!/bin/sh
# The manual pages format without a single warning, carry the right title
# and name, and refer only to pages that exist.  groff is the linter
# (warnings on, for the default device and for UTF-8 terminals); mandoc
# lints as well when it is installed.  Without either the test is skipped.
#
# Usage: man_lint.sh <manual page folder>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 1 ] || fail "usage: $0 <manual page folder>"
mandir=$1

have_groff=no have_mandoc=no
command -v groff >/dev/null 2>&1 && have_groff=yes
command -v mandoc >/dev/null 2>&1 && have_mandoc=yes
if [ $have_groff = no ] && [ $have_mandoc = no ]; then
  echo "neither groff nor mandoc is installed: nothing to lint with"
  exit $SKIPPED
fi

make_scratch
for program in $PROGRAMS qv; do
  page="$mandir/$program.1"
  [ -f "$page" ] || fail "$page is missing"

  if [ $have_groff = yes ]; then
    for device in "" -Tutf8; do
      groff -man -ww -z $device "$page" >"$SCRATCH/lint" 2>&1 ||
        { cat "$SCRATCH/lint" >&2; fail "groff $device failed on $page"; }
      [ ! -s "$SCRATCH/lint" ] ||
        { cat "$SCRATCH/lint" >&2; fail "groff $device warns about $page"; }
    done
  fi
  if [ $have_mandoc = yes ]; then
    mandoc -Tlint -W warning "$page" >"$SCRATCH/lint" 2>&1 ||
      { cat "$SCRATCH/lint" >&2; fail "mandoc warns about $page"; }
  fi

  # The title line and the NAME line name the program the file is for.
  grep -q "^\.TH $program 1 " "$page" || fail "$page has no title line for $program"
  sed -n '/^\.SH NAME/{n;p;}' "$page" | grep -q "^$program \\\\- " ||
    fail "the NAME section of $page does not begin with $program"

  # Every page referred to as NAME(1) is one of ours.
  sed -n 's/^\.BR \([A-Za-z0-9]*\) (1).*/\1/p' "$page" >"$SCRATCH/refers"
  while read -r other; do
    [ -f "$mandir/$other.1" ] || fail "$page refers to $other(1), which does not exist"
    [ "$other" != "$program" ] || fail "$page refers to itself"
  done <"$SCRATCH/refers"
done
echo "manual pages lint clean"

#!/bin/sh
# CPack builds the Debian package from the build tree; the package holds
# the four programs and their compressed manual pages under /usr, the
# copyright and the Debian changelog, with the package's name, version,
# section, priority and maintainer; its programs carry no symbols; and the
# QVPack it installs, taken out of the package into a scratch root,
# compresses a text file and extracts it again byte for byte.
#
# Usage: package_roundtrip.sh <cpack> <build dir> <version>
set -eu
. "$(dirname "$0")/common.sh"
[ $# -eq 3 ] || fail "usage: $0 <cpack> <build dir> <version>"
cpack=$1 build=$2 version=$3
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed"; exit $SKIPPED; }

make_scratch
build_packages "$cpack" "$build"
deb=$(package_file qvpack-suite)

for field in "Package qvpack-suite" "Version $version" "Section utils" "Priority optional"; do
  name=${field%% *} want=${field#* }
  got=$(dpkg-deb -f "$deb" "$name")
  [ "$got" = "$want" ] || fail "package field $name is '$got', not '$want'"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in
  *" <"*@*">") ;;
  *) fail "package field Maintainer is '$maintainer', not a name and an address" ;;
esac

root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
check_installed_tree "$root" .gz
doc="$root/usr/share/doc/qvpack-suite"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "$doc/copyright is not in Debian's machine-readable format"
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^qvpack-suite ($version) " ||
  fail "$doc/changelog.Debian.gz does not begin with an entry for $version"
for program in $PROGRAMS qv; do
  gzip -dc "$root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH $program 1 " ||
    fail "the packaged manual page of $program is not its page"
  if command -v readelf >/dev/null 2>&1 && readelf -S "$root/usr/bin/$program" | grep -q '\.symtab\|\.debug_'; then
    fail "the packaged $program is not stripped"
  fi
done
qvpack="$root/usr/bin/QVPack"

# A few KB of text that repeats itself enough to shrink.
mkdir "$SCRATCH/source" "$SCRATCH/restored"
i=0
while [ $i -lt 120 ]; do
  echo "Line $i: the kelpie herds $((i * 7 % 13)) sheep past gate $((i % 5)) before noon."
  i=$((i + 1))
done >"$SCRATCH/source/notes.txt"

cd "$SCRATCH/source"
"$qvpack" -c notes.txt >"$SCRATCH/compress.out" 2>&1 ||
  { cat "$SCRATCH/compress.out" >&2; fail "the packaged QVPack -c notes.txt failed"; }
[ -f NOTES.QVP ] || fail "QVPack -c notes.txt left no NOTES.QVP"
[ "$(wc -c <NOTES.QVP)" -lt "$(wc -c <notes.txt)" ] || fail "NOTES.QVP is not smaller than notes.txt"

cp NOTES.QVP "$SCRATCH/restored/"
cd "$SCRATCH/restored"
"$qvpack" -e NOTES.QVP >"$SCRATCH/extract.out" 2>&1 ||
  { cat "$SCRATCH/extract.out" >&2; fail "the packaged QVPack -e NOTES.QVP failed"; }
[ -f NOTES.TXT ] || fail "QVPack -e NOTES.QVP restored no NOTES.TXT"
cmp "$SCRATCH/source/notes.txt" NOTES.TXT || fail "the restored NOTES.TXT differs from notes.txt"

# The packaged qv reads what QVPack wrote, and the other way round.
qv="$root/usr/bin/qv"
mkdir "$SCRATCH/modern"
cd "$SCRATCH/modern"
"$qv" -d -o from-qvpack.txt "$SCRATCH/source/NOTES.QVP" || fail "the packaged qv -d NOTES.QVP failed"
cmp "$SCRATCH/source/notes.txt" from-qvpack.txt || fail "qv restored NOTES.QVP differently"
cp "$SCRATCH/source/notes.txt" NOTES.TXT
"$qv" -q NOTES.TXT || fail "the packaged qv NOTES.TXT failed"
rm NOTES.TXT
"$qvpack" -e NOTES.QVP >"$SCRATCH/extract-qv.out" 2>&1 || fail "QVPack -e refused the archive qv made"
cmp "$SCRATCH/source/notes.txt" NOTES.TXT || fail "QVPack restored qv's archive differently"
echo "the packaged QVPack restores what it packed, and qv reads and writes the same archives"

#!/bin/sh
# The Windows release archive holds what a user needs and nothing else, and
# its programs and DLL need no run-time DLL of the tool chain beside them.
#
# Usage: release_zip.sh <Windows build dir> <version>
set -eu
build=$1 version=$2
command -v unzip >/dev/null 2>&1 || { echo "unzip is not installed"; exit 77; }
command -v objdump >/dev/null 2>&1 || { echo "objdump is not installed"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
zip="$out/qv-$version-win64.zip"
[ -f "$zip" ] || { echo "FAIL: no $zip" >&2; exit 1; }

top="qv-$version-win64"
expected=$(printf '%s\n' LICENSE README.md QVPack.exe QVRev204B.exe QVRev206.exe qv.exe qv.dll include/qv.h \
  lib/qv.dll.a lib/qv.def doc/QVPack.txt doc/QVRev204B.txt doc/QVRev206.txt doc/qv.txt | sort)
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
[ "$listed" = "$expected" ] || {
  echo "FAIL: the archive holds:" >&2
  printf '%s\n' "$listed" >&2
  exit 1
}
unzip -q "$zip" -d "$out/x"
for binary in QVPack.exe QVRev204B.exe QVRev206.exe qv.exe qv.dll; do
  file="$out/x/$top/$binary"
  format=$(objdump -f "$file" | awk '/file format/ { print $NF }')
  [ "$format" = "pei-x86-64" ] || { echo "FAIL: $binary is '$format', not a 64-bit Windows image" >&2; exit 1; }
  # Only DLLs every Windows has: no libstdc++, libgcc or winpthread DLL.
  foreign=$(objdump -p "$file" | awk '/DLL Name:/ { print $3 }' |
            grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|api-ms-win-[a-z0-9-]+)\.dll$' || true)
  [ -z "$foreign" ] || { echo "FAIL: $binary needs $foreign" >&2; exit 1; }
done
grep -q "^NAME" "$out/x/$top/doc/QVPack.txt" || { echo "FAIL: the QVPack manual is not text" >&2; exit 1; }
echo "qv-$version-win64.zip holds the programs, qv.dll, qv.h, the import library, the manuals, README and LICENSE"

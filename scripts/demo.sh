#!/usr/bin/env bash
# Builds QVPack, compresses the bundled sample into an archive and extracts
# it again into a scratch folder, showing the program's own output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target QVPack >/dev/null
qvpack="$PWD/build/pack/QVPack"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp samples/SAMPLE.TXT "$scratch/"
cd "$scratch"
mkdir restored

echo "\$ QVPack -c SAMPLE.TXT"
"$qvpack" -c SAMPLE.TXT
echo
echo "\$ QVPack -e SAMPLE.QVP -p restored/"
"$qvpack" -e SAMPLE.QVP -p restored/
echo
ls -l SAMPLE.TXT SAMPLE.QVP restored/SAMPLE.TXT
if cmp -s SAMPLE.TXT restored/SAMPLE.TXT; then
  echo "restored/SAMPLE.TXT is identical to SAMPLE.TXT"
else
  echo "restored/SAMPLE.TXT differs from SAMPLE.TXT" >&2
  exit 1
fi

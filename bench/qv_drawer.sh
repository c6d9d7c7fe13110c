#!/usr/bin/env bash
# qv on a drawer of many small archives: `qv -l` and `qv -t` over 1,000
# archives of mixed versions (2.06, 2.06 with a password, 2.04 Rev B and
# 2.04; 1 to 12 KB of text each), with -T 0 (one thread per core) and
# -T 1, median of 7 runs each.  A benchmark, not a test: it prints figures.
#
# Usage: bench/qv_drawer.sh [build dir] [archives]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
count="${2:-1000}"
qv="$build/qv/qv"
[ -x "$qv" ] || { echo "build qv first: cmake --build $build --target qv" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-drawer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/drawer"

# The files: slices of the corpus text, a different length each.
corpus=tests/data/corpus/lcet10.txt
formats=(2.06 2.06 2.04b 2.04)
for ((i = 0; i < count; i++)); do
  size=$((1024 + (i * 7919) % 11264))
  head -c $((size + i % 4000)) "$corpus" | tail -c "$size" >"$work/src/F$i.TXT"
done
for ((i = 0; i < count; i++)); do
  args=(-q --format="${formats[i % 4]}" -o "$work/drawer/A$i.QVP")
  if [ $((i % 8)) -eq 1 ]; then args+=(-p kelpie); fi  # a 2.06 one
  "$qv" "${args[@]}" "$work/src/F$i.TXT"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run() {  # label, then the qv arguments
  local label=$1
  shift
  local times=()
  for _ in 1 2 3 4 5 6 7; do
    local start end
    start=$(date +%s%N)
    "$qv" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%-28s %8.1f ms\n' "$label" "$(printf '%s\n' "${times[@]}" | median | awk '{ print $1 / 1000 }')"
}

echo "qv on $count archives of mixed versions ($(du -sh "$work/drawer" | cut -f1) in all), median of 7 runs:"
run "qv -l -r -T 0" -l -r -T 0 "$work/drawer"
run "qv -l -r -T 1" -l -r -T 1 "$work/drawer"
run "qv -t -r -T 0 -p kelpie" -t -r -T 0 -p kelpie "$work/drawer"
run "qv -t -r -T 1 -p kelpie" -t -r -T 1 -p kelpie "$work/drawer"
run "qv -l --json -r -T 0" -l --json -r -T 0 "$work/drawer"

#!/usr/bin/env bash
# Builds the fuzz targets (clang, -DQV_FUZZ=ON) and runs them all at once:
# first each over its committed seeds (a regression run that must pass),
# then each for the given time.  Finds go to <build>/fuzz-runs/<target>/
# artifacts/; the corpus a run grows stays in <build>/fuzz-runs/<target>/
# corpus/ (copy a new find into fuzz/corpus/<target>/ and add a unit test).
#
# Usage: fuzz/run.sh [seconds per target] [target...]
#   targets: extract unpack round_trip convert library names qv (default: all)
# Environment:
#   QV_FUZZ_BUILD  build folder (default: build-fuzz)
#   QV_FUZZ_SEED   libFuzzer's random seed (default: a fresh one per run)
#   QV_FUZZ_FORKS  processes per target (default: 1)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(extract unpack round_trip convert library names qv); fi
build="$(realpath -m "${QV_FUZZ_BUILD:-build-fuzz}")"
forks="${QV_FUZZ_FORKS:-1}"

# clang, and libFuzzer's runtime, which Debian ships with clang's sanitizer
# runtimes (libclang-rt-<version>-dev).
scripts/deps.sh
runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
if [ ! -f "$runtime" ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"

options=(-max_len=24000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
if [ -n "${QV_FUZZ_SEED:-}" ]; then options+=(-seed="$QV_FUZZ_SEED"); fi
if [ "$forks" -gt 1 ]; then options+=(-fork="$forks"); fi

declare -A pids
for target in "${targets[@]}"; do
  runs="$build/fuzz-runs/$target"
  rm -rf "$runs/tmp"
  mkdir -p "$runs/corpus" "$runs/artifacts" "$runs/tmp"
  (
    export TMPDIR="$runs/tmp"
    program="$build/fuzz/fuzz_$target"
    "$program" -runs=0 "fuzz/corpus/$target" >"$runs/seeds.log" 2>&1 &&
      "$program" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$runs/artifacts/" \
        "$runs/corpus" "fuzz/corpus/$target" >"$runs/fuzz.log" 2>&1
  ) &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  runs="$build/fuzz-runs/$target"
  if wait "${pids[$target]}"; then result=ok; else result=FAILED; status=1; fi
  # A single process ends with its statistics; fork mode with its last status line.
  log="$runs/fuzz.log"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)"
  [ -n "$executions" ] || executions="$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$log" 2>/dev/null | tail -1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p; s/^#[0-9]*: cov.* time: \([0-9]*\)s.*/\1/p' "$log" 2>/dev/null |
    tail -1)"
  printf '%-11s %-6s %s executions in %s s\n' "$target" "$result" "${executions:-?}" "${took:-?}"
  if [ "$result" != ok ]; then
    tail -n 30 "$runs/seeds.log" "$runs/fuzz.log" 2>/dev/null || true
    ls -l "$runs/artifacts" || true
  fi
  rm -rf "$runs/tmp"
done
exit "$status"

#!/usr/bin/env bash
# Runs every fuzzer built in <build dir>/fuzz for a bounded number of inputs; fails on the first
# crash, leak or sanitizer report. Usage: fuzz/run.sh <build dir> [runs] [seconds per fuzzer]
set -euo pipefail
build="${1:?usage: fuzz/run.sh <build dir> [runs] [seconds]}"
runs="${2:-20000}"
seconds="${3:-20}"
src="$(cd "$(dirname "$0")" && pwd)"

shopt -s nullglob
fuzzers=("$build"/fuzz/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzzers in $build/fuzz" >&2
  exit 1
fi
mkdir -p "$build/fuzz-artifacts"
for f in "${fuzzers[@]}"; do
  name="$(basename "$f" _fuzzer)"
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$src/corpus/$name" ]; then cp -f "$src/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  echo "== $name: $runs runs, at most ${seconds}s"
  log="$build/fuzz-artifacts/$name.log"
  if ! "$f" -runs="$runs" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz/run.sh: $name failed; the crashing input is under $build/fuzz-artifacts" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units)" "$log" || true
done

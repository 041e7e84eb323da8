#!/usr/bin/env bash
# Runs every fuzzer built in <build dir>/fuzz for a bounded number of inputs, <jobs> at a time
# (each fuzzer is one process on one core); fails when any of them finds a crash, leak or
# sanitizer report. Usage: fuzz/run.sh <build dir> [runs] [seconds per fuzzer] [jobs]
set -euo pipefail
build="${1:?usage: fuzz/run.sh <build dir> [runs] [seconds] [jobs]}"
runs="${2:-20000}"
seconds="${3:-20}"
jobs="${4:-1}"
src="$(cd "$(dirname "$0")" && pwd)"

shopt -s nullglob
fuzzers=("$build"/fuzz/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzzers in $build/fuzz" >&2
  exit 1
fi
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# One fuzzer, its output in <name>.log and its exit status in <name>.status.
run_one() {
  local f="$1" name corpus
  name="$(basename "$f" _fuzzer)"
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$src/corpus/$name" ]; then cp -f "$src/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  local status=0
  "$f" -runs="$runs" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$corpus" >"$artifacts/$name.log" 2>&1 || status=$?
  echo "$status" >"$artifacts/$name.status"
}

rm -f "$artifacts"/*.status
for f in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$f" &
done
wait

# Reported in name order whatever order they ended in.
failed=0
for f in "${fuzzers[@]}"; do
  name="$(basename "$f" _fuzzer)"
  log="$artifacts/$name.log"
  echo "== $name: $runs runs, at most ${seconds}s"
  if [ "$(cat "$artifacts/$name.status" 2>/dev/null || echo missing)" != 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz/run.sh: $name failed; the crashing input is under $artifacts" >&2
    failed=1
    continue
  fi
  grep -E "^(Done|stat::number_of_executed_units)" "$log" || true
done
exit "$failed"

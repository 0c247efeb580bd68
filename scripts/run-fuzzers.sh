#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.txt within one total time
# budget, <jobs> targets at a time: each target fuzzes for an even share of
# the budget times <jobs>, so that the run ends within the budget however
# many processors there are to share. Each starts from its committed inputs
# (fuzz/<folder>/<target>/corpus and regressions, so every input that once
# made it fail is tried first) with its dictionary when it has one, and
# grows a corpus of its own in <build>/fuzz-corpus/<target>.
#
# An input that crashes a target, leaks, or runs longer than a time-out is
# kept in <artifacts>/<target>/ (by default <build>/fuzz-artifacts), and the
# run fails. Commit it to the target's regressions/ folder with the fix: the
# target's replay test then runs it in every build.
#
# Usage: run-fuzzers.sh <build-dir> [total-seconds] [artifact-dir] [jobs]
set -euo pipefail
build=$1
total=${2:-600}
artifacts=${3:-$build/fuzz-artifacts}
jobs=${4:-$(nproc)}
# The longest one input may take before it counts as a hang.
input_timeout=60
list=$build/fuzzers.txt
if [ ! -s "$list" ]; then
  echo "no fuzz targets listed in $list" >&2
  exit 1
fi
mapfile -t entries < <(grep -v '^$' "$list")
count=${#entries[@]}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$count" ] || jobs=$count
# Whole rounds of <jobs> targets fit in the budget.
rounds=$(( (count + jobs - 1) / jobs ))
seconds=$(( total / rounds ))
[ "$seconds" -ge 1 ] || seconds=1
start=$SECONDS
rm -rf "$artifacts"
echo "$count fuzz targets, $jobs at a time, ${seconds}s each (${total}s in all);" \
  "crash inputs go to $artifacts"

# Fuzzes one target; its outcome goes to <build>/fuzz-<name>.status.
fuzz_one() {
  local target=$1 inputs=$2
  local name corpus kept log
  name=$(basename "$target")
  corpus=$build/fuzz-corpus/$name
  kept=$artifacts/$name
  log=$build/fuzz-$name.log
  mkdir -p "$corpus" "$kept"
  local args=(-max_total_time="$seconds" -timeout="$input_timeout" -print_final_stats=1
              -artifact_prefix="$kept/")
  [ -f "$inputs/$name.dict" ] && args+=(-dict="$inputs/$name.dict")
  local dirs=("$corpus" "$inputs/corpus")
  [ -d "$inputs/regressions" ] && dirs+=("$inputs/regressions")
  # A target that does not stop in its time (a hang the fuzzer cannot
  # break off) is stopped here, so the budget holds.
  if timeout --kill-after=10 $(( seconds + input_timeout + 30 )) \
      "$target" "${args[@]}" "${dirs[@]}" > "$log" 2>&1; then
    echo 0 > "$build/fuzz-$name.status"
  else
    echo 1 > "$build/fuzz-$name.status"
  fi
  rmdir "$kept" 2> /dev/null || true
}

for entry in "${entries[@]}"; do
  IFS=$'\t' read -r target inputs <<< "$entry"
  rm -f "$build/fuzz-$(basename "$target").status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$target" "$inputs" &
done
wait

# What each target did, in the list's order.
status=0
failed=()
for entry in "${entries[@]}"; do
  IFS=$'\t' read -r target inputs <<< "$entry"
  name=$(basename "$target")
  log=$build/fuzz-$name.log
  echo "== $name"
  if [ "$(cat "$build/fuzz-$name.status" 2> /dev/null || echo 1)" != 0 ]; then
    echo "$name FAILED"
    # The report from its first line (a sanitizer's, a time-out's, an
    # abort's), else the log's end.
    first=$(grep -n -m1 -E '^==[0-9]+==|runtime error|ALARM|deadly signal|out-of-memory' "$log" |
      cut -d: -f1 || true)
    if [ -n "$first" ]; then
      tail -n +"$first" "$log" | head -40
    else
      tail -40 "$log"
    fi
    status=1
    failed+=("$name")
  else
    grep -E 'stat::number_of_executed_units' "$log" || true
  fi
done
echo "fuzzing took $(( SECONDS - start ))s"
if [ "$status" -ne 0 ]; then
  echo "failed: ${failed[*]}"
  echo "inputs kept (commit each to its target's regressions/ folder with the fix):"
  find "$artifacts" -type f | sort
fi
exit $status

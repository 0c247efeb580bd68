#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.txt within one total time
# budget: each target gets an even share of the time still left, so what one
# target leaves unused goes to the ones after it. Each starts from its
# committed inputs (fuzz/<folder>/<target>/corpus and regressions, so every
# input that once made it fail is tried first) with its dictionary when it
# has one, and grows a corpus of its own in <build>/fuzz-corpus/<target>.
#
# An input that crashes a target, leaks, or runs longer than a time-out is
# kept in <artifacts>/<target>/ (by default <build>/fuzz-artifacts), and the
# run fails. Commit it to the target's regressions/ folder with the fix: the
# target's replay test then runs it in every build.
#
# Usage: run-fuzzers.sh <build-dir> [total-seconds] [artifact-dir]
set -euo pipefail
build=$1
total=${2:-600}
artifacts=${3:-$build/fuzz-artifacts}
# The longest one input may take before it counts as a hang.
input_timeout=60
list=$build/fuzzers.txt
if [ ! -s "$list" ]; then
  echo "no fuzz targets listed in $list" >&2
  exit 1
fi
mapfile -t entries < <(grep -v '^$' "$list")
count=${#entries[@]}
start=$SECONDS
deadline=$(( start + total ))
rm -rf "$artifacts"
echo "$count fuzz targets sharing ${total}s; crash inputs go to $artifacts"
status=0
failed=()
for i in "${!entries[@]}"; do
  IFS=$'\t' read -r target inputs <<< "${entries[$i]}"
  name=$(basename "$target")
  left=$(( count - i ))
  seconds=$(( (deadline - SECONDS) / left ))
  [ "$seconds" -ge 1 ] || seconds=1
  corpus=$build/fuzz-corpus/$name
  kept=$artifacts/$name
  mkdir -p "$corpus" "$kept"
  args=(-max_total_time="$seconds" -timeout="$input_timeout" -print_final_stats=1
        -artifact_prefix="$kept/")
  [ -f "$inputs/$name.dict" ] && args+=(-dict="$inputs/$name.dict")
  dirs=("$corpus" "$inputs/corpus")
  [ -d "$inputs/regressions" ] && dirs+=("$inputs/regressions")
  log=$build/fuzz-$name.log
  echo "== $name (${seconds}s)"
  # A target that does not stop in its time (a hang the fuzzer cannot
  # break off) is stopped here, so the budget holds.
  if ! timeout --kill-after=10 $(( seconds + input_timeout + 30 )) \
      "$target" "${args[@]}" "${dirs[@]}" > "$log" 2>&1; then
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
  rmdir "$kept" 2> /dev/null || true
done
echo "fuzzing took $(( SECONDS - start ))s"
if [ "$status" -ne 0 ]; then
  echo "failed: ${failed[*]}"
  echo "inputs kept (commit each to its target's regressions/ folder with the fix):"
  find "$artifacts" -type f | sort
fi
exit $status

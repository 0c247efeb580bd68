#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.txt within one total time
# budget, shared evenly (each target gets at least a short run).
# Usage: run-fuzzers.sh <build-dir> [total-seconds]
set -euo pipefail
build=$1
total=${2:-600}
min_seconds=10
list=$build/fuzzers.txt
if [ ! -s "$list" ]; then
  echo "no fuzz targets"
  exit 0
fi
mapfile -t targets < <(grep -v '^$' "$list")
count=${#targets[@]}
seconds=$(( total / count ))
[ "$seconds" -ge "$min_seconds" ] || seconds=$min_seconds
echo "$count fuzz targets, ${seconds}s each"
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" \
      > "$build/fuzz-$name.log" 2>&1; then
    echo "$name FAILED"; tail -40 "$build/fuzz-$name.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$build/fuzz-$name.log" || true
  fi
done
exit $status

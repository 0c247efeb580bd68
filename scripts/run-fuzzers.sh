#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.txt for a bounded time.
# Usage: run-fuzzers.sh <build-dir> [seconds-per-target]
set -euo pipefail
build=$1
seconds=${2:-60}
list=$build/fuzzers.txt
if [ ! -s "$list" ]; then
  echo "no fuzz targets"
  exit 0
fi
status=0
while read -r target; do
  [ -n "$target" ] || continue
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
done < "$list"
exit $status

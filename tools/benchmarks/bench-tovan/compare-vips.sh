#!/usr/bin/env bash
# libtovan's filters against the closest libvips operations, on the same
# test pages in /dev/shm, one core each, in one run. Prints one table:
# operation, ours Mpx/s, libvips Mpx/s and the ratio (ours / libvips).
#
#   tools/benchmarks/bench-tovan/compare-vips.sh [build-dir] [repetitions]
#
# Ours is tovan-bench through libtovan.so.1, processing only. A libvips
# figure is the command's best wall time minus that of `vips copy` of the
# same image (loading and saving), with VIPS_CONCURRENCY=1. Mpx/s counts
# input pixels. The script installs libvips-tools when vips is missing
# (root or sudo); neither CI nor scripts/install-deps.sh needs it.
# TOVAN_CPU picks the core (default 2).
set -euo pipefail

build=${1:-build}
reps=${2:-5}
mk=$build/tools/benchmarks/bench-tovan/tovan-mkimage
bench=$build/tools/benchmarks/bench-tovan/tovan-bench
if [ ! -x "$mk" ] || [ ! -x "$bench" ]; then
  echo "compare-vips: no $mk or $bench; run make build first" >&2
  exit 2
fi
if ! command -v vips > /dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends libvips-tools >&2
fi

work=$(mktemp -d /dev/shm/tovan-vips.XXXXXX)
trap 'rm -rf "$work"' EXIT
pin=(taskset -c "${TOVAN_CPU:-2}")

echo "making the test pages in $work ..." >&2
"$mk" --dpi 300 "$work/p300.ppm"
"$mk" --dpi 600 "$work/p600.ppm"
"$mk" --dpi 600 --halftone 150 "$work/h600.ppm"
"$mk" --vips-mask 12 > "$work/g12.mat"  # the 5 x 5 smoothing mask
"$mk" --vips-mask 8 > "$work/g8.mat"    # the 3 x 3 one of the descreen

megapixels() {  # of a PPM written without comments
  head -c 40 "$1" | tr '\n' ' ' | awk '{ printf "%.6f", $2 * $3 / 1e6 }'
}

ours() {  # Mpx/s of a tovan-bench run
  "${pin[@]}" "$bench" "$@" --reps "$reps" | sed -E 's/.* ([0-9.]+) Mpx\/s.*/\1/'
}

best_seconds() {  # best wall time of a command over the repetitions
  local best="" start end
  for _ in $(seq "$reps"); do
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" \
      'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }')
  done
  echo "$best"
}

vips_net() {  # seconds of a vips operation on an image, net of load and save
  local image=$1
  shift
  local op copy
  op=$(best_seconds env VIPS_CONCURRENCY=1 "${pin[@]}" vips "$@")
  copy=$(best_seconds env VIPS_CONCURRENCY=1 "${pin[@]}" vips copy "$image" "$work/copy.v")
  awk -v o="$op" -v c="$copy" 'BEGIN { d = o - c; if (d < 1e-4) d = 1e-4; printf "%.6f", d }'
}

rows=()
row() {  # name, ours Mpx/s, image, libvips seconds
  local mpx vips
  mpx=$(megapixels "$3")
  vips=$(awk -v m="$mpx" -v s="$4" 'BEGIN { printf "%.1f", m / s }')
  rows+=("$(awk -v n="$1" -v o="$2" -v v="$vips" \
    'BEGIN { printf "%-44s %10.1f %12.1f %8.2f", n, o, v, o / v }')")
}

echo "timing ..." >&2
row "sharpen 300 dpi (focus / vips sharpen)" "$(ours --op focus "$work/p300.ppm")" \
  "$work/p300.ppm" "$(vips_net "$work/p300.ppm" sharpen "$work/p300.ppm" "$work/o.v")"
row "sharpen 600 dpi (focus / vips sharpen)" "$(ours --op focus "$work/p600.ppm")" \
  "$work/p600.ppm" "$(vips_net "$work/p600.ppm" sharpen "$work/p600.ppm" "$work/o.v")"
row "smooth 5x5 300 dpi (focus type 2 / vips conv)" \
  "$(ours --op smooth --radius 12 "$work/p300.ppm")" "$work/p300.ppm" \
  "$(vips_net "$work/p300.ppm" conv "$work/p300.ppm" "$work/o.v" "$work/g12.mat" \
    --precision integer)"
row "bicubic 600 -> 300 (scale / vips reduce)" \
  "$(ours --op scale --dpi 600 --out-dpi 300 "$work/p600.ppm")" "$work/p600.ppm" \
  "$(vips_net "$work/p600.ppm" reduce "$work/p600.ppm" "$work/o.v" 2 2 --kernel cubic)"

# The descreen against the same three steps in libvips, one command each.
conv=$(vips_net "$work/h600.ppm" conv "$work/h600.ppm" "$work/o.v" "$work/g8.mat" \
  --precision integer)
sharpen=$(vips_net "$work/h600.ppm" sharpen "$work/h600.ppm" "$work/o.v")
reduce=$(vips_net "$work/h600.ppm" reduce "$work/h600.ppm" "$work/o.v" 2 2 --kernel cubic)
row "descreen 600 -> 300 (moire / conv+sharpen+reduce)" \
  "$(ours --op moire --dpi 600 --out-dpi 300 "$work/h600.ppm")" "$work/h600.ppm" \
  "$(awk -v a="$conv" -v b="$sharpen" -v c="$reduce" 'BEGIN { printf "%.6f", a + b + c }')"

printf "%-44s %10s %12s %8s\n" "operation" "ours Mpx/s" "libvips Mpx/s" "ratio"
printf "%s\n" "${rows[@]}"

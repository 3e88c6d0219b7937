#!/usr/bin/env bash
# Encodes two synthetic fingerprint animations (24 frames of 480 x 400 with a fixed QR code,
# one with few colours, one with many) with gif89a.fne, ImageMagick, FFmpeg and gifsicle -O3
# (on ImageMagick's output), and prints wall time, size, PSNR and whether the QR code is exact.
#   bench/gif/run.sh [build-dir]      (default: build-bench, configured in Release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELDRIN_BUILD_BENCH=ON -DVELDRIN_BUILD_TESTS=OFF \
  -DVELDRIN_BUILD_GUI=OFF -DVELDRIN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_gif gif89a >/dev/null
bench="$build/bench_gif"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-3}

# Best wall time of $runs runs of the command.
best_time() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 t
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

row() {  # tool kind seconds gif
  local raw="$work/decoded.rgb"
  convert "$4" -coalesce rgb:"$raw"
  read -r psnr exact < <("$bench" compare "$work/$2" "$raw")
  printf '| %-28s | %-4s | %8s | %9d | %9s | %-8s |\n' "$1" "$2" "$3" "$(stat -c %s "$4")" "$psnr" "$exact"
}

echo "| encoder                      | set  | time (s) |     bytes | PSNR (dB) | QR exact |"
echo "|------------------------------|------|----------|-----------|-----------|----------|"
for kind in few many; do
  "$bench" generate "$work/$kind" "$kind"
  d="$work/$kind"
  t=$(best_time "$bench" encode "$d" "$d/veldrin.gif")
  row "gif89a.fne" "$kind" "$t" "$d/veldrin.gif"
  t=$(best_time convert -delay 8 -loop 0 "$d"/frame*.ppm -layers Optimize "$d/im.gif")
  row "ImageMagick -layers Optimize" "$kind" "$t" "$d/im.gif"
  t=$(best_time ffmpeg -y -v error -framerate 12.5 -i "$d/frame%02d.ppm" -filter_complex \
      "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle" -loop 0 "$d/ff.gif")
  row "FFmpeg palettegen/paletteuse" "$kind" "$t" "$d/ff.gif"
  t=$(best_time gifsicle -O3 "$d/im.gif" -o "$d/gs.gif")
  row "gifsicle -O3 (on ImageMagick)" "$kind" "$t" "$d/gs.gif"
done
if [ -n "${BENCH_MEMORY:-}" ]; then
  /usr/bin/time -v "$bench" encode "$work/many" "$work/many/veldrin.gif" 2>&1 | grep -E "Maximum resident"
fi

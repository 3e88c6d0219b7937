#!/usr/bin/env bash
# Encodes two synthetic fingerprint animations (24 frames of 480 x 400 with a fixed QR code,
# one with few colours, one with many) and the three real styles with the sample QR code, with
# gif89a.fne, ImageMagick, FFmpeg and gifsicle -O3 (on ImageMagick's output), and prints wall
# time, CPU time, size, PSNR and whether the QR code is exact.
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

# Best wall time of $runs runs of the command, and the CPU time (user + system) of that run.
best_time() {
  local best="" cpu=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
    read -r wall user sys < "$work/time"
    if [ -z "$best" ] || awk -v t="$wall" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$wall
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    fi
  done
  printf '%.2f %.2f' "$best" "$cpu"
}

row() {  # tool kind "wall cpu" gif [qr rectangle]
  local raw="$work/decoded.rgb" wall cpu psnr exact
  read -r wall cpu <<<"$3"
  convert "$4" -coalesce rgb:"$raw"
  read -r psnr exact < <("$bench" compare "$work/$2" "$raw" ${5:-})
  printf '| %-30s | %-6s | %8s | %7s | %9d | %9s | %-8s |\n' "$1" "$2" "$wall" "$cpu" "$(stat -c %s "$4")" "$psnr" "$exact"
}

echo "| encoder                        | set    | wall (s) | CPU (s) |     bytes | PSNR (dB) | QR exact |"
echo "|--------------------------------|--------|----------|---------|-----------|-----------|----------|"
# The real styles too, when their frames and the sample QR code are there: each frame drawn on
# a canvas of its size, the QR code stretched into the style's rectangle, the drawing area
# (2 pixels less each way) taken as the frame picture.
declare -A qr=()
kinds=(few many)
rects=("" "10 15 240 240" "10 95 282 282" "23 30 205 205")
for style in 1 2 3; do
  src="$top/ImgRes/$style"
  [ -d "$src" ] && [ -f "$top/samples/qr.png" ] || continue
  d="$work/style$style"
  mkdir -p "$d"
  read -r x y w h <<<"${rects[$style]}"
  for f in "$src"/*; do
    name=$(basename "${f%.*}")
    size=$(identify -format '%w %h' "$f[0]")
    read -r fw fh <<<"$size"
    convert "$f[0]" -background '#F0F0F0' -flatten \( "$top/samples/qr.png" -filter Box -resize "${w}x${h}!" \) \
      -geometry "+$x+$y" -composite -crop "$((fw - 2))x$((fh - 2))+0+0" +repage -type TrueColor "BMP3:$d/$name.bmp"
    convert "$d/$name.bmp" -crop "$((fw - 5))x$((fh - 5))+0+0" +repage "$d/$name.ppm"
  done
  qr[style$style]="$x $y $w $h"
  kinds+=("style$style")
done

for kind in "${kinds[@]}"; do
  case $kind in few|many) "$bench" generate "$work/$kind" "$kind" ;; esac
  d="$work/$kind"
  t=$(best_time "$bench" encode "$d" "$d/veldrin.gif")
  row "gif89a.fne" "$kind" "$t" "$d/veldrin.gif" "${qr[$kind]:-}"
  t=$(best_time convert -delay 8 -loop 0 "$d"/*.ppm -layers Optimize "$d/im.gif")
  row "ImageMagick -layers Optimize" "$kind" "$t" "$d/im.gif" "${qr[$kind]:-}"
  t=$(best_time ffmpeg -y -v error -framerate 12.5 -pattern_type glob -i "$d/*.ppm" -filter_complex \
      "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle" -loop 0 "$d/ff.gif")
  row "FFmpeg palettegen/paletteuse" "$kind" "$t" "$d/ff.gif" "${qr[$kind]:-}"
  t=$(best_time gifsicle -O3 "$d/im.gif" -o "$d/gs.gif")
  row "gifsicle -O3 (alone)" "$kind" "$t" "$d/gs.gif" "${qr[$kind]:-}"
  t=$(best_time sh -c 'convert -delay 8 -loop 0 "$1"/*.ppm -layers Optimize "$1/im2.gif" && gifsicle -O3 "$1/im2.gif" -o "$1/gs2.gif"' sh "$d")
  row "ImageMagick, then gifsicle -O3" "$kind" "$t" "$d/gs2.gif" "${qr[$kind]:-}"
done
if [ -n "${BENCH_MEMORY:-}" ]; then
  for kind in few many; do
    echo "gif89a.fne, $kind: $(/usr/bin/time -v "$bench" encode "$work/$kind" "$work/$kind/veldrin.gif" 2>&1 | grep -E "Maximum resident")"
  done
fi

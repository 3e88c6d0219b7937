#!/usr/bin/env bash
# Encodes two synthetic fingerprint animations (24 frames of 480 x 400 with a fixed QR code,
# one with few colours, one with many), the three real styles with the sample QR code,
# style 2 with a QR code that has a colour photo in its centre (make_photo_qr.sh) and a
# camera-like clip as a user's own animation (make_clip.sh) with the QR code in a square, with
# gif89a.fne, ImageMagick, FFmpeg (one palette from the frame differences, and a new palette
# for every frame), gifsicle -O3 (on ImageMagick's output) and gifski (default quality and
# quality 100), and prints wall time, CPU time, size, PSNR and whether the QR code is exact.
# gifski is fetched with npm into the temporary folder for the run only; without npm or the
# package its rows are left out with a note.
#   bench/gif/run.sh [build-dir]      (default: build-bench, configured in Release)
#   BENCH_ONLY="clip photo" bench/gif/run.sh   only those sets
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
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$wall" "$(stat -c %s "$4")" "$psnr" >>"$work/rows.tsv"
}

echo "| encoder                        | set    | wall (s) | CPU (s) |     bytes | PSNR (dB) | QR exact |"
echo "|--------------------------------|--------|----------|---------|-----------|-----------|----------|"
# The real styles too, when their frames and the QR code are there: each frame drawn on a
# canvas of its size, the QR code stretched into the style's rectangle, the drawing area
# (2 pixels less each way) taken as the frame picture.
declare -A qr=()
kinds=(few many)
rects=("" "10 15 240 240" "10 95 282 282" "23 30 205 205")
style_set() {  # kind style qr.png
  local src="$top/ImgRes/$2" d="$work/$1" x y w h f name fw fh
  [ -d "$src" ] && [ -f "$3" ] || return 0
  mkdir -p "$d"
  read -r x y w h <<<"${rects[$2]}"
  for f in "$src"/*; do
    name=$(basename "${f%.*}")
    read -r fw fh < <(identify -format '%w %h\n' "$f[0]")
    convert "$f[0]" -background '#F0F0F0' -flatten \( "$3" -filter Box -resize "${w}x${h}!" \) \
      -geometry "+$x+$y" -composite -crop "$((fw - 2))x$((fh - 2))+0+0" +repage -type TrueColor "BMP3:$d/$name.bmp"
    convert "$d/$name.bmp" -crop "$((fw - 5))x$((fh - 5))+0+0" +repage "$d/$name.ppm"
  done
  qr[$1]="$x $y $w $h"
  kinds+=("$1")
}
for style in 1 2 3; do style_set "style$style" "$style" "$top/samples/qr.png"; done
# A user's own animation (make_clip.sh): a camera-like clip with the QR code in a square of it,
# the frames kept at their size. The encoder's frames are given 3 pixels more each way, which
# the declared size crops, as for the styles above.
clip_set() {  # qr.png
  local d="$work/clip" f name
  command -v ffmpeg >/dev/null || { echo "note: no FFmpeg; the clip set is left out" >&2; return 0; }
  "$top/bench/gif/make_clip.sh" "$work/clip-src" >/dev/null
  mkdir -p "$d"
  for f in "$work/clip-src"/*.png; do
    name=$(basename "${f%.*}")
    convert "$f" \( "$1" -filter Box -resize "160x160!" \) -geometry +300+180 -composite -type TrueColor "$d/$name.ppm"
    convert "$d/$name.ppm" -background '#F0F0F0' -extent 483x363 -type TrueColor "BMP3:$d/$name.bmp"
  done
  qr[clip]="300 180 160 160"
  kinds+=(clip)
}
clip_set "$top/samples/qr.png"
if "$top/bench/gif/make_photo_qr.sh" "$work/photo_qr.png"; then
  style_set photo 2 "$work/photo_qr.png"
else
  echo "note: no photo-centred QR code (qrencode, ImageMagick and zbarimg are needed); set left out" >&2
fi

# gifski, for this run only.
gifski=""
if command -v npm >/dev/null && npm install --silent --no-audit --no-fund --prefix "$work/gifski" gifski >/dev/null 2>&1; then
  for g in "$work/gifski/node_modules/gifski/bin/debian/gifski" "$work/gifski/node_modules/gifski/bin/linux/gifski"; do
    [ -x "$g" ] && "$g" --version >/dev/null 2>&1 && { gifski=$g; break; }
  done
fi
[ -n "$gifski" ] || echo "note: gifski not available (npm or the npm package gifski missing); its rows are left out" >&2

# BENCH_ONLY="clip photo": only those sets.
if [ -n "${BENCH_ONLY:-}" ]; then
  only=()
  for kind in "${kinds[@]}"; do [[ " $BENCH_ONLY " == *" $kind "* ]] && only+=("$kind"); done
  kinds=("${only[@]}")
fi
for kind in "${kinds[@]}"; do
  case $kind in few|many) "$bench" generate "$work/$kind" "$kind" ;; esac
  d="$work/$kind"
  t=$(best_time "$bench" encode "$d" "$d/veldrin.gif")
  row "gif89a.fne" "$kind" "$t" "$d/veldrin.gif" "${qr[$kind]:-}"
  t=$(best_time convert -delay 8 -loop 0 "$d"/*.ppm -layers Optimize "$d/im.gif")
  row "ImageMagick -layers Optimize" "$kind" "$t" "$d/im.gif" "${qr[$kind]:-}"
  t=$(best_time ffmpeg -y -v error -framerate 12.5 -pattern_type glob -i "$d/*.ppm" -filter_complex \
      "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle" -loop 0 "$d/ff.gif")
  row "FFmpeg diff, one palette" "$kind" "$t" "$d/ff.gif" "${qr[$kind]:-}"
  # No diff_mode=rectangle here: with a new palette every frame, FFmpeg (checked with 5.1 and its
  # own decoder) writes the changed rectangle against the previous frame's palette and the
  # frames decode wrong (about 19 dB).
  t=$(best_time ffmpeg -y -v error -framerate 12.5 -pattern_type glob -i "$d/*.ppm" -filter_complex \
      "[0:v]split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" -loop 0 "$d/ff1.gif")
  row "FFmpeg single, new=1" "$kind" "$t" "$d/ff1.gif" "${qr[$kind]:-}"
  t=$(best_time gifsicle -O3 "$d/im.gif" -o "$d/gs.gif")
  row "gifsicle -O3 (alone)" "$kind" "$t" "$d/gs.gif" "${qr[$kind]:-}"
  t=$(best_time sh -c 'convert -delay 8 -loop 0 "$1"/*.ppm -layers Optimize "$1/im2.gif" && gifsicle -O3 "$1/im2.gif" -o "$1/gs2.gif"' sh "$d")
  row "ImageMagick, then gifsicle -O3" "$kind" "$t" "$d/gs2.gif" "${qr[$kind]:-}"
  if [ -n "$gifski" ]; then
    # PNG frames made from the same PPMs; 12.5 frames a second is the 8 centiseconds above.
    mkdir -p "$d/png"
    for f in "$d"/*.ppm; do [ -f "$d/png/$(basename "${f%.ppm}").png" ] || convert "$f" "$d/png/$(basename "${f%.ppm}").png"; done
    t=$(best_time "$gifski" --quiet --fps 12.5 -o "$d/gski.gif" "$d"/png/*.png)
    row "gifski (quality 90)" "$kind" "$t" "$d/gski.gif" "${qr[$kind]:-}"
    t=$(best_time "$gifski" --quiet --fps 12.5 --quality 100 -o "$d/gski100.gif" "$d"/png/*.png)
    row "gifski --quality 100" "$kind" "$t" "$d/gski100.gif" "${qr[$kind]:-}"
  fi
done
# Per set, gif89a.fne against the smallest other encoder and the other with the highest PSNR,
# as ratios (theirs over ours), and the goal: no other is both smaller and of higher PSNR, and
# every other within 0.2 dB of our PSNR (or above it) is larger.
python3 - "$work/rows.tsv" <<'PY'
import collections, sys
sets = collections.OrderedDict()
for line in open(sys.argv[1]):
    tool, kind, wall, size, psnr = line.rstrip("\n").split("\t")
    sets.setdefault(kind, []).append((tool, float(wall), int(size), float("inf") if psnr == "inf" else float(psnr)))
db = lambda p: "lossless" if p == float("inf") else f"{p:.2f} dB"
print()
print("| set | gif89a.fne: bytes, PSNR, wall | smallest other: bytes (x ours), PSNR | highest-PSNR other: bytes (x ours), PSNR | fastest other: wall (x ours) | goal |")
print("|---|---|---|---|---|---|")
for kind, rows in sets.items():
    ours = next((r for r in rows if r[0] == "gif89a.fne"), None)
    others = [r for r in rows if r[0] != "gif89a.fne"]
    if ours is None or not others:
        continue
    small = min(others, key=lambda r: (r[2], -r[3]))
    sharp = max(others, key=lambda r: (r[3], -r[2]))
    fast = min(others, key=lambda r: r[1])
    beaten = [r[0] for r in others if r[2] < ours[2] and r[3] > ours[3]]
    close = [r[0] for r in others if r[3] >= ours[3] - 0.2 and r[2] <= ours[2]]
    goal = "met" if not beaten and not close else "NOT met: " + ", ".join(sorted(set(beaten + close)))
    ratio = lambda a, b: f"{a / b:.2f}x" if b > 0 else "-"
    print(f"| {kind} | {ours[2]:,}, {db(ours[3])}, {ours[1]:.2f} s | {small[0]}: {small[2]:,} ({ratio(small[2], ours[2])}), {db(small[3])} "
          f"| {sharp[0]}: {sharp[2]:,} ({ratio(sharp[2], ours[2])}), {db(sharp[3])} | {fast[0]}: {fast[1]:.2f} s ({ratio(fast[1], ours[1])}) | {goal} |")
PY
if [ -n "${BENCH_MEMORY:-}" ]; then
  for kind in few many; do
    echo "gif89a.fne, $kind: $(/usr/bin/time -v "$bench" encode "$work/$kind" "$work/$kind/veldrin.gif" 2>&1 | grep -E "Maximum resident")"
  done
fi

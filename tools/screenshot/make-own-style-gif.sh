#!/usr/bin/env bash
# Makes the README's example of a user's own animation as a style: a shop's 春节 greeting drawn
# with ImageMagick (16 frames of 360 x 300: a red ground, a greeting that stays, lanterns that
# sway and sparks that fall), turned into a fingerprint QR code GIF by veldrin-cli with the code in
# a square placed under the greeting, and read back.
#   tools/screenshot/make-own-style-gif.sh [build-dir] [out.gif]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
out=${2:-$top/docs/own-style.gif}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc

frames=()
for i in $(seq 0 15); do
  # The lanterns sway on the left; sparks fall on the right edge.
  sway=$(awk -v i="$i" 'BEGIN { printf "%d", 10 * sin(i * 3.14159 / 8) }')
  draw=()
  for k in 0 1 2; do
    x=$((30 + sway + k * 2)); y=$((80 + k * 70))
    draw+=(-fill '#ffca28' -draw "line $x,$((y - 30)) $x,$((y - 18))")
    draw+=(-fill '#d50000' -draw "ellipse $x,$y 22,18 0,360")
    draw+=(-fill '#ffd54f' -draw "rectangle $((x - 10)),$((y + 16)) $((x + 10)),$((y + 20))")
  done
  for k in 0 1 2 3 4; do
    sx=$((300 + (k * 13) % 50)); sy=$(((i * 14 + k * 61) % 300))
    draw+=(-fill '#fff59d' -draw "circle $sx,$sy $((sx + 3)),$sy")
  done
  f="$work/frame$(printf %02d "$i").png"
  convert -size 360x300 gradient:'#c62828-#8e0000' \
    -font "$font" -pointsize 34 -fill '#ffd54f' -gravity north -annotate +0+12 '新年快乐' -gravity northwest \
    "${draw[@]}" "$f"
  frames+=("$f")
done
convert -delay 12 -loop 0 "${frames[@]}" "$work/newyear.gif"
# The square placed under the greeting, between the lanterns and the sparks (the suggested one,
# the largest that does not move, would cover the greeting).
"$build/veldrin-cli" generate --style-file "$work/newyear.gif" --square 90,76,200 --qr "$top/samples/qr.png" -o "$out"

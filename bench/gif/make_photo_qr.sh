#!/usr/bin/env bash
# Makes a personal-code style QR picture: a QR code at error correction level H with a colour
# "photo" (a synthetic one: gradients, soft shapes and noise, so it has thousands of colours)
# pasted into its centre on a white frame, covering at most a fifth of the code's area. The
# result is checked with zbarimg, so a code that no longer reads is never used.
#   bench/gif/make_photo_qr.sh <out.png> [text]
set -euo pipefail
out=${1:?usage: make_photo_qr.sh <out.png> [text]}
text=${2:-https://veldrin.example/add-friend?u=2f7c9a41e0b3&n=Lin}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 8 pixels a module, 4 modules of quiet zone.
qrencode -l H -s 8 -m 4 -o "$tmp/qr.png" "$text"
read -r size _ < <(identify -format '%w %h\n' "$tmp/qr.png")

# The photo: a square 0.36 of the code's side without the quiet zone, with a white frame that
# brings the covered part to 0.40 of the side (0.16 of the code's area).
code=$((size - 2 * 4 * 8))
p=$((code * 36 / 100))
frame=$((code * 2 / 100))
convert -size "${p}x${p}" gradient:'#1e6fd9-#f5b041' \
  \( -size "${p}x${p}" radial-gradient:'#ffffffa0-#00000000' \) -compose over -composite \
  -fill '#e74c3c' -draw "circle $((p * 35 / 100)),$((p * 40 / 100)) $((p * 35 / 100)),$((p * 18 / 100))" \
  -fill '#27ae60' -draw "polygon 0,$p $((p / 2)),$((p * 55 / 100)) $p,$p" \
  -fill '#8e44ad80' -draw "roundrectangle $((p * 55 / 100)),$((p * 12 / 100)) $((p * 90 / 100)),$((p * 50 / 100)) 8,8" \
  -blur 0x1.5 -seed 7 -attenuate 0.4 +noise Gaussian \
  -bordercolor white -border "$frame" "$tmp/photo.png"
convert "$tmp/qr.png" -type TrueColor "$tmp/photo.png" -gravity center -composite \
  -define png:color-type=2 "$tmp/out.png"

decoded=$(zbarimg -q --raw "$tmp/out.png" 2>/dev/null || true)
if [ "$decoded" != "$text" ]; then
  echo "make_photo_qr.sh: the code with the photo does not read back (got '$decoded')" >&2
  exit 1
fi
mv "$tmp/out.png" "$out"

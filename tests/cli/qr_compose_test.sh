#!/usr/bin/env bash
# A QR code in every picture kind, composed by `veldrin-cli compose` into the 282 x 282 rectangle
# at 10,95 of a 300 x 400 canvas, must still scan and must be close to an independent box
# resampling of the same picture. Damaged files of every kind must draw nothing and not crash.
#   qr_compose_test.sh VELDRIN_CLI
# Exit 77 (skipped) when qrencode, zbarimg, convert or Python's PIL is missing.
set -u
cli=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
for tool in qrencode zbarimg convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "SKIP: $py has no PIL"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

text="VELDRIN fingerprint QR 2026"
qrencode -l H -s 6 -m 4 -o "$work/base.png" "$text" || { echo "qrencode failed"; exit 1; }
mkdir "$work/in" "$work/bad" "$work/out"
"$py" "$here/qr_pictures.py" variants "$work/base.png" "$work/in" || { echo "making variants failed"; exit 1; }
# An ImageMagick-made PNG as well, so that not every file comes from one writer.
convert "$work/base.png" -type TrueColor "PNG24:$work/in/png-imagemagick.png" 2>/dev/null
# A plain white frame to lay the masked icon on.
convert -size 298x398 xc:white "BMP3:$work/white.bmp" 2>/dev/null

# Mean absolute differences (0..255 scale): to the area-weighted reference at most 0.5, to PIL's
# plain box filter (nearest-like when enlarging, so module edges differ) at most 10.
close() {
  awk -v m="$2" -v b="$3" 'BEGIN { exit !(m <= 0.5 && b <= 10) }' || fail "$1: differences $2 / $3 too large"
}

scan() { zbarimg -q --raw "$1" 2>/dev/null | head -n 1; }

compose_one() {  # name, file, extra --draw before it (optional)
  local name=$1 file=$2 under=${3:-}
  local out="$work/out/$name.bmp" err="$work/out/$name.err"
  local args=(compose --size 300x400)
  [ -n "$under" ] && args+=(--draw "$under")
  args+=(--draw "$file@10,95,282,282" -o "$out")
  if ! "$cli" "${args[@]}" 2>"$err"; then
    fail "$name: compose exited with $? ($(cat "$err"))"
    return 1
  fi
  if [ -s "$err" ]; then
    fail "$name: unexpected message: $(cat "$err")"
    return 1
  fi
  local got
  got=$(scan "$out")
  [ "$got" = "$text" ] || fail "$name: zbarimg read '$got'"
  return 0
}

for f in "$work"/in/*; do
  name=$(basename "$f")
  compose_one "$name" "$f" || continue
  [ "$name" = icon-masked.ico ] && continue  # compared on a white frame below
  case "$name" in
    *.ico | *.cur) ref="$work/base.png" ;;  # PIL reads no cursors; the icon's pixels are the base's
    *) ref=$f ;;
  esac
  read -r mad box face size < <("$py" "$here/qr_pictures.py" compare "$work/out/$name.bmp" "$ref" 10 95 282 282)
  echo "$name: mean abs difference $mad to area averaging, $box to PIL's box filter; outside $face; $size"
  [ "$size" = "298x398" ] || fail "$name: canvas picture is $size"
  [ "$face" = "face" ] || fail "$name: pixels outside the rectangle changed"
  close "$name" "$mad" "$box"
done

# The masked icon over a white frame: the frame shows through the transparent parts (their
# hidden colour is red and must not appear), so the result is the QR code on white.
if compose_one "icon-masked-on-white" "$work/in/icon-masked.ico" "$work/white.bmp"; then
  read -r mad box face size < <("$py" "$here/qr_pictures.py" compare "$work/out/icon-masked-on-white.bmp" \
    "$work/base.png" 10 95 282 282)
  echo "icon-masked-on-white: mean abs difference $mad / $box"
  close icon-masked-on-white "$mad" "$box"
fi
# Without the frame the masked icon keeps the canvas's button face where it is transparent.
"$cli" compose --size 300x400 --draw "$work/in/icon-masked.ico@10,95" -o "$work/out/masked-face.bmp" 2>/dev/null ||
  fail "masked icon on the bare canvas: exit $?"
"$py" - "$work/out/masked-face.bmp" <<'EOF' || fail "masked icon on the bare canvas: transparent parts are not button face"
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
# (10, 95) is inside the quiet zone of the code, which is white and therefore transparent.
sys.exit(0 if im.getpixel((12, 97)) == (240, 240, 240) else 1)
EOF

# The 1-bit PCX: black modules on white, not the other way round.
"$py" - "$work/out/pcx-1.pcx.bmp" "$work/base.png" <<'EOF' || fail "pcx-1: not black on white"
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("L")
size = Image.open(sys.argv[2]).size[0]
# The quiet zone (top-left corner of the rectangle) is white; the finder pattern starts after the
# 4-module (24-pixel) quiet zone and its outer ring is black.
corner = im.getpixel((12, 97))
at = (24 + 3) * 282 // size
finder = im.getpixel((10 + at, 95 + at))
sys.exit(0 if corner > 200 and finder < 50 else 1)
EOF

# On the real style frames, as a generation composes them: the canvas takes the first frame's
# size, the frame is drawn at its own size and the QR code into the style's rectangle.
styles=${VELDRIN_SOURCE_DIR:-$here/../..}/ImgRes
for row in "1 10 15 240" "2 10 95 282" "3 23 30 205"; do
  read -r style x y side <<<"$row"
  first=$(find "$styles/$style" -maxdepth 1 -type f 2>/dev/null | LC_ALL=C sort | head -n 1)
  [ -n "$first" ] || continue
  size=$("$py" -c 'import sys; from PIL import Image; w, h = Image.open(sys.argv[1]).size; print("%dx%d" % (w, h))' "$first")
  out="$work/out/style-$style.bmp"
  if "$cli" compose --size "$size" --draw "$first" --draw "$work/in/png-rgb.png@$x,$y,$side,$side" -o "$out" 2>"$work/out/style.err"; then
    got=$(scan "$out")
    [ "$got" = "$text" ] || fail "style $style ($size): zbarimg read '$got'"
    echo "style $style: $size canvas, QR at $x,$y in $side x $side scans"
  else
    fail "style $style: compose exited with $? ($(cat "$work/out/style.err"))"
  fi
done

# Damaged files: garbage after each kind's signature, and every good file cut short.
"$py" "$here/qr_pictures.py" garbage "$work/bad"
"$py" "$here/qr_pictures.py" truncated "$work/in" "$work/bad"
blank="$work/out/blank.bmp"
"$cli" compose --size 300x400 -o "$blank" || fail "blank canvas: exit $?"
count=0
for f in "$work"/bad/*; do
  count=$((count + 1))
  out="$work/out/bad.bmp"
  err="$work/out/bad.err"
  rm -f "$out"
  "$cli" compose --size 300x400 --draw "$f@10,95,282,282" -o "$out" 2>"$err"
  rc=$?
  name=$(basename "$f")
  if [ $rc -ne 0 ]; then
    fail "$name: exit $rc $(cat "$err")"
    continue
  fi
  if [[ $name == lastbyte-* ]] && ! [ -s "$err" ]; then
    continue  # all pixels present: drawing them is as good as refusing the file
  fi
  grep -q "nothing drawn" "$err" || fail "$name: no message on standard error"
  cmp -s "$out" "$blank" || fail "$name: something was drawn"
done
echo "$count damaged files composed"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all pictures composed, scanned and matched"

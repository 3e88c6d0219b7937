#!/bin/bash
# The crop of a code that is only part of a picture is the code's own square with a four-module
# quiet zone, exact to the pixel, whatever the module size, the card's colour, a lossy encoder or
# a turned card; on a dark card no pixel of the card gets into the GIF (no grey line around the
# code). Cards made with qrencode and ImageMagick.
# Usage: cli_crop_test.sh VELDRIN-CLI. Exits 77 (skipped) without the tools, the readers or the
# built component.
set -u
cli=$1
for tool in qrencode convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
if "$cli" check --help | grep -q "no ZXing-C++, no zbar"; then echo "skipped: built without the QR readers"; exit 77; fi
[ -f "$(dirname "$cli")/gif89a.fne" ] || { echo "skipped: gif89a.fne is not built"; exit 77; }
source "$(dirname "$0")/cli_test_lib.sh"

text="https://example.org/card-crop"
# Version 2 at level L: 25 modules, 33 with the quiet zone.
qrencode -o "$dir/code.png" -v 2 -l L -s 1 -m 4 "$text"
[ "$(identify -format %w "$dir/code.png")" = 33 ] || { echo "FAIL: the code is not 33 modules wide"; exit 1; }

dark="#202830" light="#f4f4f0"
# card SIZE COLOUR SCALER OUT: the code and its quiet zone, SIZE x SIZE, at (160, 400).
card() {
  convert "$dir/code.png" -"$3" "$1x$1!" "$dir/square.png"
  convert -size 720x1100 "xc:$2" "$dir/square.png" -geometry +160+400 -composite "$4"
}

# The style 2 square is 282 x 282 at (10, 95): its outermost rows and columns of the first frame
# are white when nothing of the card came in.
border_is_white() {
  local min
  min=$(convert "$1[0]" -crop 282x282+10+95 +repage -colorspace gray \
        \( +clone -shave 1x1 -fill white -colorize 100 -bordercolor black -border 1 \) \
        -compose lighten -composite -format "%[fx:int(minima.r*255)]" info:)
  [ "$min" -ge 245 ]
}

# size colour scaler   (scalers: nearest neighbour, and ImageMagick's smooth resize)
for row in "397 $dark sample" "397 $light resize" "400 $dark resize" "400 $light sample" \
           "401 $dark sample" "401 $dark resize" "401 $light resize" "413 $dark sample" \
           "413 $light resize" "396 $dark sample"; do
  set -- $row
  card "$1" "$2" "$3" "$dir/card.png"
  run 0 "$row" -- "$cli" generate --style 2 --qr "$dir/card.png" -o "$dir/card.gif"
  has "$dir/out" "cropped: the QR code's square $1x$1 at 160,400 (with its quiet zone) is used" "$row"
  has "$dir/out" "checked: 30/30 frames read as $text" "$row"
  if [ "$2" = "$dark" ] && ! border_is_white "$dir/card.gif"; then
    echo "FAIL: $row: the dark card shows around the code"; fail=1
  fi
done

# A photographed-looking JPEG of a dark card.
card 401 "$dark" resize "$dir/card.png"
convert "$dir/card.png" -quality 70 "$dir/card.jpg"
run 0 "JPEG card" -- "$cli" generate --style 2 --qr "$dir/card.jpg" -o "$dir/jpeg.gif"
has "$dir/out" "cropped: the QR code's square 401x401 at 160,400 (with its quiet zone) is used" "JPEG card"

# The card turned a quarter: 1100 x 720, the square now at (1100 - 400 - 401, 160).
convert "$dir/card.png" -rotate 90 "$dir/turned.png"
run 0 "turned card" -- "$cli" generate --style 2 --qr "$dir/turned.png" -o "$dir/turned.gif"
has "$dir/out" "cropped: the QR code's square 401x401 at 299,160 (with its quiet zone) is used" "turned card"
border_is_white "$dir/turned.gif" || { echo "FAIL: turned card: the dark card shows around the code"; fail=1; }

# A quiet zone of one module on a dark card: the square still has four, white where the card is.
convert "$dir/code.png" -shave 3x3 -sample 324x324\! "$dir/short.png"
convert -size 720x1100 "xc:$dark" "$dir/short.png" -geometry +196+436 -composite "$dir/short-card.png"
run 0 "short quiet zone" -- "$cli" generate --style 2 --qr "$dir/short-card.png" -o "$dir/short.gif"
has "$dir/out" "cropped: the QR code's square 396x396 at 160,400 (with its quiet zone) is used" "short quiet zone"
border_is_white "$dir/short.gif" || { echo "FAIL: short quiet zone: the dark card shows around the code"; fail=1; }

# A phone's 12 M pixel photo of a card: the code found on a reduced copy, its square measured and
# cut at full size, and read back in every frame.
convert "$dir/code.png" -sample 1200x1200\! "$dir/square.png"
convert -size 4000x3000 "xc:$dark" "$dir/square.png" -geometry +1400+900 -composite -quality 85 "$dir/photo.jpg"
run 0 "12 M pixel photo" -- "$cli" generate --style 2 --qr "$dir/photo.jpg" -o "$dir/photo.gif"
has "$dir/out" "cropped: the QR code's square 1200x1200 at 1400,900" "12 M pixel photo"
has "$dir/out" "checked: 30/30 frames read as $text" "12 M pixel photo"

[ $fail = 0 ] && echo "cli crop: all passed"
exit $fail

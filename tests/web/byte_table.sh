#!/bin/bash
# The browser build makes the desktop's bytes: for every style and a table of QR pictures made by
# other tools (ImageMagick, qrencode, libwebp's cwebp), `node veldrin-cli.js generate` and the
# native `veldrin-cli generate` exit alike, print the same lines and write identical GIFs. A code
# made from text may differ where the two builds' code writers choose other modules: the table
# then says so, and both GIFs must read back as the text.
# Usage: byte_table.sh NATIVE-VELDRIN-CLI NODE-VELDRIN-CLI.JS. Exits 77 (skipped) without node,
# the browser build or the tools.
set -u
native=$1 web=$2
[ -f "$web" ] || { echo "skipped: no browser build at $web (scripts/web makes it)"; exit 77; }
for tool in node convert qrencode cwebp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
top=$(cd "$(dirname "$0")/../.." && pwd)

# The pictures. The code: samples/qr.png (a 290 x 290 code of a web address).
qr="$top/samples/qr.png"
mk() { local name=$1; shift; "$@" || { echo "FAIL: could not make $name"; fail=1; }; }
mk png-rgb convert "$qr" -type TrueColor "PNG24:$dir/rgb.png"
mk png-alpha convert "$qr" -alpha set -channel A -fx "u.r<0.5?1:0.6" +channel "PNG32:$dir/alpha.png"
mk png-palette convert "$qr" -colors 4 "PNG8:$dir/palette.png"
mk jpeg-baseline convert "$qr" -quality 85 "$dir/baseline.jpg"
mk jpeg-progressive convert "$qr" -quality 85 -interlace Plane "$dir/progressive.jpg"
mk webp-lossy cwebp -quiet -q 80 "$qr" -o "$dir/lossy.webp"
mk webp-lossless cwebp -quiet -lossless "$qr" -o "$dir/lossless.webp"
mk bmp convert "$qr" "BMP3:$dir/code.bmp"
mk gif convert "$qr" "$dir/code.gif"
mk pcx convert "$qr" -type TrueColor "$dir/code.pcx"
# ImageMagick writes a two-colour picture as 8 bits in four planes, a kind neither build reads.
mk pcx-four-planes convert "$qr" "$dir/planes.pcx"
mk ico convert "$qr" -resize 256x256 "$dir/code.ico"
# A card: the code with its quiet zone on a larger picture, which the import crops to the code.
qrencode -o "$dir/small.png" -v 2 -l L -s 1 -m 4 "https://example.org/card-crop"
mk card bash -c "convert '$dir/small.png' -sample 330x330! '$dir/sq.png' &&
  convert -size 640x900 xc:'#f4f4f0' '$dir/sq.png' -geometry +150+300 -composite '$dir/card.png'"

pictures=(rgb.png alpha.png palette.png baseline.jpg progressive.jpg lossy.webp lossless.webp
          code.bmp code.gif code.pcx planes.pcx code.ico card.png)

# same NAME ARGS...: both tools with ARGS (OUT stands for the output name), compared.
same() {
  local name=$1; shift
  local args_n=() args_w=() a
  for a in "$@"; do
    args_n+=("${a//OUT/$dir/native.gif}")
    args_w+=("${a//OUT/$dir/web.gif}")
  done
  rm -f "$dir/native.gif" "$dir/web.gif"
  "$native" "${args_n[@]}" >"$dir/native.out" 2>"$dir/native.err"; local rn=$?
  node --no-experimental-fetch "$web" "${args_w[@]}" >"$dir/web.out" 2>"$dir/web.err"; local rw=$?
  sed -i "s|$dir/native.gif|OUT|g" "$dir/native.out" "$dir/native.err"
  sed -i "s|$dir/web.gif|OUT|g" "$dir/web.out" "$dir/web.err"
  if [ $rn -ne $rw ]; then
    echo "FAIL: $name: exit $rn natively, $rw under node"; fail=1
  fi
  local stream
  for stream in out err; do
    if ! cmp -s "$dir/native.$stream" "$dir/web.$stream"; then
      echo "FAIL: $name: the two print different lines (std$stream):"
      diff "$dir/native.$stream" "$dir/web.$stream" | head -n 10; fail=1
    fi
  done
  if [ -f "$dir/native.gif" ] || [ -f "$dir/web.gif" ]; then
    if cmp -s "$dir/native.gif" "$dir/web.gif"; then
      echo "same: $name ($(stat -c %s "$dir/native.gif") bytes)"
    else
      echo "FAIL: $name: the GIFs differ ($(stat -c %s "$dir/native.gif" 2>/dev/null) and $(stat -c %s "$dir/web.gif" 2>/dev/null) bytes)"
      fail=1
    fi
  else
    echo "same: $name (no GIF from either, exit $rn)"
  fi
}

for style in 1 2 3; do
  for p in "${pictures[@]}"; do
    same "style $style, $p" generate --style "$style" --qr "$dir/$p" -o OUT
  done
done
# Usage errors and a file that is not a picture end alike.
echo "not a picture" >"$dir/text.png"
same "not a picture" generate --style 1 --qr "$dir/text.png" -o OUT
same "no such style" generate --style 4 --qr "$qr" -o OUT
same "no such file" generate --style 1 --qr "$dir/missing.png" -o OUT

# Codes made from text.
for row in "1|H|https://example.org/" "2|M|扫码关注我们" "3|L|VELDRIN 2026" "2|H|café crème" "1|Q|中文"; do
  IFS='|' read -r style level text <<<"$row"
  rm -f "$dir/native.gif" "$dir/web.gif"
  "$native" generate --style "$style" --text "$text" --level "$level" -o "$dir/native.gif" >/dev/null 2>&1
  node --no-experimental-fetch "$web" generate --style "$style" --text "$text" --level "$level" -o "$dir/web.gif" >/dev/null 2>&1
  if cmp -s "$dir/native.gif" "$dir/web.gif"; then
    echo "same: text code \"$text\" at $level, style $style"
  else
    echo "differs: text code \"$text\" at $level, style $style (the two code writers chose other modules)"
    for g in native web; do
      if ! "$native" check "$dir/$g.gif" --text "$text" >"$dir/check.out" 2>&1; then
        echo "FAIL: the $g GIF of \"$text\" does not read back as the text:"; cat "$dir/check.out"; fail=1
      fi
    done
  fi
done
exit $fail

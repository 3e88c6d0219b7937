#!/bin/bash
# veldrin-cli qr and generate --text: codes made from text read back as that text (Chinese
# included) with zbarimg and ZXingReader, at the asked size and level; bad arguments and texts
# that do not fit are refused without leaving a file.
# Usage: cli_qr_test.sh VELDRIN-CLI. Exits 77 (skipped) without the writer or the checkers.
set -u
cli=$1
if "$cli" qr --help | grep -q "no QR code writer"; then echo "skipped: built without ZXing-C++"; exit 77; fi
command -v zbarimg >/dev/null && command -v ZXingReader >/dev/null || { echo "skipped: zbarimg or ZXingReader missing"; exit 77; }
source "$(dirname "$0")/cli_test_lib.sh"
export TMPDIR=$dir/tmp
mkdir "$TMPDIR"
reads() {  # reads PNG TEXT LEVEL DESCRIPTION: both checkers read TEXT, ZXing at LEVEL
  local z x
  z=$(zbarimg -q --raw "$1" 2>/dev/null)
  [ "$z" = "$2" ] || { echo "FAIL: $4: zbarimg read '$z'"; fail=1; }
  x=$(ZXingReader "$1" 2>&1)
  grep -qxF "Text:       \"$2\"" <<<"$x" || { echo "FAIL: $4: ZXingReader read"; echo "$x"; fail=1; }
  grep -qx "EC Level:   $3" <<<"$x" || { echo "FAIL: $4: not level $3"; echo "$x"; fail=1; }
}
size_of() { /usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }

# The window's example: 33 modules in 282 x 282 are 6 pixels each.
text='https://example.org/新年'
run 0 "Chinese address" -- "$cli" qr --text "$text" -o "$dir/a.png"
has "$dir/out" "$dir/a.png	282x282, version 4, 33 modules, 6 px per module, level H" "Chinese address"
reads "$dir/a.png" "$text" H "Chinese address"
[ "$(size_of "$dir/a.png")" = 282x282 ] || { echo "FAIL: Chinese address: not 282x282"; fail=1; }

for case in "1 L 240x240" "3 Q 205x205"; do
  set -- $case
  run 0 "style $1 level $2" -- "$cli" qr --text "新年快乐" --style "$1" --level "$2" -o "$dir/s$1.png"
  reads "$dir/s$1.png" "新年快乐" "$2" "style $1 level $2"
  [ "$(size_of "$dir/s$1.png")" = "$3" ] || { echo "FAIL: style $1: not $3"; fail=1; }
done
run 0 "size 600" -- "$cli" qr --text "https://veldrin.example/" --size 600 --level=m -o "$dir/big.png"
reads "$dir/big.png" "https://veldrin.example/" M "size 600"

# Refused arguments: exit 2, nothing written.
run 2 "size too small" -- "$cli" qr --text x --size 28 -o "$dir/bad.png"
run 2 "size and style" -- "$cli" qr --text x --size 300 --style 2 -o "$dir/bad.png"
run 2 "unknown level" -- "$cli" qr --text x --level X -o "$dir/bad.png"
run 2 "no text" -- "$cli" qr -o "$dir/bad.png"
run 2 "no output" -- "$cli" qr --text x
[ -e "$dir/bad.png" ] && { echo "FAIL: a refused call wrote a file"; fail=1; }

# Texts that do not fit: exit 1 with the reason; a file already there stays as it was.
cp "$dir/a.png" "$dir/keep.png"
run 1 "too long at H" -- "$cli" qr --text "$(printf 'a%.0s' $(seq 1300))" -o "$dir/keep.png"
has "$dir/err" "文字太长，纠错等级 H 的二维码放不下：这段文字有 1300 字节（UTF-8），最多约 1273 字节。" "too long at H"
run 1 "too dense" -- "$cli" qr --text "$(printf 'x%.0s' $(seq 400))" --style 3 -o "$dir/keep.png"
has "$dir/err" "放入 205×205 区域后每个模块不足 2 像素" "too dense"
cmp -s "$dir/a.png" "$dir/keep.png" || { echo "FAIL: a refused text changed the file"; fail=1; }
run 1 "missing folder" -- "$cli" qr --text x -o "$dir/no/such/x.png"
[ -e "$dir/no" ] && { echo "FAIL: missing folder made"; fail=1; }

# generate --text: every frame of the GIF reads as the text; the made code leaves no file.
if [ -f "$(dirname "$cli")/gif89a.fne" ]; then
  run 0 "generate --text" -- "$cli" generate --style 2 --text "$text" -o "$dir/fp"
  has "$dir/out" "made: 282x282, version 4, 6 px per module, level H" "generate --text"
  has "$dir/out" "checked: 30/30 frames read as $text" "generate --text"
  run 0 "check the GIF" -- "$cli" check "$dir/fp.gif" --text "$text"
  has "$dir/out" "30/30 frames read" "check the GIF"
  run 0 "generate --text twice, level L" -- "$cli" generate --style 3 --level L --text "第一" -o "$dir/one" --text "第二" -o "$dir/two"
  has "$dir/out" "checked: 24/24 frames read as 第一" "first of two"
  has "$dir/out" "checked: 24/24 frames read as 第二" "second of two"
  run 1 "generate --text too dense" -- "$cli" generate --style 3 --text "$(printf 'x%.0s' $(seq 400))" -o "$dir/dense"
  has "$dir/err" "每个模块不足 2 像素" "generate --text too dense"
  [ -e "$dir/dense.gif" ] && { echo "FAIL: too dense: a GIF was written"; fail=1; }
  [ -z "$(ls -A "$TMPDIR")" ] || { echo "FAIL: left in TMPDIR:"; ls -A "$TMPDIR"; fail=1; }
fi
run 2 "--qr with --text" -- "$cli" generate --style 2 --qr "$dir/a.png" -o "$dir/q" --text x -o "$dir/t"
has "$dir/err" "--qr and --text cannot be used together" "--qr with --text"
run 2 "--level without --text" -- "$cli" generate --style 2 --level H --qr "$dir/a.png" -o "$dir/q"
run 2 "--text without -o" -- "$cli" generate --style 2 --text x

[ $fail = 0 ] && echo "all qr checks passed"
exit $fail

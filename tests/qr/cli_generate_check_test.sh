#!/bin/bash
# veldrin-cli generate with the QR checks: the "read:" line, --crop auto|never, the "checked:"
# line per output, the exit status when frames do not read back, and no GIF without a code
# unless --allow-no-code asks for one.
# Usage: cli_generate_check_test.sh VELDRIN-CLI PICTURES-DIR. Exits 77 (skipped) without the
# reader, the pictures (made by make_pictures.py) or the built component.
set -u
cli=$1
pics=$2
if "$cli" check --help | grep -q "no ZXing-C++, no zbar"; then echo "skipped: built without the QR reader"; exit 77; fi
[ -f "$pics/done" ] || { echo "skipped: no test pictures"; exit 77; }
[ -f "$(dirname "$cli")/gif89a.fne" ] || { echo "skipped: gif89a.fne is not built"; exit 77; }
source "$(dirname "$0")/cli_test_lib.sh"

run 0 "clean code" -- "$cli" generate --style 1 --qr "$pics/clean.png" -o "$dir/clean"
has "$dir/out" "read: VELDRIN-CLEAN" "clean code"
has "$dir/out" "checked: 28/28 frames read as VELDRIN-CLEAN" "clean code"
[ "$(cat "$dir/err")" = "生成完成" ] || { echo "FAIL: clean code: messages"; cat "$dir/err"; fail=1; }

run 0 "card, crop auto" -- "$cli" generate --style 2 --qr "$pics/card.png" -o "$dir/card"
has "$dir/out" "cropped: the QR code's square 245x245 at 148,360" "card, crop auto"
has "$dir/out" "checked: 30/30 frames read as https://example.org/card" "card, crop auto"

run 0 "card, crop never" -- "$cli" generate --style 2 --crop never --qr "$pics/card.png" -o "$dir/card-whole"
grep -q "^cropped" "$dir/out" && { echo "FAIL: crop never cropped"; fail=1; }
cmp -s "$dir/card.gif" "$dir/card-whole.gif" && { echo "FAIL: crop never gave the cropped GIF"; fail=1; }

# No code, or not a picture: nothing is written, an existing file stays, the reason is given.
# Only the picture without a code is made with --allow-no-code, and only its refusal says so; a
# file that is not a picture is refused with the flag too.
echo "an earlier GIF" >"$dir/nocode.gif"
printf 'notes, not a picture\n' >"$dir/notes.txt"
for case in "nocode.png||no QR code read in the picture; $dir/nocode.gif not written (--allow-no-code makes it anyway)" \
    "notes.txt||not a readable picture (not a recognised picture file); $dir/nocode.gif not written" \
    "notes.txt|--allow-no-code|not a readable picture (not a recognised picture file); $dir/nocode.gif not written"; do
  pic=${case%%|*} rest=${case#*|}
  flag=${rest%%|*} reason=${rest#*|}
  path=$pics/$pic
  [ -f "$path" ] || path=$dir/$pic
  # shellcheck disable=SC2086
  run 1 "refused: $pic $flag" -- "$cli" generate --style 3 $flag --qr "$path" -o "$dir/nocode"
  has "$dir/err" "$reason" "refused: $pic $flag"
  [ "$(grep -c "allow-no-code" "$dir/err")" = "$([ "$pic" = nocode.png ] && echo 1 || echo 0)" ] ||
    { echo "FAIL: refused: $pic $flag: --allow-no-code suggested where it does not help"; cat "$dir/err"; fail=1; }
  grep -q "？" "$dir/err" && { echo "FAIL: refused: $pic $flag: a question was printed"; fail=1; }
  [ "$(cat "$dir/nocode.gif")" = "an earlier GIF" ] || { echo "FAIL: refused: $pic: the existing file changed"; fail=1; }
  grep -q "^checked\|生成完成" "$dir/out" "$dir/err" && { echo "FAIL: refused: $pic: reported as made"; fail=1; }
done
ls "$dir" | grep -q "^\.nocode" && { echo "FAIL: a temporary file was left"; fail=1; }
# A second pair still runs after a refused one; the exit status tells of the refusal.
run 1 "refused then made" -- "$cli" generate --style 1 --qr "$pics/nocode.png" -o "$dir/n2" --qr "$pics/clean.png" -o "$dir/c2"
[ ! -e "$dir/n2.gif" ] && [ -s "$dir/c2.gif" ] || { echo "FAIL: refused then made: files"; fail=1; }
run 0 "no code, allowed" -- "$cli" generate --style 3 --allow-no-code --qr "$pics/nocode.png" -o "$dir/nocode"
has "$dir/err" "未在图片中识别到二维码，生成的动图可能无法扫码。" "no code, allowed"
has "$dir/out" "checked: skipped (no QR code found in the picture)" "no code, allowed"
[ "$(head -c 6 "$dir/nocode.gif")" = "GIF89a" ] || { echo "FAIL: no code, allowed: GIF not saved"; fail=1; }

run 1 "frames that do not read" -- "$cli" generate --style 3 --qr "$pics/v40.png" -o "$dir/v40"
has "$dir/err" "二维码在这个样式中可能无法识别：模块太小或图片不清晰。
二维码有 177×177 个模块，放入 205×205 区域后每个模块约 1.1 像素。" "version 40"
has "$dir/out" "checked: 0/24 frames read as" "version 40"
has "$dir/out" "checked: frames not read: 1, 2, 3" "version 40"
has "$dir/err" "注意：第 1、2、3、" "version 40"
[ -s "$dir/v40.gif" ] || { echo "FAIL: version 40: GIF not kept"; fail=1; }

run 2 "bad --crop" -- "$cli" generate --style 1 --crop sometimes --qr "$pics/clean.png" -o "$dir/x"
run 2 "--crop twice" -- "$cli" generate --style 1 --crop auto --crop never --qr "$pics/clean.png" -o "$dir/x"
[ $fail = 0 ] && echo "cli generate check: all passed"
exit $fail

#!/bin/bash
# veldrin-cli check on GIFs made by other tools (ImageMagick, FFmpeg) from frames holding a
# qrencode code: every frame read, a spoiled frame named, and the exit codes.
# Usage: cli_check_test.sh VELDRIN-CLI. Exits 77 (skipped) without qrencode or ImageMagick.
set -u
cli=$1
for tool in qrencode convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
if "$cli" check --help | grep -q "no ZXing-C++, no zbar"; then echo "skipped: built without the QR reader"; exit 77; fi
source "$(dirname "$0")/cli_test_lib.sh"
text="https://example.org/veldrin check"
qrencode -s 6 -m 4 -o "$dir/code.png" "$text"
for i in 1 2 3 4 5 6; do
  convert -size 320x300 "xc:hsl($((i * 50)),70%,75%)" "$dir/code.png" -geometry +40+25 -composite \
    -fill "hsl($((i * 50 + 90)),60%,40%)" -draw "rectangle 0,$((i * 20)) 30,$((i * 20 + 40))" "$dir/f$i.png"
done
convert "$dir/f3.png" -fill black -draw "rectangle 40,120 280,160" "$dir/f3bad.png"

# ImageMagick, frames optimised into changed rectangles with transparency.
# The symbol (6 pixels per module, 4-module margin) starts at 40 + 24, 25 + 24.
convert -delay 8 "$dir"/f{1,2,3,4,5,6}.png -layers OptimizeTransparency -loop 0 "$dir/im.gif"
run 0 "ImageMagick GIF" -- "$cli" check "$dir/im.gif" --text "$text"
# A column per reader, after the verdict: both read this clean code.
head -1 "$dir/out" | grep -q "^frame	found	ZXing-C++	zbar	text	position$" || { echo "FAIL: header"; cat "$dir/out"; fail=1; }
if [ "$(grep -c "	yes	yes	yes	$text	" "$dir/out")" != 6 ]; then echo "FAIL: ImageMagick GIF: not six frames read by both"; cat "$dir/out"; fail=1; fi
grep -q "^1	yes	yes	yes	$text	64,49 238,49 238,223 64,223$" "$dir/out" || { echo "FAIL: position of frame 1"; cat "$dir/out"; fail=1; }
# The table is the result: when it cannot be written, the check has not been reported.
"$cli" check "$dir/im.gif" >/dev/full 2>"$dir/err"
[ $? = 1 ] && grep -q "standard output" "$dir/err" || { echo "FAIL: lost table reported as success"; fail=1; }

convert -delay 8 "$dir"/f{1,2}.png "$dir/f3bad.png" "$dir"/f{4,5,6}.png -layers Optimize "$dir/bad.gif"
run 1 "spoiled frame" -- "$cli" check "$dir/bad.gif"
grep -q "^3	no	no	no	-	-$" "$dir/out" || { echo "FAIL: frame 3 not reported"; cat "$dir/out"; fail=1; }
grep -q "not read: 3$" "$dir/out" || { echo "FAIL: summary does not name frame 3"; cat "$dir/out"; fail=1; }

if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -framerate 10 -i "$dir/f%d.png" "$dir/ff.gif"
  run 0 "FFmpeg GIF" -- "$cli" check "$dir/ff.gif" --text "$text"
fi

run 1 "other expected text" -- "$cli" check "$dir/im.gif" --text "something else"
grep -q "^1	other	other	other	$text	" "$dir/out" || { echo "FAIL: 'other' not shown"; cat "$dir/out"; fail=1; }
head -c 2000 "$dir/im.gif" >"$dir/cut.gif"
# A code whose text would work the terminal: shown escaped, never raw.
esc=$(printf 'A\033]0;owned\007B\033[2J')
qrencode -s 6 -m 4 -o "$dir/esc.png" "$esc"
convert -delay 8 "$dir/esc.png" "$dir/esc.gif"
run 0 "escape sequences" -- "$cli" check "$dir/esc.gif"
grep -qF "	A\\x1B]0;owned\\x07B\\x1B[2J	" "$dir/out" || { echo "FAIL: text not escaped"; cat -v "$dir/out"; fail=1; }
if grep -q "$(printf '\033')" "$dir/out"; then echo "FAIL: a raw escape reached the terminal"; fail=1; fi
run 1 "truncated GIF" -- "$cli" check "$dir/cut.gif"
run 2 "not a GIF" -- "$cli" check "$dir/code.png"
run 2 "missing file" -- "$cli" check "$dir/none.gif"
has "$dir/err" "none.gif: no such file" "a missing file is said to be missing"
mkfifo "$dir/fifo.gif"
# A named pipe is read as a pipe is; one that no writer opens reads as empty and is not waited for.
run 2 "a FIFO without a writer" -- timeout 60 "$cli" check "$dir/fifo.gif"
has "$dir/err" "fifo.gif: not a GIF file" "a FIFO without a writer is read as empty"
run 2 "a folder" -- "$cli" check "$dir"
has "$dir/err" "is a folder" "a folder is said to be one"
run 2 "no file" -- "$cli" check
# Several files: a table each, the worst status of them.
run 1 "two files" -- "$cli" check "$dir/im.gif" "$dir/bad.gif"
[ "$(grep -c "^file: " "$dir/out")" = 2 ] || { echo "FAIL: two files: not two tables"; cat "$dir/out"; fail=1; }
grep -q "^6/6 frames read$" "$dir/out" && grep -q "not read: 3$" "$dir/out" || { echo "FAIL: two files: summaries"; cat "$dir/out"; fail=1; }
run 2 "a GIF and a PNG" -- "$cli" check "$dir/im.gif" "$dir/code.png"
# A screen larger than any Veldrin writes (1100 x 1100) has 20 M pixels searched: frames 1-17,
# which read; frames 18-20 (spoiled) are not checked, which is said, and neither counts as a
# failure nor changes the exit status.
for i in $(seq 1 20); do
  bar=
  [ "$i" -ge 18 ] && bar="-fill black -draw 'rectangle 100,220 400,260'"
  eval convert -size 1100x1100 xc:white "$dir/code.png" -geometry +100+100 -composite \
    -fill "'hsl($((i * 17)),60%,40%)'" -draw "'rectangle 700,$((i * 40)) 800,$((i * 40 + 30))'" $bar "$dir/big$i.png"
done
convert -delay 8 $(for i in $(seq 1 20); do echo "$dir/big$i.png"; done) "$dir/big.gif"
run 0 "a large screen, partly checked" -- "$cli" check "$dir/big.gif" --text "$text"
has "$dir/out" "17/17 frames read" "a large screen, partly checked"
has "$dir/out" "第 18 帧起未检查：要识别的像素超过上限。" "a large screen, partly checked"
grep -q "^18	" "$dir/out" && { echo "FAIL: a large screen: frame 18 reported as checked"; fail=1; }
run 0 "a large screen, partly checked, JSON" -- "$cli" check --json "$dir/big.gif" --text "$text"
has "$dir/out" '"status":"partly checked"' "a large screen, JSON"
has "$dir/out" '"frame_count":17,"read":17,"unchecked_from":18,"unchecked":"第 18 帧起未检查：要识别的像素超过上限。"}' \
  "a large screen, JSON"
run 2 "unknown option" -- "$cli" check "$dir/im.gif" --frames
run 2 "--text without value" -- "$cli" check "$dir/im.gif" --text
[ $fail = 0 ] && echo "cli check: all passed"
exit $fail

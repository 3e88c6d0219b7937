#!/bin/bash
# Large own animations made into GIFs are read back whole: every frame is checked ("checked:
# N/N") and the run exits 0 when each frame reads, however many pixels the frames hold up to
# Veldrin's own limits. The animations are FFmpeg's testsrc2 with a white square for the code.
# Usage: cli_own_readback_test.sh VELDRIN-CLI. Exits 77 (skipped) without the reader, FFmpeg or
# the built component.
set -u
cli=$1
if "$cli" check --help | grep -q "no ZXing-C++, no zbar"; then echo "skipped: built without the QR reader"; exit 77; fi
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }
[ -f "$(dirname "$cli")/gif89a.fne" ] || { echo "skipped: gif89a.fne is not built"; exit 77; }
source "$(dirname "$0")/cli_test_lib.sh"

text="https://veldrin.example/own-readback"
# side, frames, the white square (x,y,side)
for case in "1000 40 300,300,400" "480 100 140,140,200"; do
  read -r side frames square <<<"$case"
  IFS=, read -r x y s <<<"$square"
  what="${side}x${side}, $frames frames"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${side}x${side}:rate=10" -frames:v "$frames" \
    -vf "drawbox=x=$x:y=$y:w=$s:h=$s:color=white:t=fill" "$dir/anim$side.gif" ||
    { echo "FAIL: $what: ffmpeg"; fail=1; continue; }
  run 0 "$what" -- "$cli" generate --style-file "$dir/anim$side.gif" --square "$square" --text "$text" \
    -o "$dir/out$side"
  has "$dir/out" "checked: $frames/$frames frames read as $text" "$what"
  grep -q "未检查\|无法识别" "$dir/out" "$dir/err" && { echo "FAIL: $what: frames reported unchecked or unread"; cat "$dir/err"; fail=1; }
done
[ $fail = 0 ] && echo "cli own readback: all passed"
exit $fail

#!/usr/bin/env bash
# Paste and a code made from text, as a user does them: starts the built program on a virtual
# display, picks "样式二", copies a QR picture to the clipboard with xclip (as a screenshot tool or
# a chat program's "copy image" does) and presses Ctrl+V in the window: the preview must then
# show the pasted code (read from a screenshot of the window with zbarimg). Then Ctrl+T, an
# address typed into the dialog and Ctrl+Return: the preview must show that code. The pictures
# must sit in the program's cache folder while it runs and be gone after Esc. Screenshots go to
# ${VELDRIN_SHOT_OUT:-/tmp}: paste.png, text-dialog.png, text.png.
# Needs Xvfb, xdotool, imagemagick, xclip and zbarimg.
source "$(dirname "$0")/common.sh"
for tool in xclip zbarimg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xclip zbar-tools)" >&2; exit 1; }
done
out=${VELDRIN_SHOT_OUT:-/tmp}
export XDG_CACHE_HOME=$work/cache  # the program's cache folder: $XDG_CACHE_HOME/veldrin
failed=0
report() {  # name, expected, actual
  if [ "$2" = "$3" ]; then echo "ok    $1: $3"; else echo "FAIL  $1: expected $2, got $3"; failed=1; fi
}

text='https://example.org/粘贴'
"$build/veldrin-cli" qr --text "$text" --size 300 -o "$work/copied.png" >/dev/null

start_display
show_window "$build"
pick_style_two
import -window "$win" "$work/before.png"
report "no code before the paste" "" "$(zbarimg -q --raw "$work/before.png" 2>/dev/null || true)"

# xclip serves the clipboard from the background until the display goes.
xclip -selection clipboard -t image/png -i "$work/copied.png"
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key ctrl+v
sleep 1.5
import -window "$win" "$out/paste.png"
report "preview after Ctrl+V" "$text" "$(zbarimg -q --raw "$out/paste.png" 2>/dev/null || true)"
report "pasted pictures in the cache folder" 1 "$(find "$XDG_CACHE_HOME" -name 'pasted-*.png' | wc -l)"

# Ctrl+T: the dialog, an address typed in, Ctrl+Return for OK.
typed='https://veldrin.example/typed'
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key ctrl+t
dialog=$(wait_window "由文字生成二维码")
sleep 0.3
xdotool type --delay 15 "$typed"
sleep 0.3
import -window "$dialog" -frame "$out/text-dialog.png" 2>/dev/null || import -window "$dialog" "$out/text-dialog.png"
xdotool key ctrl+Return
sleep 1.5
import -window "$win" "$out/text.png"
report "preview after Ctrl+T" "$typed" "$(zbarimg -q --raw "$out/text.png" 2>/dev/null || true)"
report "made pictures in the cache folder" 1 "$(find "$XDG_CACHE_HOME" -name 'text-*.png' | wc -l)"

xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key Escape
wait_exit
report "exit code after Esc" 0 "$app_rc"
report "pictures left after the end" 0 "$(find "$XDG_CACHE_HOME" -name '*.png' | wc -l)"
echo "screenshots: $out/paste.png $out/text-dialog.png $out/text.png"
exit $failed

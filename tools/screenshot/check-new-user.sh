#!/usr/bin/env bash
# What a new Linux user meets first, tried the way one would, on a virtual display with openbox:
#  - `veldrin --help` and `veldrin --version` print and end, with no window;
#  - `veldrin card.png` ("Open with Veldrin" in a file manager) opens the window with 样式一 chosen
#    and the picture imported: the code is a part of the card, so the crop question comes, its box
#    beside the red square it asks about (screen.crop-question.png); Enter (Yes) shows the code in
#    the style (screen.opened-file.png), which zbarimg reads from the screenshot;
#  - a damaged own style: the start names it and offers to remove it (screen.damaged-style.png);
#    Alt+Y removes its folder, and the next start is quiet.
# The pictures are kept in VELDRIN_SHOT_KEEP when it names a folder. Needs Xvfb, xdotool,
# imagemagick and zbarimg (openbox optional).
source "$(dirname "$0")/common.sh"
export XDG_DATA_HOME=$work/data
keep=${VELDRIN_SHOT_KEEP:-}
shot() {  # shot WINDOW|root NAME
  import -window "$1" "$work/$2" 2>/dev/null
  if [ -n "$keep" ]; then cp "$work/$2" "$keep/"; fi
}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
windows() { xdotool search --onlyvisible --name '^Veldrin$' 2>/dev/null | wc -l; }

start_display

# --help and --version: text on standard output, exit 0, no window.
for option in --help --version; do
  "$build/veldrin" "$option" >"$work/out" 2>"$work/err" || fail "veldrin $option: exit $?"
  echo "\$ veldrin $option"
  sed 's/^/  /' "$work/out"
  [ -s "$work/err" ] && fail "veldrin $option wrote to standard error: $(cat "$work/err")"
done
sleep 0.5
[ "$(windows)" -eq 0 ] || fail "a window opened for --help or --version"

# veldrin FILE with a card whose code sits in its middle, where a box centred on the window
# would hide it.
convert -size 900x400 xc:white "$top/samples/qr.png" -geometry +302+52 -composite \
  -fill '#264653' -pointsize 24 -draw "text 30,380 'Scan me at the door'" "$work/card.png"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
(cd "$work" && exec "$build/veldrin" card.png) >"$work/log" 2>&1 &
app_pid=$!
pids+=($app_pid)
win=$(wait_window Veldrin)
box=$(wait_window "信息：") || fail "no crop question"
sleep 1
shot root screen.crop-question.png
if [ -n "$box" ]; then
  eval "$(xdotool getwindowgeometry --shell "$box")"
  echo "crop question box: ${WIDTH}x${HEIGHT} at $X,$Y"
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
fi
sleep 2
# Any box about the code in this style is answered too.
if other=$(xdotool search --onlyvisible --name '^信息：$' 2>/dev/null | tail -n1) && [ -n "$other" ]; then
  xdotool windowactivate --sync "$other" key Return 2>/dev/null || true
  sleep 1
fi
sleep 1.5
shot root screen.opened-file.png
read_text=$(zbarimg -q --raw "$work/screen.opened-file.png" 2>/dev/null | head -n1 || true)
echo "read from the window: $read_text"
[ "$read_text" = "https://veldrin.example/" ] || fail "the opened file's code is not in the preview"
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key Escape
wait_exit
[ "$app_rc" -eq 0 ] || fail "veldrin card.png: exit $app_rc"

# A damaged own style: a kept style's folder whose frames are gone.
styles=$XDG_DATA_HOME/veldrin/styles
damaged=$styles/style-00000000000000001
mkdir -p "$damaged"
printf 'veldrin-style 1\nname shop.gif\nsize 60 40\nsquare 10 5 30\ndelays 8 8\n' >"$damaged/style.txt"
for round in 1 2; do
  start_program "$build"
  win=$(wait_window Veldrin)
  if [ $round -eq 1 ]; then
    box=$(wait_window "信息：") || fail "the damaged style was not named"
    sleep 1
    shot root screen.damaged-style.png
    [ -n "$box" ] && xdotool windowactivate --sync "$box" key alt+y 2>/dev/null
    sleep 1
    [ -d "$damaged" ] && fail "Yes left the damaged style's folder"
  else
    sleep 3
    [ -z "$(xdotool search --onlyvisible --name '^信息：$' 2>/dev/null)" ] || fail "a box at the start after the removal"
    shot root screen.after-removal.png
  fi
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key Escape
  wait_exit
  [ "$app_rc" -eq 0 ] || fail "round $round: exit $app_rc"
done

[ -n "$keep" ] && echo "pictures in $keep"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "new-user checks passed"

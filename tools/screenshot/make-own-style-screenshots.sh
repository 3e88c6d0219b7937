#!/usr/bin/env bash
# Makes docs/own-style-placing.png and docs/own-style-chosen.png the way a user would: on a
# virtual display, "使用自己的动图作为样式…" from the canvas's context menu, a picture chosen in the
# dialog, the code's square made smaller with its corner and dragged into place, Enter, then
# samples/qr.png imported into the new style and a GIF generated from it. The styles are kept in
# a temporary data folder (XDG_DATA_HOME), never in the user's own. Needs Xvfb, xdotool and
# imagemagick (openbox optional).
source "$(dirname "$0")/common.sh"
mkdir -p "$docs"
export XDG_DATA_HOME=$work/data

# The animation: a 400 x 280 card (the readers take a still picture's folder as its frames).
mkdir -p "$work/card"
convert -size 400x280 gradient:'#fde2c8-#c9e4f6' -fill '#e76f51' -draw "circle 70,70 70,30" \
  -fill '#2a9d8f' -draw "roundrectangle 280,180 380,260 12,12" -fill '#264653' -pointsize 22 \
  -draw "text 20,260 'Happy New Year'" -depth 8 "PNG24:$work/card/card.png"

start_display
show_window "$build"

# A window point of the canvas's frame pixel (x, y): the canvas widget is at 2,144 inside its
# one-pixel border.
frame_x() { echo $(($1 + 3)); }
frame_y() { echo $(($1 + 145)); }
drag() {
  xdotool mousemove --window "$win" "$(frame_x "$1")" "$(frame_y "$2")" mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --window "$win" "$(frame_x $(($1 + ($3 - $1) * step / 6)))" "$(frame_y $(($2 + ($4 - $2) * step / 6)))"
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.3
}

# The context menu at 300,300; its fourth entry (after a separator each way) is the own style's.
xdotool mousemove --window "$win" 300 300 click 3
sleep 0.8
xdotool mousemove --window "$win" 393 381 click 1
sleep 1.5
answer_file_dialog "$work/card/card.png"
sleep 1.5
# The suggested square (the full height, centred: 60,0 of side 280) made 160 from its
# bottom-right corner, then moved to the top right, then a pixel further with the arrow key.
drag 340 280 220 160
drag 140 80 300 100
xdotool key Right
sleep 0.5
import -window "$win" -frame "$docs/own-style-placing.png" 2>/dev/null || import -window "$win" "$docs/own-style-placing.png"
xdotool key Return
sleep 2

# 导入二维码: samples/qr.png goes into the square; the box about a code made smaller, if any, is
# answered.
click_at "$win" 488 124
sleep 1
answer_file_dialog "$top/samples/qr.png"
sleep 1.5
if box=$(xdotool search --onlyvisible --name '^信息：$' 2>/dev/null | tail -n1) && [ -n "$box" ]; then
  import -window "$box" -frame "$work/warning.png" 2>/dev/null || true
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
  sleep 0.8
fi
import -window "$win" -frame "$docs/own-style-chosen.png" 2>/dev/null || import -window "$win" "$docs/own-style-chosen.png"

# 生成指纹二维码: the GIF keeps the card's size and delay.
generate_and_save "$work/card-fp" "$work/done.png"
sleep 0.5
if [ -n "${VELDRIN_SHOT_KEEP:-}" ]; then
  cp "$work"/*.png "$work/card-fp.gif" "$VELDRIN_SHOT_KEEP/" 2>/dev/null || true
fi
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key Escape
wait_exit
[ -f "$work/card-fp.gif" ] || { echo "no GIF was written" >&2; exit 1; }
identify "$work/card-fp.gif" | head -n 2
echo "placing: $docs/own-style-placing.png"
echo "chosen:  $docs/own-style-chosen.png"
[ "$app_rc" -eq 0 ]

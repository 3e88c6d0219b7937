#!/usr/bin/env bash
# Makes docs/window.png and docs/fingerprint.gif the way a user would: starts the built program
# on a virtual display, picks "样式二" with the keyboard, imports samples/qr.png through the open
# dialog, generates, saves through the save dialog, confirms "生成完成" and closes with Esc.
# Run it again whenever the window changes. Needs Xvfb, xdotool, imagemagick (openbox optional).
source "$(dirname "$0")/common.sh"
mkdir -p "$docs"

start_display
show_window "$build"
pick_style_two

# 导入二维码
click_at "$win" 488 124
sleep 1
answer_file_dialog "$top/samples/qr.png"
sleep 1
import -window "$win" -frame "$docs/window.png" 2>/dev/null || import -window "$win" "$docs/window.png"

# 生成指纹二维码, then the save dialog with a name without ".gif"
generate_and_save "$work/fingerprint" "$work/done.png"
sleep 0.5
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key Escape
wait_exit
[ -f "$work/fingerprint.gif" ] || { echo "no GIF was written" >&2; exit 1; }
cp "$work/fingerprint.gif" "$docs/fingerprint.gif"
echo "window: $docs/window.png"
echo "GIF:    $docs/fingerprint.gif ($(stat -c %s "$docs/fingerprint.gif") bytes)"
echo "exit code after Esc: $app_rc"
[ "$app_rc" -eq 0 ]

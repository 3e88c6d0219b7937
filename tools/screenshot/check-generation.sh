#!/usr/bin/env bash
# Drives a generation in the built program on a virtual display, as a user would, and checks:
#  - the canvas shows the frames while they are composed: a film of the canvas (ffmpeg) holds
#    different pictures before the save dialog (a canvas that is not repainted shows the preview
#    throughout);
#  - closing the window while the frames are composed (close box, Alt+F4; needs openbox) ends
#    the generation and the program with exit code 0, without a save dialog.
# The QR picture is 3960 x 3960 pixels, as large as a photographed code may come.
# Prints one line per case; exits non-zero when a case fails.
source "$(dirname "$0")/common.sh"
failed=0
report() {  # name, expected, actual
  if [ "$2" = "$3" ]; then echo "ok    $1: $3"; else echo "FAIL  $1: expected $2, got $3"; failed=1; fi
}
big_qr=$work/big-qr.png
convert "$top/samples/qr.png" -filter point -resize 3960x3960 "$big_qr"

# Waits up to 30 s for the program to end; sets app_rc, or "running" (and ends it) when it did not.
wait_end() {
  app_rc=running
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    return
  fi
  app_rc=0
  wait "$app_pid" || app_rc=$?
}

# Starts the program, picks 样式二 and imports the big QR picture; sets win.
prepare() {
  show_window "$build" 2
  pick_style_two
  click_at "$win" 488 124
  sleep 1
  answer_file_dialog "$big_qr"
  sleep 1
}

start_display
have_wm=0
command -v openbox >/dev/null && have_wm=1

# The frames show while they are composed. A whole generation now takes a fraction of a second,
# less than a few screen captures, so the canvas is filmed instead (ffmpeg's x11grab, 60 frames a
# second) from just before the click until the save dialog is up. Frames showing the dialog are
# light; those showing the canvas of 样式二 are dark. At least two different dark pictures must
# come before the first light one (a canvas that is not repainted keeps showing the preview).
prepare
eval "$(xdotool getwindowgeometry --shell "$win")"  # X, Y of the window's client area
film=$work/film.rgb
ffmpeg -loglevel error -f x11grab -framerate 60 -video_size 718x300 -i "$DISPLAY+$((X + 3)),$((Y + 145))" \
  -t 2.5 -f rawvideo -pix_fmt rgb24 -y "$film" &
film_pid=$!
sleep 0.5
click_at "$win" 592 123
wait "$film_pid" || true
distinct=$(python3 - "$film" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
size = 718 * 300 * 3
seen = set()
for k in range(len(data) // size):
    frame = data[k * size:(k + 1) * size]
    if sum(frame[::97]) / len(frame[::97]) > 150:  # the dialog is up
        break
    seen.add(hashlib.md5(frame).hexdigest())
print(len(seen))
PY
)
if [ "$distinct" -ge 2 ]; then report "frames shown while composed ($distinct different pictures filmed)" yes yes
else report "frames shown while composed (different pictures filmed)" yes "no ($distinct)"; fi
# Cancel the save dialog when it comes, then end with Esc.
for _ in $(seq 300); do [ "$(xdotool getactivewindow)" != "$win" ] && break; sleep 0.1; done
xdotool key Escape
sleep 0.5
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key Escape
wait_end
report "exit after the generation" 0 "$app_rc"

for way in closebox altf4; do
  if [ $have_wm -eq 0 ]; then echo "skip  $way while composing: no window manager"; continue; fi
  prepare
  click_at "$win" 592 123
  # A whole generation now composes its frames in well under half a second (the QR picture is
  # stretched once and frames are decoded ahead), so the close comes soon after the click; a
  # close that came after the frames would meet the save dialog and leave the program running.
  sleep 0.15
  case $way in
    closebox)
      read -r sw sh < <(xdotool getdisplaygeometry)
      xdotool mousemove $(((sw - 731) / 2 + 716)) $(((sh - 598) / 2 + 10)) click 1 ;;
    altf4) xdotool key alt+F4 ;;
  esac
  wait_end
  report "$way while composing: exit code" 0 "$app_rc"
done
exit $failed

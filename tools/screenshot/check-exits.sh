#!/usr/bin/env bash
# Starts the built program on a virtual display as a user would and ends it in each way a user
# can: Esc, the close box, Alt+F4 (needs openbox); then starts a copy without gif89a.fne, which
# must show only the "提示" box and end with 0 after OK. Prints one line per case; exits non-zero
# when a case fails. Screenshots of the notice box go to ${VELDRIN_SHOT_OUT:-/tmp}.
source "$(dirname "$0")/common.sh"
out=${VELDRIN_SHOT_OUT:-/tmp}
failed=0
report() {  # name, expected, actual
  if [ "$2" = "$3" ]; then echo "ok    $1: $3"; else echo "FAIL  $1: expected $2, got $3"; failed=1; fi
}

start_display
have_wm=0
command -v openbox >/dev/null && have_wm=1

for way in escape closebox altf4; do
  if [ "$way" != escape ] && [ $have_wm -eq 0 ]; then echo "skip  $way: no window manager"; continue; fi
  show_window "$build" 2
  case $way in
    escape) xdotool key Escape ;;
    closebox)
      # The window is centred by its outer size of 731 x 598; the close box is the last button
      # of the title bar at its top right.
      read -r sw sh < <(xdotool getdisplaygeometry)
      xdotool mousemove $(((sw - 731) / 2 + 716)) $(((sh - 598) / 2 + 10)) click 1 ;;
    altf4) xdotool key alt+F4 ;;
  esac
  wait_exit
  report "$way" 0 "$app_rc"
done

# Without the component.
bare=$(mktemp -d)
cp "$build/veldrin" "$bare/"
cp -r "$build/banner" "$bare/" 2>/dev/null || true
start_program "$bare"
box=$(wait_window "提示")
sleep 0.5
import -window "$box" -frame "$out/veldrin-no-component.png" 2>/dev/null || true
main_windows=$(xdotool search --onlyvisible --name '^Veldrin$' 2>/dev/null | wc -l || true)
report "no gif89a.fne: main window shown" 0 "$main_windows"
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
wait_exit
report "no gif89a.fne: exit code after OK" 0 "$app_rc"
rm -rf "$bare"
exit $failed

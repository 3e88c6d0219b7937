# Shared by the scripts in this folder: a virtual display with a window manager, and helpers to
# drive the Veldrin window the way a user does (xdotool keys and clicks).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VELDRIN_BUILD:-$top/build}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done
[ -x "$build/veldrin" ] || { echo "build the program first: cmake --build $build" >&2; exit 1; }

display_number=${VELDRIN_SHOT_DISPLAY:-97}
export DISPLAY=:$display_number
pids=()
# A scratch folder for the script, and where the pictures for the README go.
work=$(mktemp -d)
docs=$top/docs
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_display() {
  Xvfb "$DISPLAY" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
  fi
}

# Starts a program directory's veldrin in the background; sets app_pid.
start_program() {
  local dir=$1
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  "$dir/veldrin" >"${VELDRIN_SHOT_LOG:-/dev/null}" 2>&1 &
  app_pid=$!
}

# Waits for a visible top-level window whose title is exactly $1; prints its id.
wait_window() {
  local title=$1 id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | tail -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "window \"$title\" did not appear" >&2; return 1; }
  echo "$id"
}

# Starts a program directory's veldrin and waits for its window, then `settle` seconds (the
# banner page loads in the background, and adding the web view may give the window a new native
# window, so it is looked up again); activates it and sets win.
show_window() {
  local dir=$1 settle=${2:-3}
  start_program "$dir"
  wait_window Veldrin >/dev/null
  sleep "$settle"
  win=$(wait_window Veldrin)
  xdotool windowactivate --sync "$win" 2>/dev/null || true
}

# Picks 样式二 in the window $win: opens the list with a click and takes the third entry with the
# keyboard.
pick_style_two() {
  click_at "$win" 100 124
  sleep 0.5
  xdotool key Home Down Down Return
  sleep 1
}

# Clicks at a point of a window's client area.
click_at() {
  local id=$1 x=$2 y=$3
  xdotool mousemove --window "$id" "$x" "$y" click 1
}

# Clicks 生成指纹二维码 in $win, answers the save dialog with $1 and takes a picture of the box that
# ends the generation into $2 ("生成完成", or why not), then closes the box.
generate_and_save() {
  local name=$1 shot=$2 box
  click_at "$win" 592 123
  for _ in $(seq 100); do
    [ "$(xdotool getactivewindow)" != "$win" ] && break
    sleep 0.2
  done
  sleep 0.5
  answer_file_dialog "$name"
  box=$(wait_window "信息：")
  sleep 0.3
  import -window "$box" -frame "$shot" 2>/dev/null || true
  xdotool key Return
}

# Waits for the program to end; sets app_rc to its exit code.
wait_exit() {
  app_rc=0
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$app_pid" || app_rc=$?
}

# The file dialog has focus in its name box: types the full path and confirms it. A first Return
# may only take the name completion that the dialog offers; then a second one confirms.
answer_file_dialog() {
  local path=$1 id
  id=$(xdotool getactivewindow)
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 "$path"
  sleep 0.4
  xdotool key Return
  sleep 0.6
  if [ "$(xdotool getactivewindow)" = "$id" ]; then xdotool key Return; sleep 0.4; fi
}

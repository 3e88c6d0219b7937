#!/bin/bash
# veldrin's command line: --help and --version print and end without a display (and without a
# window where there is one); a bad option, a missing file, a folder, standard input or two
# pictures get one line on standard error and exit 2 without a window; `veldrin FILE` opens the
# window with the picture imported, which is read back from a screenshot of the window.
# usage: command_line_test.sh PROGRAM SOURCE   (run through with_xvfb.sh; skipped without xdotool)
program=$(realpath "$1") src=$(realpath "$2")
source "$(dirname "$0")/veldrin_window.sh"
command -v xdotool >/dev/null || { echo "xdotool is missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Ends with a window, or after 60 s: a run that should not show one must not hang either.
window_count() { xdotool search --onlyvisible --name '^Veldrin$' 2>/dev/null | wc -l; }

# Printing, with no display at all and with one (where no window may appear).
version=$(sed -n 's/^project(Veldrin VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
while IFS='|' read -r args expect; do
  for display in none x; do
    if [ $display = none ]; then
      env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 60 "$program" $args >"$work/out" 2>"$work/err"
    else
      timeout 60 "$program" $args >"$work/out" 2>"$work/err"
    fi
    rc=$?
    [ $rc -eq 0 ] || fail "veldrin $args ($display display): exit $rc: $(cat "$work/err")"
    grep -qE "$expect" "$work/out" || fail "veldrin $args ($display display) printed: $(head -3 "$work/out")"
    [ -s "$work/err" ] && fail "veldrin $args ($display display) wrote to standard error: $(cat "$work/err")"
  done
done <<EOF
--help|^usage: veldrin \[FILE\]
-h|^usage: veldrin \[FILE\]
--version|^veldrin ${version:-[0-9]}
-platform offscreen --version|^veldrin ${version:-[0-9]}
EOF
[ "$(window_count)" -eq 0 ] || fail "a window was left open"

mkdir "$work/folder"
cp "$src/samples/qr.png" "$work/a.png"
cp "$src/samples/qr.png" "$work/b.png"
while IFS='|' read -r args said; do
  timeout 60 "$program" $args </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc -eq 2 ] || fail "veldrin $args: exit $rc, not 2"
  grep -qF "veldrin: $said" "$work/err" || fail "veldrin $args said: $(cat "$work/err")"
  grep -qx "see veldrin --help" "$work/err" || fail "veldrin $args: no pointer to --help"
  [ "$(window_count)" -eq 0 ] || fail "veldrin $args left a window"
done <<EOF
--bogus|unknown option '--bogus'
$work/nosuch.png|$work/nosuch.png: no such file
$work/folder|$work/folder: is a folder, not a picture
$work/a.png $work/b.png|one picture at a time (2 were given)
-|'-' (standard input) is not read by the window
EOF

# veldrin FILE: the window, with the code of the picture in the preview. The picture is given by
# a relative name from another folder, as a file manager may.
if command -v import >/dev/null && command -v zbarimg >/dev/null; then
  (cd "$work" && exec "$program" a.png) 2>"$work/err" &
  pid=$!
  wait_for_window $pid "$work/err"
  read_text=""
  for _ in $(seq 100); do
    import -window "$id" "$work/shot.png" 2>/dev/null &&
      read_text=$(zbarimg -q --raw "$work/shot.png" 2>/dev/null | head -n1)
    [ -n "$read_text" ] && break
    sleep 0.3
  done
  [ "$read_text" = "https://veldrin.example/" ] || fail "the window shows no code read as the sample's (read: '$read_text')"
  # A box left open (none is expected) would take the Esc meant for the window.
  for box in $(xdotool search --onlyvisible --name '^信息：$' 2>/dev/null); do
    fail "a box was left open"
    xdotool windowactivate --sync "$box" key Return 2>/dev/null
  done
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --window "$id" Escape
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { fail "Esc did not end veldrin FILE"; kill $pid; }
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "veldrin FILE: exit $rc: $(cat "$work/err")"
else
  echo "ImageMagick's import or zbarimg is missing: veldrin FILE not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "command line checks passed"

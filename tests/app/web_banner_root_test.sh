#!/bin/bash
# Started as root without QTWEBENGINE_DISABLE_SANDBOX, the program keeps running with the plain
# banner, says why on standard error, and Esc ends it with exit code 0.
# usage: web_banner_root_test.sh PROGRAM   (run through with_xvfb.sh; skipped when not root)
program=$1
source "$(dirname "$0")/veldrin_window.sh"
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool is missing: skipped"; exit 77; }
unset QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$program" 2>"$err" &
pid=$!
# The reason is written when the window is made, before it is shown.
for _ in $(seq 300); do grep -q "QTWEBENGINE_DISABLE_SANDBOX" "$err" && break; sleep 0.1; done
grep -q "QTWEBENGINE_DISABLE_SANDBOX" "$err" || { echo "no reason on stderr"; cat "$err"; kill $pid; exit 1; }
wait_for_window $pid "$err"
# No web engine process was started for the banner.
if pgrep -P $pid -f QtWebEngineProcess >/dev/null; then echo "web engine started"; kill $pid; exit 1; fi
xdotool windowfocus --sync "$id" 2>/dev/null
xdotool key --window "$id" Escape
wait $pid
rc=$?
cat "$err"
[ $rc -eq 0 ] || { echo "exit code $rc"; exit 1; }
echo "plain banner, exit 0"

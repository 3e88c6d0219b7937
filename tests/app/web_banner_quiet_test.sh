#!/bin/bash
# With the web banner, standard error holds only what a user should read: the web engine's
# start-up report ("qt.webenginecontext", "Init Parameters" and its list of switches, and the
# "Sandboxing disabled by user." that QTWEBENGINE_DISABLE_SANDBOX brings) is not there.
# usage: web_banner_quiet_test.sh PROGRAM   (run through with_xvfb.sh; skipped without xdotool or
# without the web banner in this build)
program=$1
source "$(dirname "$0")/veldrin_window.sh"
command -v xdotool >/dev/null || { echo "xdotool is missing: skipped"; exit 77; }
[ -f "$(dirname "$program")/banner_web.so" ] || { echo "no web banner in this build: skipped"; exit 77; }
export QTWEBENGINE_DISABLE_SANDBOX=1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$program" 2>"$err" &
pid=$!
wait_for_window $pid "$err"
# The web view is made after the first paint and its engine starts then: wait for its process.
for _ in $(seq 150); do pgrep -P $pid -f QtWebEngineProcess >/dev/null && break; sleep 0.1; done
pgrep -P $pid -f QtWebEngineProcess >/dev/null || { echo "the web engine did not start: skipped"; kill $pid; exit 77; }
sleep 3
xdotool windowfocus --sync "$id" 2>/dev/null
xdotool key --window "$id" Escape
wait $pid
rc=$?
[ $rc -eq 0 ] || { echo "exit code $rc"; cat "$err"; exit 1; }
if grep -qE "qt\.webenginecontext|Init Parameters|browser-subprocess-path|GL Type|Sandboxing disabled" "$err"; then
  echo "the web engine's start-up report reached standard error:"
  cat "$err"
  exit 1
fi
echo "standard error ($(wc -l <"$err") lines):"
cat "$err"

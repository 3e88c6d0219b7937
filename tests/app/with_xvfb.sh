#!/bin/bash
# with_xvfb.sh [--openbox] COMMAND...: runs COMMAND on a fresh virtual X display
# (QT_QPA_PLATFORM=xcb), with --openbox under that window manager, and returns its exit code;
# exits 77 (skipped) when Xvfb (or openbox) is missing.
command -v Xvfb >/dev/null || { echo "Xvfb is missing: skipped"; exit 77; }
wm=""
if [ "${1:-}" = --openbox ]; then
  shift
  command -v openbox >/dev/null || { echo "openbox is missing: skipped"; exit 77; }
  wm=openbox
fi
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
wm_pid=""
trap 'if [ -n "$wm_pid" ]; then kill $wm_pid 2>/dev/null; fi; kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
[ -s "$fdfile" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
if [ -n "$wm" ]; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
fi
"$@"

#!/bin/bash
# with_xvfb.sh COMMAND...: runs COMMAND on a fresh virtual X display (QT_QPA_PLATFORM=xcb) and
# returns its exit code; exits 77 (skipped) when Xvfb is missing.
command -v Xvfb >/dev/null || { echo "Xvfb is missing: skipped"; exit 77; }
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
[ -s "$fdfile" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"

#!/bin/bash
# with_xvfb.sh [--openbox] COMMAND...: runs COMMAND on a fresh virtual X display
# (QT_QPA_PLATFORM=xcb), with --openbox under that window manager, and returns its exit code;
# exits 77 (skipped) when Xvfb (or openbox) is missing.
#
# -noreset: by default the server resets whenever its last client leaves and refuses connections
# meanwhile, so a short-lived client (xdotool looking for the window) could make the program
# under test fail to connect while it starts. The server is used once a client has connected to
# it; one that takes no connection within five seconds is replaced (three tries in all).
#
# No GL unless the caller asks for it (QT_XCB_GL_INTEGRATION set): what runs here draws with Qt's
# raster engine. With the GLX integration, Qt loads the machine's GL driver (Mesa's libGLX_mesa and
# swrast_dri on Debian), whose one-time set-up keeps an allocation that LeakSanitizer reports at
# exit with a stack through a library unloaded by then, so no suppression can name it: the result
# would depend on the machine's driver, not on the program.
command -v Xvfb >/dev/null || { echo "Xvfb is missing: skipped"; exit 77; }
wm=""
if [ "${1:-}" = --openbox ]; then
  shift
  command -v openbox >/dev/null || { echo "openbox is missing: skipped"; exit 77; }
  wm=openbox
fi
fdfile=$(mktemp)
xvfb=""
wm_pid=""
stop_server() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  xvfb=""
}
trap 'if [ -n "$wm_pid" ]; then kill $wm_pid 2>/dev/null; fi; stop_server; rm -f "$fdfile"' EXIT

# answers DISPLAY: true once an X client has connected to the server there.
answers() {
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo -display "$1" >/dev/null 2>&1
  elif command -v xdotool >/dev/null; then
    DISPLAY=$1 xdotool getdisplaygeometry >/dev/null 2>&1
  else
    local n=${1#:}
    [ -S "/tmp/.X11-unix/X$n" ]
  fi
}

display=""
for attempt in 1 2 3; do
  : >"$fdfile"
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  if [ -s "$fdfile" ]; then
    candidate=":$(head -n1 "$fdfile")"
    for _ in $(seq 50); do
      answers "$candidate" && { display=$candidate; break; }
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [ -n "$display" ] && break
  echo "Xvfb (try $attempt) took no connection; starting another"
  stop_server
done
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=$display QT_QPA_PLATFORM=xcb
export QT_XCB_GL_INTEGRATION=${QT_XCB_GL_INTEGRATION:-none}
unset WAYLAND_DISPLAY
if [ -n "$wm" ]; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
fi
"$@"

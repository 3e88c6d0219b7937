# Sourced by the window scripts. wait_for_window PID ERRFILE: waits up to 30 s for the visible
# "Veldrin" window of the program started as PID and sets `id`; without one it prints what the
# program wrote to ERRFILE, ends it and exits 1.
wait_for_window() {
  local pid=$1 err=$2
  id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^Veldrin$' 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window"; cat "$err"; kill "$pid" 2>/dev/null; exit 1; }
}

# Sourced by scripts that need a private X server (scripts/screenshots, the GUI's Xvfb test).
#
# start_xvfb <WxH> <work-dir>: starts Xvfb on a free display and sets XVFB_PID and XVFB_DISPLAY
# (":N"). Display numbers are drawn at random from 200-899 rather than taken from :0 upwards, so
# runs beside other X servers on a shared machine (and tools that clean up after them) do not
# meet on the same number. Returns 1 when no server could be started.
start_xvfb() {
  local size=$1 dir=$2 n
  for _ in 1 2 3 4 5 6 7 8; do
    n=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$n-lock" ] && continue
    rm -f "$dir/xvfb-display"
    # -noreset: by default the server resets when its last client leaves, and a client that
    # connects during the reset is refused (a program that reads the screen size and then starts
    # the toolkit on a second connection loses that race on a loaded machine).
    Xvfb ":$n" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$dir/xvfb-display" \
      2>"$dir/xvfb.log" &
    XVFB_PID=$!
    # The display number is written once the server accepts clients.
    for _ in $(seq 200); do
      [ -s "$dir/xvfb-display" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$dir/xvfb-display" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
      XVFB_DISPLAY=":$(head -n1 "$dir/xvfb-display")"
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  done
  XVFB_PID=
  return 1
}

# stop_xvfb: stops the server start_xvfb started, if any.
stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  XVFB_PID=
}

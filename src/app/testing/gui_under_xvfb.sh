#!/usr/bin/env bash
# The whole program under a private X server: tavix-gui starts with an empty configuration,
# shows its window, writes it as a PNG (screenshot mode) and quits cleanly. The window's size in
# pixels shows that the display size was read before the toolkit started: a 1280 x 800 screen
# gives the scale 0.879, so the 1326 x 720 start window is about 1166 x 633 pixels.
# Usage: gui_under_xvfb.sh <tavix-gui>. Exit 77 (skipped) without Xvfb.
set -euo pipefail
gui=$1
command -v Xvfb >/dev/null || { echo "Xvfb not installed"; exit 77; }

tmp=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xpid" 2>/dev/null || { cat "$tmp/xvfb.log"; exit 1; }
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start"; exit 1; }

status=0
env -u QT_SCALE_FACTOR -u TAVIX_GUI_PREVIEW -u WAYLAND_DISPLAY \
  DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb HOME="$tmp" \
  XDG_CONFIG_HOME="$tmp/config" TAVIX_CONFIG_DIR="$tmp/kovra" TAVIX_NO_KEYRING=1 \
  XDG_RUNTIME_DIR="$tmp" TAVIX_GUI_SCREENSHOT="$tmp/window.png" \
  timeout 90 "$gui" || status=$?

log="$tmp/config/tavix/tavix-gui.log"
fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && { echo "--- log file:"; cat "$log"; }
  exit 1
}
[ "$status" -eq 0 ] || fail "tavix-gui exited with $status"
[ -f "$tmp/window.png" ] || fail "no screenshot written"

read -r width height < <(/usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
print(*struct.unpack(">II", data[16:24]))' "$tmp/window.png")
echo "window: ${width}x${height} pixels"
[ "$width" -ge 1160 ] && [ "$width" -le 1172 ] || fail "width $width, want about 1166 (scale 0.879)"
[ "$height" -ge 627 ] && [ "$height" -le 639 ] || fail "height $height, want about 633"

[ -f "$log" ] || fail "no log file"
[ "$(stat -c %a "$log")" = 600 ] || fail "log file mode $(stat -c %a "$log")"
head -n1 "$log" | grep -Eq '^=== tavix-gui .* build .* \((linux|darwin)/(amd64|arm64)\) session start ===$' \
  || fail "header: $(head -n1 "$log")"
# Standard error goes into the log file: sanitizer reports at exit would be there.
if grep -Eq 'AddressSanitizer|LeakSanitizer|runtime error:' "$log"; then fail "sanitizer report"; fi
echo "ok"

#!/usr/bin/env bash
# The whole program under a private X server: tavix-gui starts with an empty configuration,
# shows its window, writes it as a PNG (screenshot mode) and quits cleanly. The window's size in
# pixels shows that the display size was read before the toolkit started: a 1280 x 800 screen
# gives the scale 0.879, so the 1326 x 720 start window is about 1166 x 633 pixels.
# A second start with the scale set by the user keeps that scale and rotates the log file.
# Usage: gui_under_xvfb.sh <tavix-gui>. Exit 77 (skipped) without Xvfb.
set -euo pipefail
gui=$1
command -v Xvfb >/dev/null || { echo "Xvfb not installed"; exit 77; }

. "$(dirname "$0")/../../../scripts/xvfb.sh"
tmp=$(mktemp -d)
cleanup() {
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
start_xvfb 1280x800 "$tmp" || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }

log="$tmp/config/tavix/tavix-gui.log"
fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && { echo "--- log file:"; cat "$log"; }
  exit 1
}

# run_gui <png> [VAR=value...]: one start of the program in screenshot mode.
run_gui() {
  local png=$1 status=0
  shift
  env -u QT_SCALE_FACTOR -u TAVIX_GUI_PREVIEW -u WAYLAND_DISPLAY \
    DISPLAY="$XVFB_DISPLAY" QT_QPA_PLATFORM=xcb HOME="$tmp" \
    XDG_CONFIG_HOME="$tmp/config" TAVIX_CONFIG_DIR="$tmp/kovra" TAVIX_NO_KEYRING=1 \
    XDG_RUNTIME_DIR="$tmp" TAVIX_GUI_SCREENSHOT="$png" "$@" \
    timeout 90 "$gui" || status=$?
  [ "$status" -eq 0 ] || fail "tavix-gui exited with $status"
  [ -f "$png" ] || fail "no screenshot written"
  # Standard error goes into the log file: sanitizer reports at exit would be there.
  if grep -Eq 'AddressSanitizer|LeakSanitizer|runtime error:' "$log"; then fail "sanitizer report"; fi
}

# png_size <png>: "width height" from the PNG header.
png_size() {
  /usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
print(*struct.unpack(">II", data[16:24]))' "$1"
}

# First start: the scale comes from the screen.
run_gui "$tmp/fitted.png"
read -r width height < <(png_size "$tmp/fitted.png")
echo "fitted window: ${width}x${height} pixels"
[ "$width" -ge 1160 ] && [ "$width" -le 1172 ] || fail "width $width, want about 1166 (scale 0.879)"
[ "$height" -ge 627 ] && [ "$height" -le 639 ] || fail "height $height, want about 633"

[ -f "$log" ] || fail "no log file"
[ "$(stat -c %a "$log")" = 600 ] || fail "log file mode $(stat -c %a "$log")"
head -n1 "$log" | grep -Eq '^=== tavix-gui .* build .* \((linux|darwin)/(amd64|arm64)\) session start ===$' \
  || fail "header: $(head -n1 "$log")"

# Second start: the user's own scale wins, and the first run's log becomes ".prev". At scale 1
# the 1326 x 720 window is wider than the screen, which bounds it.
run_gui "$tmp/user.png" QT_SCALE_FACTOR=1
read -r width height < <(png_size "$tmp/user.png")
echo "user-scaled window: ${width}x${height} pixels"
[ "$width" -eq 1280 ] && [ "$height" -eq 720 ] || fail "want 1280x720 at the user's scale 1"
[ -f "$log.prev" ] || fail "no $log.prev after the second start"
[ "$(stat -c %a "$log.prev")" = 600 ] || fail ".prev mode $(stat -c %a "$log.prev")"
echo "ok"

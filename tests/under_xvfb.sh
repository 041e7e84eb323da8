#!/usr/bin/env bash
# Runs a test binary on a private X server of the given size:  under_xvfb.sh <WxH> <command...>
# Each run starts its own server on a display number of its own (scripts/xvfb.sh), so test
# binaries run side by side never meet on one server, and the server does not reset between the
# program's connections.
set -euo pipefail
size=$1
shift
. "$(dirname "$0")/../scripts/xvfb.sh"
tmp=$(mktemp -d)
cleanup() {
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
start_xvfb "$size" "$tmp" || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
status=0
DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs a test binary against a throw-away Secret Service: a private D-Bus session bus with an
# unlocked gnome-keyring-daemon whose keyrings live in a temporary home. Exits 77 (skipped) when
# the daemon cannot be started here.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 TEST-BINARY [ARGS...]" >&2; exit 2; }
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "with_keyring: $tool not installed, skipping" >&2; exit 77; }
done
if [ -z "${TAVIX_IN_KEYRING_SESSION:-}" ]; then
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" TAVIX_IN_KEYRING_SESSION=1
  unset DBUS_SESSION_BUS_ADDRESS
  # Not exec: the trap removes the temporary home afterwards.
  dbus-run-session -- "$0" "$@"
  exit $?
fi
# Inside the private bus. The keyring password only protects this temporary keyring.
printf 'test-only' | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
ready=""
for _ in $(seq 1 50); do
  if printf 'probe' | secret-tool store --label=probe service tavix.probe account probe 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with_keyring: the Secret Service did not come up, skipping" >&2
  exit 77
fi
secret-tool clear service tavix.probe account probe
"$@"

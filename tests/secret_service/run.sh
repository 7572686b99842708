#!/usr/bin/env bash
# Runs a test binary against a real Secret Service of its own: a private session bus
# (dbus-run-session) with gnome-keyring's secrets component, its login keyring created and
# unlocked with a throwaway password, everything inside a temporary HOME. With --no-bus the
# binary runs with a session bus address that leads nowhere instead.
#
#   run.sh [--no-bus] BINARY GTEST_FILTER
#
# The binary's tests see TEP_SECRET_SERVICE=session or =none and skip themselves without it.
# Every wait is bounded: the whole run by `timeout`, the service's appearance by
# `gdbus wait`.
set -euo pipefail

mode=session
if [ "${1:-}" = "--no-bus" ]; then
  mode=none
  shift
fi
binary="$1"
filter="$2"

root="$(mktemp -d "${TMPDIR:-/tmp}/secret-service-XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
# No display: nothing may start a bus of its own through X11 autolaunch or show a prompt.
unset DISPLAY WAYLAND_DISPLAY

if [ "$mode" = none ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-such-bus"
  export TEP_SECRET_SERVICE=none
  exec timeout 120 "$binary" --gtest_filter="$filter"
fi

export TEP_SECRET_SERVICE=session
exec timeout 120 dbus-run-session -- bash -c '
  set -euo pipefail
  printf "%s" "throwaway-keyring-password" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
    echo "The Secret Service did not appear on the session bus within 20 seconds." >&2
    exit 1
  fi
  "$0" --gtest_filter="$1"
' "$binary" "$filter"

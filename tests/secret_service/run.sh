#!/usr/bin/env bash
# Runs a test binary against a real Secret Service of its own: a private session bus
# (dbus-run-session) with gnome-keyring's secrets component, everything inside a temporary
# HOME, so the person's own keyring is never touched.
#
#   run.sh [--no-bus | --locked] BINARY GTEST_FILTER
#
# Default: the login keyring is created and unlocked with a throwaway password. --no-bus: the
# session bus address leads nowhere. --locked: a first session seeds the keyring (the tests
# see TEP_SECRET_SERVICE=seed-locked), a second one starts the daemon without unlocking it,
# and no display exists for an unlock prompt (TEP_SECRET_SERVICE=locked).
#
# The tests see TEP_SECRET_SERVICE and skip themselves without it. Every wait is bounded:
# each session by `timeout`, the service's appearance by `gdbus wait`.
set -euo pipefail

mode=session
case "${1:-}" in
  --no-bus) mode=none; shift ;;
  --locked) mode=locked; shift ;;
esac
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

# One session: a bus, the daemon started as $1 says ("unlock" or "locked"), then the tests.
session() {
  timeout 120 dbus-run-session -- bash -c '
    set -euo pipefail
    if [ "$2" = unlock ]; then
      printf "%s" "throwaway-keyring-password" |
        gnome-keyring-daemon --unlock --components=secrets >/dev/null
    else
      gnome-keyring-daemon --start --components=secrets >/dev/null
    fi
    if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
      echo "The Secret Service did not appear on the session bus within 20 seconds." >&2
      exit 1
    fi
    "$0" --gtest_filter="$1"
  ' "$binary" "$filter" "$1"
}

if [ "$mode" = locked ]; then
  TEP_SECRET_SERVICE=seed-locked session unlock
  TEP_SECRET_SERVICE=locked session locked
else
  TEP_SECRET_SERVICE=session session unlock
fi

#!/bin/sh
# Runs a command inside a private D-Bus session bus, so that tests never touch the user's own
# session (its notification daemon among them). Without dbus-run-session the command runs with
# ZORV_SESSION_BUS_UNAVAILABLE set to the reason, and the tests skip loudly.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1; then
  ZORV_SESSION_BUS_UNAVAILABLE="dbus-run-session is not installed (see scripts/deps/host-services.txt)"
  export ZORV_SESSION_BUS_UNAVAILABLE
  exec "$@"
fi
exec dbus-run-session -- "$@"

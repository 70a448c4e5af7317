#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked GNOME Keyring, so that
# Secret Service tests never touch the user's own keyring and run the same on a fresh CI machine.
# Usage: with-secret-service.sh <command> [args...]
# When dbus-run-session or gnome-keyring-daemon is missing, the command runs with
# ZORV_SECRET_SERVICE_UNAVAILABLE set to the reason, and the tests skip loudly.
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    ZORV_SECRET_SERVICE_UNAVAILABLE="$tool is not installed (see scripts/deps/keychain.txt)"
    export ZORV_SECRET_SERVICE_UNAVAILABLE
    exec "$@"
  fi
done

exec dbus-run-session -- sh -c '
  set -u
  scratch=$(mktemp -d)
  mkdir -m 0700 "$scratch/data" "$scratch/runtime" "$scratch/config"
  export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"
  # An empty password on stdin creates and unlocks the login keyring, the default collection.
  eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"
  status=$?
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
  exit $status
' with-secret-service "$@"

#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked GNOME Keyring, so that
# Secret Service tests never touch the user's own keyring and run the same on a fresh CI machine.
# Usage: with-secret-service.sh <command> [args...]
# When dbus-run-session, gnome-keyring-daemon or gdbus is missing, the command runs with
# ZORV_SECRET_SERVICE_UNAVAILABLE set to the reason, and the tests skip loudly.
set -eu

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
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
  # Services the bus starts on demand get the runtime directory of this run too: the accessibility
  # bus keeps its socket there ("at-spi/bus"), which is otherwise one path in the cache directory of
  # the user for every run on the machine, and a run that ends takes the socket of one still running
  # with it.
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.UpdateActivationEnvironment "{\"XDG_RUNTIME_DIR\": \"$scratch/runtime\"}" >/dev/null ||
    { echo "with-secret-service: the bus took no runtime directory for its services" >&2; rm -rf "$scratch"; exit 1; }
  # An empty password on stdin creates and unlocks the login keyring, the default collection.
  eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The daemon claims its bus name a little after it returns. A test that calls the Secret Service
  # before then makes D-Bus activate a second daemon, one without the login collection. Wait
  # (without activating anything) until the name has an owner, then make sure that owner is the
  # daemon holding the unlocked login collection.
  fail() { echo "with-secret-service: $1" >&2; rm -rf "$scratch"; exit 1; }
  gdbus wait --session --timeout 60 org.freedesktop.secrets >/dev/null 2>&1 ||
    fail "the keyring daemon did not claim org.freedesktop.secrets within 60 s"
  locked=$(gdbus call --session --timeout 60 --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets/collection/login \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>&1) ||
    fail "the Secret Service on the bus has no login collection: $locked"
  [ "$locked" = "(<false>,)" ] || fail "the login collection is locked: $locked"
  "$@"
  status=$?
  rm -rf "$scratch"
  exit $status
' with-secret-service "$@"

#!/usr/bin/env bash
# Builds the host and the dev backend, starts the dev backend (its SQLite file under the data
# home), puts the host on an X display (a private Xvfb with a terminal and a clock when none is
# given), signs the host in by e-mailed code and prints the web client's address and the code to
# sign in with. Ctrl-C stops everything it started.
#
# Settings (environment): BUILD_DIR (build/), ZORV_RUN_EMAIL (me@example.com), ZORV_RUN_PORT (8787),
# ZORV_RUN_SIZE (1280x720, the Xvfb screen), DISPLAY (use this X display instead of a new Xvfb),
# JOBS (compilers in parallel).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The host keeps its sign-in in the Secret Service. A machine without a desktop session gets a
# private session bus with GNOME Keyring, whose login keyring lives under the data home.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${ZORV_RUN_IN_SESSION:-}" ]; then
  export ZORV_RUN_IN_SESSION=1
  exec dbus-run-session -- bash -c '
    eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1 || true
    exec bash "$0" "$@"' "$0" "$@"
fi

build=${BUILD_DIR:-$top/build}
email=${ZORV_RUN_EMAIL:-me@example.com}
port=${ZORV_RUN_PORT:-8787}
size=${ZORV_RUN_SIZE:-1280x720}
data=${XDG_DATA_HOME:-$HOME/.local/share}/Zorv/run
mkdir -p -m 0700 "$data"

echo "== building ZorvHost and zorv-devbackend into $build"
generator=()
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" >/dev/null
cmake --build "$build" --target ZorvHost zorv-devbackend -j "${JOBS:-$(nproc)}" | tail -1

# Each program runs in a session of its own (setsid), so that Ctrl-C reaches only this script,
# which then stops them in order; the terminal's SIGINT would otherwise end them all at once and
# the host would lose its X display while still running.
pids=()
stop_all() {
  trap - EXIT INT TERM
  # Nothing may stop the clean-up half way, not even a terminal that is gone or going (writes fail,
  # and its hang-up may come again after Ctrl-C, when the shell that ran this exits). A second
  # Ctrl-C still ends it.
  trap '' PIPE HUP
  echo
  echo "== stopping"
  # The host first, so that it ends its session and signs off while the backend still answers and
  # its X display still exists; the X server last.
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
}
trap stop_all EXIT
# A closed terminal (SIGHUP) stops everything too, as Ctrl-C does.
trap 'exit 130' INT TERM HUP

# The sign-in code: fixed for this run, so the web client can use it too.
code=$(od -An -N4 -tu4 /dev/urandom | awk '{printf "%06d", $1 % 1000000}')
[ -s "$data/jwt.key" ] || (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$data/jwt.key")

if [ -z "${DISPLAY:-}" ]; then
  setsid Xvfb -displayfd 5 -screen 0 "${size}x24" +extension RANDR -nolisten tcp -noreset 5>"$data/display" 2>"$data/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$data/display" ] && break; sleep 0.05; done
  [ -s "$data/display" ] || { echo "Xvfb did not start (see $data/xvfb.log)" >&2; exit 1; }
  export DISPLAY=":$(cat "$data/display")"
  # Something worth looking at: a terminal and a clock.
  if command -v xterm >/dev/null; then setsid xterm -geometry 100x30+40+60 >/dev/null 2>&1 & pids+=($!); fi
  if command -v xclock >/dev/null; then setsid xclock -geometry 180x180-40+40 -update 1 >/dev/null 2>&1 & pids+=($!); fi
fi

echo "== dev backend on http://127.0.0.1:$port (state in $data/devbackend.sqlite)"
setsid "$build/tools/devbackend/zorv-devbackend" --port "$port" --db "$data/devbackend.sqlite" --otp-code "$code" \
  --jwt-key-file "$data/jwt.key" >"$data/devbackend.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/client/" && break
  sleep 0.1
done

echo "== host on $DISPLAY, signing in as $email"
# No public STUN server: the host and a browser on this machine find each other directly.
export ZORV_BACKEND_URL="http://127.0.0.1:$port"
printf '%s\n' "$code" | setsid "$build/Zorv_Host/ZorvHost" --headless --sign-in "$email" \
  --stun-url stun:127.0.0.1:3478 >"$data/host.log" 2>"$data/host-errors.log" &
pids+=($!)
for _ in $(seq 300); do
  grep -q "status Online\|status Ready\|sign-in failed" "$data/host.log" 2>/dev/null && break
  sleep 0.1
done
grep "zorv-host:" "$data/host.log" | sed 's/^/   /'

cat <<INFO

Zorv is running.
  Web client:  http://127.0.0.1:$port/client/
  Sign in as:  $email   code: $code
  Host screen: DISPLAY=$DISPLAY
  Logs:        $data/{host,host-errors,devbackend}.log
Press Ctrl-C to stop everything.
INFO
wait "${pids[-1]}"

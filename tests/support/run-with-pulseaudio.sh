#!/bin/sh
# Runs a command with PULSE_SERVER set to a private PulseAudio server whose default sink is a null
# sink (so its monitor source records whatever is played). Without pulseaudio the command runs as is
# and tests that need it skip themselves.
set -u
if ! command -v pulseaudio >/dev/null 2>&1; then
  unset PULSE_SERVER
  exec "$@"
fi
tmp=$(mktemp -d)
HOME="$tmp" XDG_RUNTIME_DIR="$tmp" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
  --load="module-null-sink sink_name=zorv_null" \
  --load="module-native-protocol-unix socket=$tmp/native auth-anonymous=1" >"$tmp/pulse.log" 2>&1 &
pid=$!
i=0
while [ ! -S "$tmp/native" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -S "$tmp/native" ]; then
  echo "pulseaudio did not start:" >&2
  cat "$tmp/pulse.log" >&2
  kill $pid 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
PULSE_SERVER="unix:$tmp/native"
export PULSE_SERVER
"$@"
rc=$?
kill $pid 2>/dev/null
wait $pid 2>/dev/null
rm -rf "$tmp"
exit $rc

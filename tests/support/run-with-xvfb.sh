#!/bin/sh
# Runs a command with DISPLAY set to a private Xvfb (1280x800, RandR). -noreset: the server must not
# reset (and refuse connections for a moment) each time a test closes its last connection. Without Xvfb the command runs
# without DISPLAY, and tests that need X skip themselves and say why.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  unset DISPLAY
  exec "$@"
fi
tmp=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1280x800x24 +extension RANDR -nolisten tcp -noreset 5>"$tmp/display" 2>"$tmp/xvfb.log" &
pid=$!
i=0
# Xvfb writes its display number once it accepts connections.
while [ ! -s "$tmp/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$tmp/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  kill $pid 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
DISPLAY=":$(cat "$tmp/display")"
export DISPLAY
"$@"
rc=$?
kill $pid 2>/dev/null
wait $pid 2>/dev/null
rm -rf "$tmp"
exit $rc

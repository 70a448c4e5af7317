#!/bin/sh
# pairRequest -> pairAck of virtual-display sessions, measured from the browser: on an Xvfb of
# 2560x800 whose one monitor covers its left half, a 1280x720 session gets a monitor of the host's
# screen beside it and a 1600x720 one (no room) a private X server. Five sessions each.
# Usage: bench/host_pair_latency.sh <build dir> [extra ZorvHost arguments, e.g. --no-recording]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tests/support/run-in-loopback-netns.sh" sh "$top/tests/support/with-secret-service.sh" \
  sh -c 'tmp=$(mktemp -d)
    Xvfb -displayfd 5 -screen 0 2560x800x24 +extension RANDR -nolisten tcp -noreset 5>"$tmp/display" 2>/dev/null &
    xvfb=$!
    while [ ! -s "$tmp/display" ]; do sleep 0.05; done
    export DISPLAY=":$(cat "$tmp/display")"
    xrandr --setmonitor host 1280/338x800/211+0+0 screen >/dev/null
    "$0/bench/host_probe" pair 5 1280 "$@" 2>"$tmp/probe.log"; rc=$?
    [ $rc -eq 0 ] || tail -20 "$tmp/probe.log" >&2
    kill $xvfb; rm -rf "$tmp"; exit $rc' "$build" "$@"

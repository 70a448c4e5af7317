#!/bin/sh
# The host's latency probe at 1280x720 and 1920x1080: offer → first decoded frame, key-to-photon
# (median and 95th percentile), decoded frames per second, jitter buffer delay and host CPU, each
# size on an Xvfb of its own, in a loopback-only network namespace with a private keyring.
# Usage: bench/host_latency_probe.sh <build dir> [extra ZorvHost arguments, e.g. --no-recording]
# ZORV_PROBE_LOG=<path> keeps the host's log of each size as <path>.<size> (with ZORV_LOG_DEBUG=1,
# the host's startup timing lines). ZORV_PROBE_MODE="firstframe 20" measures 20 session starts
# instead (ZORV_PROBE_STEPS=1 adds each session's steps as the browser saw them: the first packet,
# the first frame put together, each key frame it asked for); ZORV_PROBE_SIZES="1920x1080" picks
# the sizes. Pin the whole run to some cores with taskset to measure the host on them (the browser
# and the X server share them).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
top=$(cd "$(dirname "$0")/.." && pwd)
for size in ${ZORV_PROBE_SIZES:-1280x720 1920x1080}; do
  echo "== $size"
  "$top/tests/support/run-in-loopback-netns.sh" sh "$top/tests/support/with-secret-service.sh" \
    sh -c 'tmp=$(mktemp -d)
      Xvfb -displayfd 5 -screen 0 "$0x24" +extension RANDR -nolisten tcp -noreset 5>"$tmp/display" 2>/dev/null &
      xvfb=$!
      while [ ! -s "$tmp/display" ]; do sleep 0.05; done
      DISPLAY=":$(cat "$tmp/display")" "$@" 2>"$tmp/probe.log"; rc=$?
      [ $rc -eq 0 ] || tail -20 "$tmp/probe.log" >&2
      [ -z "${ZORV_PROBE_LOG:-}" ] || cp "$tmp/probe.log" "$ZORV_PROBE_LOG.$0"
      kill $xvfb; rm -rf "$tmp"; exit $rc' "$size" "$build/bench/host_probe" ${ZORV_PROBE_MODE:-latency} "$@"
done

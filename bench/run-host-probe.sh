#!/bin/sh
# Runs a build's host_probe where the host's probes need it: in a loopback-only network namespace
# (the tray form's soak: one with an ordinary interface, on which the tray form gathers its ICE
# candidates), with a private keyring, on a private Xvfb; the probe's own log stays out of its
# report.
# Usage: bench/run-host-probe.sh <build dir> <host_probe arguments>
set -eu
build=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
network=run-in-loopback-netns.sh
[ "${1:-}" = traysoak ] && network=run-in-veth-netns.sh
exec "$top/tests/support/$network" sh "$top/tests/support/with-secret-service.sh" \
  sh "$top/tests/support/run-with-xvfb.sh" sh -c '"$@" 2>/dev/null' sh "$build/bench/host_probe" "$@"

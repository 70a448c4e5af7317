#!/bin/sh
# Bulk data from the host program to the browser against the browser's own ceiling (not a timed
# test; see bench/host_speed.cpp for the figures and their goals). Host, browser, dev backend and
# everything else of the run share the same cores (taskset on the launcher, inherited by every
# process and thread), in a loopback-only network namespace, with a private keyring and Xvfb.
#
#   CPUS=6,7 bench/host_speed.sh <build dir> [<other source tree> [<its build dir>]] [-- host_speed options]
#
# With another tree the run is made twice, one after the other on the same cores: first with this
# build's ZorvHost, then with the other build's ZorvHost (default: <tree>/build); the web client
# page is this tree's in both (the dev backend compiles it in). Each run prints its
# figures beside the anchor measured in the same run. host_speed options: --rounds N (3),
# --delay-ms ONE_WAY (25). The host's and the probe's logs go to $LOG (default /tmp/host-speed-<pid>.log).
set -eu
build=${1:?usage: host_speed.sh <build dir> [<other source tree> [<its build dir>]] [-- options]}
shift
other=
otherBuild=
if [ $# -gt 0 ] && [ "$1" != -- ]; then other=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then otherBuild=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = -- ] && shift
cpus=${CPUS:-6,7}
log=${LOG:-/tmp/host-speed-$$.log}
top=$(cd "$(dirname "$0")/.." && pwd)

measure() {
  echo "== $1 (cores $cpus, $(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg))"
  shift
  taskset -c "$cpus" timeout 1800 "$top/tests/support/run-in-loopback-netns.sh" \
    sh "$top/tests/support/with-secret-service.sh" sh "$top/tests/support/run-with-xvfb.sh" \
    sh -c '"$@" 2>>"$0"' "$log" "$build/bench/host_speed" "$@"
}

measure "this tree ($(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo ?))" "$@"
if [ -n "$other" ]; then
  otherBuild=${otherBuild:-$other/build}
  measure "$other ($(git -C "$other" rev-parse --short HEAD 2>/dev/null || echo ?) and its uncommitted changes; $(grep -s '^CMAKE_BUILD_TYPE' "$otherBuild/CMakeCache.txt" | cut -d= -f2) build)" \
    --host "$otherBuild/Zorv_Host/ZorvHost" "$@"
fi

#!/bin/sh
# Bulk data from the host program to the browser against the browser's own ceiling (not a timed
# test; see bench/host_speed.cpp for the figures and their goals). Host, browser, dev backend and
# everything else of the run share the same cores (taskset on the launcher, inherited by every
# process and thread), in a loopback-only network namespace, with a private keyring and Xvfb.
#
#   CPUS=6,7 bench/host_speed.sh <build dir> [<other source tree> [<its build dir>]] [-- host_speed options]
#
# With another tree the run is made twice, one after the other on the same cores: first with this
# build, then with the other build (default: <tree>/build): its ZorvHost, and its host_speed when
# it has one, so that the web client page (which the dev backend compiles in) is that tree's too;
# without one, this build's page measures the other host. Each run prints its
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
  program=$2
  shift 2
  taskset -c "$cpus" timeout 3600 "$top/tests/support/run-in-loopback-netns.sh" \
    sh "$top/tests/support/with-secret-service.sh" sh "$top/tests/support/run-with-xvfb.sh" \
    sh -c '"$@" 2>>"$0"' "$log" "$program" "$@"
}

measure "this tree ($(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo ?))" "$build/bench/host_speed" "$@"
if [ -n "$other" ]; then
  otherBuild=${otherBuild:-$other/build}
  program=$build/bench/host_speed
  [ -x "$otherBuild/bench/host_speed" ] && program=$otherBuild/bench/host_speed
  measure "$other ($(git -C "$other" rev-parse --short HEAD 2>/dev/null || echo ?) and its uncommitted changes; $(grep -s '^CMAKE_BUILD_TYPE' "$otherBuild/CMakeCache.txt" | cut -d= -f2) build)" \
    "$program" --host "$otherBuild/Zorv_Host/ZorvHost" "$@"
fi

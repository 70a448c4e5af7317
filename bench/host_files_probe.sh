#!/bin/sh
# The host's file services measured from the web client (not a timed test): 8 downloads of MB
# megabytes at once (200 unless given) and 64 of 1 MB, then listings of folders of 1000, 100,000 and
# 200,000 entries with a mouse move sent behind each, and the host's memory around them; on a
# private Xvfb, in a loopback-only network namespace with a private keyring.
# Usage: bench/host_files_probe.sh <build dir> [MB] [extra ZorvHost arguments, e.g. --no-recording]
set -eu
build=${1:-build}
mb=${2:-200}
[ $# -gt 1 ] && shift 2 || shift $#
exec sh "$(dirname "$0")/run-host-probe.sh" "$build" files "$mb" "$@"

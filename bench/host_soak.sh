#!/bin/sh
# The host's soak: N consecutive screen sessions (100 unless given) from the web client against
# ZorvHost --headless; prints the host's descriptors, threads, resident memory, Xvfb children and
# webrtcbin threads every ten sessions and their growth over the run. glibc gives each thread that
# allocates a heap arena of its own, and GStreamer's threads differ from session to session, so the
# resident memory of a Release build keeps climbing, ever more slowly; with MALLOC_ARENA_MAX=2 in
# the environment it levels out within a few dozen sessions.
# Usage: bench/host_soak.sh <build dir> [sessions] [extra ZorvHost arguments]
set -eu
build=${1:-build}
sessions=${2:-100}
[ $# -gt 1 ] && shift 2 || shift $#
exec sh "$(dirname "$0")/run-host-probe.sh" "$build" soak "$sessions" "$@"

#!/bin/sh
# The host's soak: N consecutive screen sessions (100 unless given) from the web client against
# ZorvHost --headless; prints the host's descriptors, threads, resident memory, Xvfb children and
# webrtcbin threads every ten sessions and their growth over the run, then the slope of resident
# memory once the host has warmed up (least squares over the sessions after the first quarter, at
# most 50): more than ZORV_SOAK_MAX_KIB_PER_SESSION (10 unless set) fails the run. The first
# sessions add a few MiB that stay (glibc's arenas, GStreamer's and the DTLS stack's tables made
# once); what a session leaves after that is what the slope shows. On main 290516f the run climbed
# about 70 KiB a session with or without MALLOC_ARENA_MAX=2, so arenas were not the cause: x265
# kept its SAO tables of every recording (SAO off, as its ultrafast preset has it), about 40 KiB.
# With SAO on (Release): 120 sessions -3 KiB a session; 250 sessions 20 KiB a session, from a
# 3 MiB step near session 150 that was partly given back (66 MiB, then 64 by session 240).
# ZORV_SOAK_FORM=tray soaks the tray form instead (signed in by the headless form first).
# Usage: bench/host_soak.sh <build dir> [sessions] [extra ZorvHost arguments]
set -eu
mode=soak
[ "${ZORV_SOAK_FORM:-headless}" = tray ] && mode=traysoak
build=${1:-build}
sessions=${2:-100}
[ $# -gt 1 ] && shift 2 || shift $#
exec sh "$(dirname "$0")/run-host-probe.sh" "$build" "$mode" "$sessions" "$@"

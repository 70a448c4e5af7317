#!/bin/sh
# The host's soak: N consecutive screen sessions (400 unless given) from the web client against
# ZorvHost --headless; prints the host's descriptors, threads, resident memory (and its private
# part), mappings, Xvfb children and webrtcbin threads every ten sessions and their growth over the
# run, then the slope of the private resident memory once the host has warmed up (least squares over
# the sessions after the first quarter, at most 50): more than ZORV_SOAK_MAX_KIB_PER_SESSION (16
# unless set) fails the run; a run with fewer than 200 sessions after the warm-up is not judged. The
# first sessions add a few MiB that stay (GStreamer's and the DTLS stack's tables made once, the
# allocator's arenas); after that private memory rises in steps of a few MiB to a level it holds,
# so a short run's slope is mostly where its steps fell. Measured (Release, 8 cores shared with
# other work): private memory after 50 / 100 / 200 / 400 sessions 16 / 18 / 18 / 17 MiB headless,
# 17 / 18 / 17 / 22 and 18 / 18 / 19 / 21 MiB in the tray form; 1000 tray-form sessions 4.5 KiB a
# session, 3 MiB over the run. What a session leaves on the heap (bench/host_heap_profile.sh) is
# about 1.5 KB, all of it in libraries: x265 keeps 1,168 bytes of every encoder it opens (one a
# recording), GnuTLS some 380 bytes of every thread that asks it for random numbers (one of libnice's
# a session). On main 290516f the run climbed about 70 KiB a session: x265 kept its SAO tables of
# every recording (SAO off, as its ultrafast preset has it), about 40 KiB.
# It also counts the sessions that showed no picture and the host's requests to the backend that
# waited out a whole time limit (the API client's "failed (timedOut)" lines in the host's log), and
# fails when either is above 0: 0 and 0 over 250 and 700 sessions (Release, --no-recording, about
# 1.3 s a session).
# ZORV_SOAK_DOWNLOAD_MB=M: each session also starts a download of an M MB file and ends during it.
# ZORV_SOAK_FORM=tray soaks the tray form instead (signed in by the headless form first).
# Usage: bench/host_soak.sh <build dir> [sessions] [extra ZorvHost arguments]
set -eu
mode=soak
[ "${ZORV_SOAK_FORM:-headless}" = tray ] && mode=traysoak
build=${1:-build}
sessions=${2:-400}
[ $# -gt 1 ] && shift 2 || shift $#
exec sh "$(dirname "$0")/run-host-probe.sh" "$build" "$mode" "$sessions" "$@"

#!/bin/sh
# Runs the end-to-end case that ends sessions in the middle of large reads and fetches on the
# 8 Mbit/s path (HostTeardownEndToEnd.SessionsEndedInTheMiddleOfLargeReadsAndFetchesEachEndPromptly)
# N times (200 unless given) through ctest, which brings its network namespace, X server and
# keyring, and counts the runs whose host aborted (a heap check of glibc's, or a fatal signal), the
# other failures and the passes. Each run's output is kept in the log folder; the last line is the
# count. Run it in a Release build (scripts/build.sh ZorvHost zorv_host_teardown_e2e_tests), with
# other cores busy to find faults that only a loaded machine shows. Not a test: it takes about a
# minute a run. Each run has a network namespace, X server and keyring of its own, so several loops
# may run side by side (each with its own log folder) to use more of the time.
# Usage: bench/teardown_loop.sh <build dir> [runs] [log folder]
set -u
build=${1:?usage: bench/teardown_loop.sh <build dir> [runs] [log folder]}
runs=${2:-200}
logs=${3:-$(mktemp -d /tmp/teardown-loop.XXXXXX)}
mkdir -p "$logs"
case_name=HostTeardownEndToEnd.SessionsEndedInTheMiddleOfLargeReadsAndFetchesEachEndPromptly
# What a host that aborted leaves in its transcript: glibc's own words for a broken heap, or the
# host's end by a signal.
aborted='malloc(): |free(): |double free|corrupted|munmap_chunk|Aborted|Segmentation fault|core dumped|terminated by signal'
passed=0 aborts=0 failed=0
i=1
while [ "$i" -le "$runs" ]; do
  log=$logs/run-$i.log
  GTEST_FILTER=$case_name ctest --test-dir "$build" -R '^zorv_host_teardown_e2e_tests$' -V \
    >"$log" 2>&1
  status=$?
  if grep -Eq "$aborted" "$log"; then
    aborts=$((aborts + 1))
    echo "run $i: the host aborted ($log)"
  elif [ "$status" -ne 0 ] || ! grep -q 'PASSED  ] 1 test' "$log" || grep -q 'SKIPPED' "$log"; then
    failed=$((failed + 1))
    echo "run $i: failed ($log)"
  else
    passed=$((passed + 1))
  fi
  i=$((i + 1))
done
echo "teardown loop: $runs runs, $aborts aborted, $failed failed otherwise, $passed passed (logs in $logs)"
[ "$aborts" -eq 0 ] && [ "$failed" -eq 0 ]

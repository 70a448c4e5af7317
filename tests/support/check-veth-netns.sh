#!/bin/sh
# Checks run-in-veth-netns.sh's name server: a lookup of a ".local" name there fails after the
# resolver's whole time-out (5 s), not sooner (a query refused or unreachable fails within moments);
# localhost is answered at once from /etc/hosts; and the silent name server ends with the run.
# Skips (77) where the wrapper cannot make its namespace.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sh "$here/run-in-veth-netns.sh" sh -c '
  scratch=$1
  [ -n "${ZORV_TEST_NETNS:-}" ] || exit 77
  # The listener is the only other child of this shell: it has none yet.
  for stat in /proc/[0-9]*/stat; do
    { read -r pid rest <"$stat"; } 2>/dev/null || continue
    set -- $rest
    [ "$3" = "$$" ] && echo "$pid" >>"$scratch/listener"
  done
  millis() { echo $(($(date +%s%N) / 1000000)); }
  start=$(millis)
  getent ahosts zorv-check.local >/dev/null
  echo "$? $(($(millis) - start))" >"$scratch/local"
  start=$(millis)
  getent ahosts localhost >/dev/null
  echo "$? $(($(millis) - start))" >"$scratch/localhost"
' sh "$scratch"
status=$?
[ "$status" = 77 ] && { echo "check-veth-netns: SKIPPED: no network namespace with a veth pair here" >&2; exit 77; }
[ "$status" = 0 ] || { echo "check-veth-netns: the run failed ($status)" >&2; exit 1; }
failed=0
read -r rc ms <"$scratch/local"
if [ "$rc" = 0 ] || [ "$ms" -lt 4900 ]; then
  echo "check-veth-netns: zorv-check.local: status $rc after $ms ms (want a failure after the 5-s time-out)" >&2
  failed=1
fi
read -r rc ms <"$scratch/localhost"
if [ "$rc" != 0 ] || [ "$ms" -ge 1000 ]; then
  echo "check-veth-netns: localhost: status $rc after $ms ms (want an answer at once)" >&2
  failed=1
fi
listeners=$(cat "$scratch/listener" 2>/dev/null | wc -l)
if [ "$listeners" != 1 ]; then
  echo "check-veth-netns: $listeners silent name servers beside the command (want 1)" >&2
  failed=1
else
  listener=$(cat "$scratch/listener")
  # The kernel ends it as the command ends; a moment for that.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$listener" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$listener" 2>/dev/null; then
    echo "check-veth-netns: the silent name server ($listener) outlived the run" >&2
    failed=1
  fi
fi
[ "$failed" = 0 ] && echo "check-veth-netns: ok"
exit $failed

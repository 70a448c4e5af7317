#!/bin/sh
# Runs a command in a fresh network namespace that has only loopback, so that a browser peer can
# find no other interface to prefer. Needs root and a kernel or container that allows new network
# namespaces (CI runs as root); otherwise runs the command as it is and says so. The namespace is
# named in ZORV_TEST_NETNS, so that a test knows it may change the network there.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && ZORV_TEST_NETNS=$(readlink /proc/self/ns/net) &&
    export ZORV_TEST_NETNS && exec "$@"' sh "$@"
fi
echo "run-in-loopback-netns: no private network namespace here (not root, no unshare/ip, or not permitted): running as is" >&2
exec "$@"

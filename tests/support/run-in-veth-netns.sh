#!/bin/sh
# Runs a command in a fresh network namespace shaped like a user's machine: loopback, and an
# ordinary interface with a default route, so that ICE gathers on a real interface. The interface is
# one end of a veth pair whose other end is in the same namespace (v0 10.213.7.1/24, v1
# 10.213.7.2/24, the default route via v1), so nothing reaches beyond the namespace. The name
# server (10.213.8.53 on lo, in a resolv.conf of the namespace's own: a 5-s time-out, one attempt)
# takes queries and never answers (silent-name-server.py, which ends with the command): a name
# lookup (a browser's ".local" names) fails only after the resolver's whole time-out, as on a
# network whose resolver knows nothing of such names, whatever this machine's own resolver does.
# Names in /etc/hosts (localhost) and addresses are answered at once as before. Needs root, python3
# and a kernel or container that allows new network and mount namespaces and veth pairs (CI runs
# as root); otherwise runs the command as it is and says so. The namespace is named in
# ZORV_TEST_NETNS, so that a test knows it may change the network there.

# The system's python3 where there is one: a version manager's shim in PATH takes a second to start.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
if [ "$(id -u)" = 0 ] && [ -n "$python" ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -n -m sh -c 'ip link add v0 type veth peer name v1' 2>/dev/null; then
  exec unshare -n -m sh -c '
    support=$1 python=$2
    shift 2
    ip link set lo up &&
    ip addr add 10.213.8.53/32 dev lo &&
    ip link add v0 type veth peer name v1 &&
    ip addr add 10.213.7.1/24 dev v0 &&
    ip addr add 10.213.7.2/24 dev v1 &&
    ip link set v0 up && ip link set v1 up &&
    ip route add default via 10.213.7.2 dev v0 || {
      echo "run-in-veth-netns: the veth pair could not be set up" >&2
      exit 1
    }
    # The mount is private to this namespace; the file goes once it is mounted.
    resolver=$(mktemp) &&
      printf "nameserver 10.213.8.53\noptions timeout:5 attempts:1\n" >"$resolver" &&
      mount --bind "$resolver" /etc/resolv.conf || {
      echo "run-in-veth-netns: the silent name server could not be put in place" >&2
      exit 1
    }
    rm -f "$resolver"
    ZORV_TEST_NETNS=$(readlink /proc/self/ns/net) && export ZORV_TEST_NETNS
    exec "$python" "$support/silent-name-server.py" 10.213.8.53 "$@"' sh "$(cd "$(dirname "$0")" && pwd)" "$python" "$@"
fi
echo "run-in-veth-netns: no private network namespace with a veth pair here (not root, no unshare/ip/python3, or not permitted): running as is" >&2
exec "$@"

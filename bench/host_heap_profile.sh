#!/bin/sh
# What each session leaves on the host's heap: two soaks of the host (FEWER and MORE sessions) under
# heaptrack's preload, and the heap blocks never freed by the host's exit, by call stack, in the
# second run less the first, per session. What the host allocates once (GStreamer's registry, the
# DTLS stack's tables, the allocator's per-thread caches) comes out near zero or changes sign between
# runs; what grows with the count of sessions is what a host running for weeks accumulates.
# FORM is "headless" (the default) or "tray".
# Needs heaptrack (Debian's heaptrack package), zstd, python3 and a C compiler.
# The host is run with one NSS context held for its life (a small preload built here): libsrtp
# otherwise shuts NSS down at every session's end and unloads its token module, and that dlclose,
# under heaptrack's preload, deadlocks the two locks they share.
# Usage: bench/host_heap_profile.sh <build dir> [FEWER] [MORE] [FORM]
set -eu
build=$(cd "${1:-build}" && pwd)
fewer=${2:-20}
more=${3:-80}
form=${4:-headless}
mode=soak
[ "$form" = tray ] && mode=traysoak
top=$(cd "$(dirname "$0")/.." && pwd)
for tool in heaptrack_print zstd python3 cc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "host_heap_profile: $tool is not installed" >&2; exit 2; }
done
interpret=/usr/lib/heaptrack/libexec/heaptrack_interpret
preload=/usr/lib/heaptrack/libheaptrack_preload.so
[ -x "$interpret" ] && [ -f "$preload" ] || { echo "host_heap_profile: heaptrack's libexec not found" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/keepnss.c" <<'EOF'
#include <dlfcn.h>
typedef void* (*InitContext)(const char*, const char*, const char*, const char*, void*, unsigned);
__attribute__((constructor)) static void keepNss(void) {
    void* nss = dlopen("libnss3.so", RTLD_NOW | RTLD_GLOBAL);
    InitContext init = nss ? (InitContext)dlsym(nss, "NSS_InitContext") : 0;
    /* read-only, no certificate or module database, no root certificates: what libsrtp asks for */
    if (init) init("", "", "", "", 0, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20);
}
EOF
cc -O1 -shared -fPIC -o "$work/keepnss.so" "$work/keepnss.c" -ldl

for n in "$fewer" "$more"; do
  mkfifo "$work/pipe$n"
  "$interpret" <"$work/pipe$n" | zstd -q >"$work/heap$n.zst" &
  echo "host_heap_profile: $n sessions ($form) under heaptrack" >&2
  ZORV_PROBE_PATIENCE=10 \
  ZORV_PROBE_HOST_ENV="LD_PRELOAD=$work/keepnss.so:$preload DUMP_HEAPTRACK_OUTPUT=$work/pipe$n" \
  ZORV_SOAK_MAX_KIB_PER_SESSION=1000000 \
    sh "$top/bench/run-host-probe.sh" "$build" "$mode" "$n" >"$work/probe$n.txt" ||
    { cat "$work/probe$n.txt"; echo "host_heap_profile: the soak of $n sessions failed" >&2; exit 1; }
  wait
  heaptrack_print -f "$work/heap$n.zst" --print-leaks 0 --print-peaks 0 --print-allocators 0 \
    --print-temporary 0 --print-flamegraph "$work/leaked$n.txt" --flamegraph-cost-type leaked |
    grep -E "peak heap memory|total memory leaked"
done

python3 - "$work/leaked$fewer.txt" "$work/leaked$more.txt" "$((more - fewer))" <<'EOF'
import collections, re, sys

def leaked(path):
    # One line a stack, outermost frame first, the bytes last; addresses differ from run to run.
    bytes_by_stack = collections.Counter()
    for line in open(path):
        stack, _, cost = line.rstrip("\n").rpartition(" ")
        frames = [f for f in re.sub(r"0x[0-9a-f]+", "?", stack).split(";") if f and f != "?"]
        bytes_by_stack[" <- ".join(reversed(frames))] += int(cost)
    return bytes_by_stack

fewer, more, sessions = leaked(sys.argv[1]), leaked(sys.argv[2]), int(sys.argv[3])
growth = sorted(((more[k] - fewer.get(k, 0), k) for k in set(fewer) | set(more)), reverse=True)
print(f"left on the heap per session: {sum(g for g, _ in growth) / sessions:.0f} bytes in all")
for g, stack in growth[:10]:
    if g <= 0:
        break
    print(f"{g / sessions:8.0f} bytes a session  {stack[:400]}")
EOF

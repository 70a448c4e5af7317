# How many compilers a build starts at once: as many as the cores this shell may use, but never
# more than the memory available now holds. Sourced by build.sh and run.sh; JOBS, when set, is
# taken as it is.
#
# What one compiler may need, measured on the largest files (Beast's WebSocket over TLS, the message
# unions, the batched sources): up to 2.3 GiB in a plain build, up to 3.6 GiB in a sanitizer build;
# 0.3 GiB more each leaves room for the linker and the rest. Four plain compilers at once held 10 GB.
#
# zorv_compilers [sanitizer]: sets
#   compilers            the compilers to start
#   compiler_mb          the memory each may need (MiB)
#   available_mb         the memory available now (MemAvailable, MiB)
#   cores                the cores this shell may use (its CPU affinity)
#   free_cores           of those, the ones the machine's load leaves free (at least 1): the load is
#                        spread over every online core, so only what exceeds the cores outside this
#                        shell's reach counts against its own
zorv_compilers() {
  compiler_mb=2600
  [ "${1:-}" = sanitizer ] && compiler_mb=3900
  available_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo 2>/dev/null)
  available_mb=${available_mb:-0}
  cores=$(nproc 2>/dev/null || echo 1)
  local online load
  online=$(nproc --all 2>/dev/null || echo "$cores")
  (( online < cores )) && online=$cores
  load=$(cut -d ' ' -f 1 /proc/loadavg 2>/dev/null)
  free_cores=$(awk -v cores="$cores" -v online="$online" -v load="${load:-0}" 'BEGIN {
    free = online - load; if (free > cores) free = cores; free = int(free); if (free < 1) free = 1; print free }')
  if [ -n "${JOBS:-}" ]; then
    compilers=$JOBS
  else
    compilers=$(( available_mb / compiler_mb ))
    (( compilers > cores )) && compilers=$cores
    (( compilers < 1 )) && compilers=1
  fi
  return 0
}

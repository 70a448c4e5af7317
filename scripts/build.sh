#!/usr/bin/env bash
# Configures and builds everything into build/ (BUILD_DIR to change it), or only the targets named.
# Usage: bash scripts/build.sh [target...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# ZORV_BENCHMARKS and ZORV_UI_GALLERY (ON unless set): the programs that no test runs.
cmake -S "$top" -B "$build" "${generator[@]}" \
  -DZORV_ASAN="${ZORV_ASAN:-OFF}" -DZORV_WERROR="${ZORV_WERROR:-OFF}" \
  -DZORV_BENCHMARKS="${ZORV_BENCHMARKS:-ON}" -DZORV_UI_GALLERY="${ZORV_UI_GALLERY:-ON}" >/dev/null
# Sanitizer builds of the heaviest files (Beast's WebSocket over TLS, the message unions) take about
# 2 GB per compiler (3 GB with ZORV_FULL_DEBUG_INFO=ON): never run more compilers than the memory
# holds, whatever the core count; 2.6 GB a job leaves room for the linker and the rest.
if [ -z "${JOBS:-}" ]; then
  mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  JOBS=$(( mem_kb / 2600000 ))
  [ "$JOBS" -lt 1 ] && JOBS=1
  [ "$JOBS" -gt "$(nproc)" ] && JOBS=$(nproc)
fi
cmake --build "$build" -j "$JOBS" ${1:+--target "$@"}

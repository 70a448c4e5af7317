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
# Never more compilers than the memory holds, whatever the core count (scripts/compilers.sh).
. "$top/scripts/compilers.sh"
zorv_compilers "$([ "${ZORV_ASAN:-OFF}" = ON ] && echo sanitizer)"
cmake --build "$build" -j "$compilers" ${1:+--target "$@"}

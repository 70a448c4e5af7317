#!/usr/bin/env bash
# Configures and builds everything into build/ (BUILD_DIR to change it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" \
  -DZORV_ASAN="${ZORV_ASAN:-OFF}" -DZORV_WERROR="${ZORV_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

#!/usr/bin/env bash
# Configures, builds and runs every test. Usage: bash scripts/test.sh [ctest args...]
# Environment: BUILD_DIR (default build), ZORV_ASAN=ON|OFF, ZORV_WERROR=ON|OFF, JOBS.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" \
  -DZORV_ASAN="${ZORV_ASAN:-OFF}" -DZORV_WERROR="${ZORV_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"

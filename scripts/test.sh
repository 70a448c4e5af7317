#!/usr/bin/env bash
# Configures, builds and runs every test. Usage: bash scripts/test.sh [ctest args...]
# Environment: BUILD_DIR (default build), ZORV_ASAN=ON|OFF, ZORV_WERROR=ON|OFF, JOBS,
# ZORV_BENCHMARKS=ON|OFF, ZORV_UI_GALLERY=ON|OFF (scripts/build.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}
BUILD_DIR="$build" bash "$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"

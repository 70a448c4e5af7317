#!/usr/bin/env bash
# The check made before landing: the end-to-end programs (CTest label "end-to-end") in the build
# that scripts/run.sh gives a user (build/, no sanitizers). CI builds and runs only the sanitizer
# build, whose timing differs: a fault that shows only at full speed is caught here. Builds the
# host, the dev backend and those programs, and runs them through CTest, which applies each one's
# wrapper (network namespace, Xvfb, Secret Service).
#
# Usage: bash scripts/check-release.sh [-n COUNT] [ctest arguments...]
#   -n COUNT  runs each program up to COUNT times, stopping at its first failure (1 unless given):
#             a program that fails now and then shows itself
#   the rest go to CTest (-R soak, -V, ...)
# Environment: BUILD_DIR (build/), JOBS (scripts/build.sh); everything else reaches the tests.
# The long forms that CI runs smaller are run whole here unless the caller says otherwise: 50 short
# sessions at every moment of ICE, and every cut point of a killed run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

repeat=1
if [ "${1:-}" = -n ]; then
  if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "check-release: -n needs a count of 1 or more" >&2
    exit 2
  fi
  repeat=$2
  shift 2
fi

# The sanitizers off whatever the caller's environment says: this is the user's build.
export BUILD_DIR=$build ZORV_ASAN=OFF
export ZORV_E2E_SESSIONS_PER_MOMENT=${ZORV_E2E_SESSIONS_PER_MOMENT:-10} ZORV_RUN_SCRIPT_ALL_CUTS=${ZORV_RUN_SCRIPT_ALL_CUTS:-1}
bash "$top/scripts/build.sh" ZorvHost zorv-devbackend
mapfile -t programs < <(ctest --test-dir "$build" -N -L '^end-to-end$' | sed -n 's/^ *Test *#[0-9]*: //p')
if [ ${#programs[@]} -eq 0 ]; then
  echo "check-release: $build lists no end-to-end programs" >&2
  exit 1
fi
bash "$top/scripts/build.sh" "${programs[@]}"

echo "== ${programs[*]}: each up to $repeat time(s), until it fails"
ctest --test-dir "$build" -L '^end-to-end$' --output-on-failure --repeat "until-fail:$repeat" "$@"

#!/bin/sh
# A UI test program that flips the desktop's animation switch leaves the settings of the user who
# runs it as they were, also when it runs outside CTest: here a GSettings key file in a folder of
# this script's own stands for the user's settings, and must not be written.
# The check means something only when the test that flips the switch ran and passed: a program
# whose filter matched no test fails here, and one that skipped it (no GNOME desktop schemas) is
# reported as skipped (exit status 77, the test's SKIP_RETURN_CODE).
# usage: desktop_settings_untouched.sh <ui test program>
set -eu
program=$1
test_name=Motion.DesktopSwitchTurnsAnimationsOff
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$home" QT_QPA_PLATFORM=offscreen \
    "$program" --gtest_filter="$test_name" >"$home/run.log" 2>&1 || {
    cat "$home/run.log"
    exit 1
}
if grep -q "^\[  SKIPPED \] $test_name" "$home/run.log"; then
    cat "$home/run.log"
    echo "skipped: $test_name did not run here, so nothing was checked"
    exit 77
fi
if ! grep -q "^\[       OK \] $test_name" "$home/run.log"; then
    cat "$home/run.log"
    echo "$test_name did not run: the check would have checked nothing"
    exit 1
fi
written="$home/glib-2.0/settings/keyfile"
if [ -e "$written" ]; then
    echo "the test program wrote the user's desktop settings ($written):"
    cat "$written"
    exit 1
fi
echo "the user's desktop settings were left alone"

#!/bin/sh
# A UI test program that flips the desktop's animation switch leaves the settings of the user who
# runs it as they were, also when it runs outside CTest: here a GSettings key file in a folder of
# this script's own stands for the user's settings, and must not be written.
# usage: desktop_settings_untouched.sh <ui test program>
set -eu
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$home" QT_QPA_PLATFORM=offscreen \
    "$program" --gtest_filter='Motion.DesktopSwitchTurnsAnimationsOff' >"$home/run.log" 2>&1 || {
    cat "$home/run.log"
    exit 1
}
written="$home/glib-2.0/settings/keyfile"
if [ -e "$written" ]; then
    echo "the test program wrote the user's desktop settings ($written):"
    cat "$written"
    exit 1
fi
echo "the user's desktop settings were left alone"

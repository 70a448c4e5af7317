#!/bin/sh
# desktop_settings_untouched.sh against stand-in test programs: it passes only when the test it
# names ran and left the settings file alone, reports a skipped test as skipped (77), and fails
# when the filter matched nothing, the test failed or the settings file was written.
# usage: desktop_settings_check_cases.sh <desktop_settings_untouched.sh>
set -u
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=Motion.DesktopSwitchTurnsAnimationsOff
failures=0
# case: what the stand-in prints, what it does to the settings, its exit status; expected status
run_case() {
    label=$1 output=$2 writes=$3 status=$4 expected=$5
    program="$dir/program"
    {
        echo '#!/bin/sh'
        printf 'printf "%%s\\n" "%s"\n' "$output"
        [ "$writes" = yes ] && echo 'mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" && echo x >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"'
        echo "exit $status"
    } >"$program"
    chmod +x "$program"
    sh "$check" "$program" >"$dir/log" 2>&1
    got=$?
    if [ "$got" != "$expected" ]; then
        echo "FAILED: $label: exit status $got, expected $expected"
        sed 's/^/    /' "$dir/log"
        failures=$((failures + 1))
    else
        echo "ok: $label"
    fi
}
run_case "the test ran and wrote nothing" "[       OK ] $name (3 ms)" no 0 0
run_case "the filter matched no test" "[==========] 0 tests from 0 test suites ran. (0 ms total)" no 0 1
run_case "the test was skipped" "[  SKIPPED ] $name (0 ms)" no 0 77
run_case "the test failed" "[  FAILED  ] $name (3 ms)" no 1 1
run_case "the test wrote the user's settings" "[       OK ] $name (3 ms)" yes 0 1
[ "$failures" = 0 ]

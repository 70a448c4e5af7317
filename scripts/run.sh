#!/usr/bin/env bash
# Builds the host and the dev backend, starts the dev backend (its SQLite file under the data
# home), puts the host on an X display (a private Xvfb with a terminal and a clock when none is
# given), signs the host in by e-mailed code and prints the web client's address and the code to
# sign in with. Ctrl-C, or closing the terminal, stops everything it started, in order (a kill the
# script cannot catch, too: a keeper process then does the clean-up); when the script and its
# keeper are both gone, however they ended, whatever they had not stopped yet ends with them. It
# exits with an error when the host crashed or failed.
#
# Settings (environment): BUILD_DIR (build/), ZORV_RUN_BUILD (yes; "no" runs the programs already
# in BUILD_DIR), ZORV_RUN_EMAIL (me@example.com), ZORV_RUN_PORT (8787), ZORV_RUN_SIZE (1280x720,
# the Xvfb screen), DISPLAY (use this X display instead of a new Xvfb), JOBS (compilers at once;
# unset: as many as the cores, no more than the memory holds). Arguments go to ZorvHost --headless (--no-recording, --ice-local-address 127.0.0.1).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build=${BUILD_DIR:-$top/build}
email=${ZORV_RUN_EMAIL:-me@example.com}
port=${ZORV_RUN_PORT:-8787}
size=${ZORV_RUN_SIZE:-1280x720}
data=${XDG_DATA_HOME:-$HOME/.local/share}/Zorv/run

# What this script prints goes to a terminal that may be gone (closed, or its tmux session killed):
# a failed write must never end the script, least of all its clean-up.
say() { printf '%s\n' "$*" 2>/dev/null; }
die() { printf 'run.sh: %s\n' "$*" >&2 2>/dev/null; exit 1; }

# Whether a program still runs: an ended one that is not reaped yet (a zombie) does not. Read from
# /proc, since the shell reaps its children only as it hears of their end, which a caller that
# blocks SIGCHLD keeps from it.
running() {
  local stat
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The programs this run started (pids, names), in the order they started.
names=()
pids=()

# Stops them, the host first, so that it ends its session (its endSession reaches the browser) and
# signs off while the backend still answers and its X display still exists; the X server last. Each
# gets SIGTERM and some seconds to end in order, then SIGKILL.
stop_programs() {
  local i pid tries
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    pid=${pids[$i]}
    # A test's way to cut the clean-up short at a point of its choosing: it stops here and waits
    # for the end it is given.
    if [ "${ZORV_RUN_PAUSE_BEFORE:-}" = "${names[$i]}" ]; then
      say "== paused before stopping ${names[$i]}"
      kill -STOP $$
    fi
    kill -TERM "$pid" 2>/dev/null || continue
    for (( tries=0; tries<150; tries++ )); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      say "   ${names[$i]} did not stop within 15 s: killed"
      kill -KILL "$pid" 2>/dev/null
    fi
  done
}

# The keeper: the same clean-up for a run that was killed outright (SIGKILL, which no trap sees: a
# terminal program such as script(1) sends it when the run does not end at once on its SIGTERM). It
# runs in a session of its own, reads the end of a pipe only the run writes to, and when that ends,
# however the run ended, stops what the run's list still names (a run that cleaned up empties it).
keeper_list=$data/run.programs
if [ -n "${ZORV_RUN_KEEPER:-}" ]; then
  trap '' INT HUP PIPE QUIT
  cat >/dev/null
  while read -r pid name; do
    pids+=("$pid")
    names+=("$name")
  done <"$keeper_list" 2>/dev/null
  stop_programs
  exit 0
fi

# What the host prints on its standard error goes to host.log, and its errors alone (the logger's
# error and fault lines) to host-errors.log, so that a look there finds what went wrong and nothing
# else. The filter ends with the host's output.
host_error_filter() {
  env --default-signal=INT,QUIT tee -a "$data/host.log" |
    env --default-signal=INT,QUIT grep --line-buffered -E '^\[[^]]*\] (error|fault): ' >"$data/host-errors.log"
}

# The holder: every program of the run is its grandchild, so that none outlives the run. It reads
# requests on its standard input ("NAME<tab>COMMAND", see launch below) and starts a watcher for
# each (this script again), tied to it: the watcher gets SIGKILL as the holder ends (setpriv
# --pdeathsig), whatever ended it. The watcher starts the command as its own child, tied to it the
# same way, answers "started PID" on the holder's standard output, and "ended NAME STATUS" when the
# program has ended. Only the script and the keeper hold the holder's input open: when both are
# gone, however they ended, it reads the input's end and kills its process group, where every
# watcher and program is (what they started too, but for what made a session or group of its own).
# Each program stays where it was started: the session bus and the keyring do not fork themselves
# away (--nofork, --foreground). What a program starts is its own to end: the host ends its
# private X servers with itself, the terminal's shell ends as the terminal goes.
# SIGINT and SIGQUIT: bash starts a script's background jobs and its coprocess with both ignored,
# and a shell cannot undo a signal ignored at its own start, so the holder and its watchers keep
# them ignored (which suits them: only SIGKILL is to end the holder). Each program gets their
# default handling back where it starts (env --default-signal in launch), as from a terminal.
# (Not a PID namespace of the run's own: the host names processes by pid to logind and in its
# private X servers' environment, and a pid seen from the other side of the namespace is another
# process.)
if [ -n "${ZORV_RUN_HOLDER:-}" ]; then
  unset ZORV_RUN_HOLDER
  # Handled rather than ignored (SIGTERM and SIGHUP; SIGINT and SIGQUIT came ignored, see above),
  # so that what starts from here gets their default handling back: only SIGKILL ends the holder.
  trap : INT TERM HUP QUIT
  while IFS= read -r request; do
    ZORV_RUN_WATCH=$request setpriv --pdeathsig KILL bash "$top/scripts/run.sh" </dev/null &
  done
  kill -KILL 0
  exit 0
fi
if [ -n "${ZORV_RUN_WATCH:-}" ]; then
  request=$ZORV_RUN_WATCH
  unset ZORV_RUN_WATCH
  # A signal meant for the script (pkill -f scripts/run.sh sends it to every process of the run) must
  # not end the watcher, whose program would die with it at once: the script stops the programs in
  # order. Handled rather than ignored, so that the program gets the default handling of SIGTERM
  # and SIGHUP back (of SIGINT and SIGQUIT, which came ignored, through launch's env). A handled
  # signal cuts a wait short with its own status: the program is waited for while it runs, and its
  # status read once it has ended (bash keeps it for a later wait).
  trap : INT TERM HUP QUIT
  ( eval "${request#*$'\t'}" ) &
  program=$!
  printf 'started %s\n' "$program"
  while kill -0 "$program" 2>/dev/null; do
    wait "$program"
  done
  wait "$program"
  printf 'ended %s %s\n' "${request%%$'\t'*}" "$?"
  exit 0
fi

dbus_private=""
[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && dbus_private=yes
for tool in flock setsid setpriv curl ${dbus_private:+dbus-daemon gnome-keyring-daemon gdbus}; do
  command -v "$tool" >/dev/null || die "$tool is not installed: run scripts/install-deps.sh"
done
[ -z "${DISPLAY:-}" ] && { command -v Xvfb >/dev/null || die "Xvfb is not installed: run scripts/install-deps.sh"; }

# One run at a time: a second one would share the first's sign-in, device and logs, and the two
# hosts would keep knocking each other off signaling. The lock is held on descriptor 9 for as long
# as this script runs; no program it starts inherits it.
mkdir -p -m 0700 "$data" || die "cannot make the data folder $data"
exec 9>>"$data/run.lock" || die "cannot open $data/run.lock"
flock -n 9 || die "another run.sh is running with the data folder $data: stop it first (Ctrl-C in its terminal)"
: >"$keeper_list"
# The holder (above), in a session of its own, without the lock. Its input is a coprocess pipe,
# which no command this script runs inherits (close-on-exec, as is any copy the shell makes of it):
# only the keeper gets one, opened anew as descriptor 7.
coproc holder { ZORV_RUN_HOLDER=yes exec setsid bash "$top/scripts/run.sh" 2>/dev/null 9>&-; }
# What it says, for subshells of this script too (the coprocess's own descriptors are closed there).
exec 6<&"${holder[0]}"
exec 7<>"/proc/self/fd/${holder[1]}"
exec 8> >(ZORV_RUN_KEEPER=yes exec setsid bash "$top/scripts/run.sh" >/dev/null 2>&1 9>&-)
exec 7>&-
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  die "something already answers on 127.0.0.1:$port: stop it, or set ZORV_RUN_PORT to a free port"
fi

# build_progress LOG: what the build says goes to LOG; its progress, as ninja ("[done/total]") or
# make ("[ 42%]") counts it, is shown with the time so far while it goes, also through a step that
# takes minutes: on a terminal as one line rewritten every second, elsewhere as a line every 30 s,
# and once more at the end. A first build takes many minutes and would otherwise look hung.
build_progress() {
  local line="" pending="" step="" started=$SECONDS said=$SECONDS terminal="" shown="" status
  [ -t 1 ] && terminal=yes
  build_progress_line() {
    local text
    printf -v text '%s after %d min %02d s' "${step:-[starting]}" $(( (SECONDS - started) / 60 )) \
      $(( (SECONDS - started) % 60 ))
    if [ -n "$terminal" ]; then printf '\r   %-40s' "$text" 2>/dev/null; else say "   $text"; fi
    shown=yes
  }
  build_progress_tick() {
    if [ -n "$terminal" ]; then
      build_progress_line
    elif (( SECONDS - said >= 30 )); then
      build_progress_line
      said=$SECONDS
    fi
  }
  while :; do
    if IFS= read -r -t 1 line; then
      line=$pending$line
      pending=""
    else
      status=$?
      if (( status > 128 )); then
        # A second without a whole line (a part of one is kept for the rest).
        pending+=$line
        build_progress_tick
        continue
      fi
      line=$pending$line
      [ -n "$line" ] && printf '%s\n' "$line" >>"$1"
      break
    fi
    printf '%s\n' "$line" >>"$1"
    case $line in
      \[*/*\]\ * | \[*%\]\ *) step=${line%%]*}] ;;
      *) continue ;;
    esac
    build_progress_tick
  done
  # Where nothing was to be done, nothing is said.
  [ -n "$step" ] && build_progress_line
  [ -n "$terminal" ] && [ -n "$shown" ] && printf '\n' 2>/dev/null
  return 0
}

if [ "${ZORV_RUN_BUILD:-yes}" != no ]; then
  # As many compilers as the cores, but no more than the memory available holds (a sanitizer build
  # in BUILD_DIR needs more a compiler).
  . "$top/scripts/compilers.sh"
  sanitizer=""
  grep -q '^ZORV_ASAN:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null && sanitizer=sanitizer
  zorv_compilers $sanitizer
  first=""
  if [ ! -f "$build/CMakeCache.txt" ]; then
    # What a first build may take here: 35 to 45 min of compiler time (two idle cores: 33 min;
    # four cores shared with other work: 43 min), spread over the compilers it starts, as far as
    # the machine's load leaves cores free for them.
    working=$compilers
    (( working > free_cores )) && working=$free_cores
    plural=""
    (( compilers > 1 )) && plural=s
    needs=$(awk -v mb="$compiler_mb" 'BEGIN { printf "%.1f GiB", mb / 1024 }')
    available=$(awk -v mb="$available_mb" 'BEGIN { printf "%.1f GiB", mb / 1024 }')
    first=" (a first build takes a while: 35 to 45 min of compiler time; here $compilers compiler$plural at once, each needing up to $needs of the $available available, on $free_cores of $cores cores free: about $(( (35 + working - 1) / working )) to $(( (45 + working - 1) / working )) min, longer if the machine gets busier)"
  fi
  say "== building ZorvHost and zorv-devbackend into $build$first"
  generator=()
  command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
  cmake -S "$top" -B "$build" "${generator[@]}" >/dev/null || die "cmake could not configure $build"
  build_log=$data/build.log
  : >"$build_log"
  if ! cmake --build "$build" --target ZorvHost zorv-devbackend -j "$compilers" 2>&1 |
       build_progress "$build_log"; then
    # What went wrong: the compiler's words, without the progress lines around them.
    grep -v -E '^\[([0-9]+/[0-9]+| *[0-9]+%)\] ' "$build_log" | tail -n 40 >&2
    die "the build failed (all it said is in $build_log)"
  fi
fi
host_program=$build/Zorv_Host/ZorvHost
backend_program=$build/tools/devbackend/zorv-devbackend
for program in "$host_program" "$backend_program"; do
  [ -x "$program" ] || die "$program is missing: build it, or leave ZORV_RUN_BUILD unset"
done

# What the watchers said of the programs' ends: ended[NAME]=STATUS (as the shell gives it).
declare -A ended=()
# holder_says PREFIX: prints what the holder and its watchers say (on descriptor 6) up to a line
# that begins with PREFIX; fails at the end of what they say (the holder gone). It runs in a
# subshell, which a signal ends at once, so that the script's own trap runs as soon as it returns
# (the shell defers a trap that comes just before a read of its own); the subshell lets go of the
# keeper's pipe and the lock, which only the script may hold.
holder_says() (
  exec 8>&- 9>&-
  local line
  while IFS= read -r line <&6; do
    printf '%s\n' "$line"
    [ "${line#"$1"}" != "$line" ] && return 0
  done
  return 1
)
# note_said TEXT: "started PID" lines set $launched, "ended NAME STATUS" lines ended[NAME].
note_said() {
  local line
  while IFS= read -r line; do
    case $line in
      "started "*) launched=${line#started } ;;
      "ended "*) line=${line#ended } && ended[${line% *}]=${line##* } ;;
    esac
  done <<<"$1"
}
# How a program ended, from its status as the shell gives it: "SIGSEGV", "exit status 1".
how_ended() {
  if (( $1 > 128 )); then printf 'SIG%s' "$(kill -l $(($1 - 128)))"; else printf 'exit status %s' "$1"; fi
}

# launch NAME REDIRECTIONS PROGRAM [ARGUMENT...]: starts a program through the holder, with this
# script's DISPLAY, DBUS_SESSION_BUS_ADDRESS and ZORV_BACKEND_URL, and writes it down for the
# keeper; its pid is then in $launched. It runs in the holder's session, which has no terminal, so
# that Ctrl-C and the terminal's hang-up reach only this script, which then stops the programs in
# order. Its standard streams are /dev/null but for REDIRECTIONS (shell text, read where the
# program starts: it may name $data and $code). It starts with the default action for SIGINT and
# SIGQUIT, which the holder and its watchers ignore (see the holder).
launch() {
  local name=$1 redirections=$2 command="" variable
  shift 2
  for variable in DISPLAY DBUS_SESSION_BUS_ADDRESS ZORV_BACKEND_URL; do
    [ -n "${!variable:-}" ] && command+="export $variable=${!variable@Q}; "
  done
  command+="code=${code@Q}; exec env --default-signal=INT,QUIT setpriv --pdeathsig KILL -- ${*@Q} </dev/null >/dev/null 2>&1 $redirections"
  printf '%s\t%s\n' "$name" "$command" >&"${holder[1]}" 2>/dev/null || die "$name could not be started: the run's holder is gone"
  launched=""
  note_said "$(holder_says "started ")"
  [ -n "$launched" ] || die "$name did not start"
  pids+=("$launched")
  names+=("$name")
  printf '%s %s\n' "$launched" "$name" >>"$keeper_list"
}

stopping=""
stop_all() {
  [ -n "$stopping" ] && return
  stopping=yes
  # Nothing may cut the clean-up short: not a second Ctrl-C, not the hang-up of a terminal that is
  # going, not a write to one that is gone.
  trap '' INT TERM HUP PIPE QUIT
  say ""
  say "== stopping"
  stop_programs
  : >"$keeper_list"  # nothing left for the keeper to do
  say "== stopped"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 129' HUP
trap 'exit 143' TERM

# A dead program's log, for the reason it died.
show_log() { say "   --- $1 (last lines)"; tail -n 15 "$1" 2>/dev/null | sed 's/^/   /' 2>/dev/null; }

# The sign-in code: fixed for this run, so the web client can use it too.
code=$(od -An -N4 -tu4 /dev/urandom | awk '{printf "%06d", $1 % 1000000}')
[ -s "$data/jwt.key" ] || (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$data/jwt.key")

if [ -z "${DISPLAY:-}" ]; then
  rm -f "$data/display"
  # -terminate 3: the server never resets (which would drop the monitors the host added); it ends
  # 3 s after its last client has gone instead.
  launch Xvfb '5>"$data/display" 2>"$data/xvfb.log"' \
    Xvfb -displayfd 5 -screen 0 "${size}x24" +extension RANDR -nolisten tcp -terminate 3
  for _ in $(seq 100); do [ -s "$data/display" ] && break; sleep 0.05; done
  [ -s "$data/display" ] || { show_log "$data/xvfb.log"; die "Xvfb did not start"; }
  export DISPLAY=":$(cat "$data/display")"
  # Something worth looking at: a terminal and a clock.
  if command -v xterm >/dev/null; then
    launch xterm '' xterm -geometry 100x30+40+60
  fi
  if command -v xclock >/dev/null; then
    launch xclock '' xclock -geometry 180x180-40+40 -update 1
  fi
fi

# The host keeps its sign-in in the Secret Service. Without a desktop session the run gets a
# session bus of its own with GNOME Keyring (its login keyring under the data home) and a
# notification server, so the host's desktop shows notifications and the host can forward them.
if [ -n "$dbus_private" ]; then
  rm -f "$data/bus"
  launch dbus-daemon '5>"$data/bus" 2>"$data/dbus.log"' \
    dbus-daemon --session --nofork --nopidfile --print-address=5
  for _ in $(seq 100); do [ -s "$data/bus" ] && break; sleep 0.05; done
  [ -s "$data/bus" ] || { show_log "$data/dbus.log"; die "the session bus did not start"; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$data/bus")
  export DBUS_SESSION_BUS_ADDRESS
  # An empty password on standard input makes and unlocks the login keyring.
  launch gnome-keyring-daemon '<<<"" >"$data/keyring.log" 2>&1' \
    gnome-keyring-daemon --foreground --unlock --components=secrets
  gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1 ||
    { show_log "$data/keyring.log"; die "GNOME Keyring did not start"; }
  notifier=/usr/lib/notification-daemon/notification-daemon
  if [ -x "$notifier" ]; then
    # (NO_AT_BRIDGE: without it GTK starts an accessibility bus of its own on the session bus.)
    launch notification-daemon '>"$data/notifications.log" 2>&1' env NO_AT_BRIDGE=1 "$notifier"
    gdbus wait --session --timeout 10 org.freedesktop.Notifications >/dev/null 2>&1 || notifier=""
  else
    notifier=""
  fi
fi

say "== dev backend on http://127.0.0.1:$port (state in $data/devbackend.sqlite)"
launch zorv-devbackend '>"$data/devbackend.log" 2>&1' \
  "$backend_program" --port "$port" --db "$data/devbackend.sqlite" --otp-code "$code" --jwt-key-file "$data/jwt.key"
backend_pid=$launched
for _ in $(seq 100); do
  running "$backend_pid" || break
  curl -s -o /dev/null "http://127.0.0.1:$port/client/" && break
  sleep 0.1
done
if ! running "$backend_pid" || ! curl -s -o /dev/null "http://127.0.0.1:$port/client/"; then
  show_log "$data/devbackend.log"
  running "$backend_pid" || note_said "$(holder_says "ended zorv-devbackend ")"
  die "the dev backend did not start${ended[zorv-devbackend]:+ ($(how_ended "${ended[zorv-devbackend]}"))}"
fi

say "== host on $DISPLAY, signing in as $email"
# No public STUN server: the host and a browser on this machine find each other directly.
export ZORV_BACKEND_URL="http://127.0.0.1:$port"
: >"$data/host.log"
: >"$data/host-errors.log"
launch ZorvHost '<<<"$code" >>"$data/host.log" 2> >(host_error_filter)' \
  "$host_program" --headless --sign-in "$email" --stun-url stun:127.0.0.1:3478 "$@"
host_pid=$launched
for _ in $(seq 300); do
  grep -q "status Online\|status Ready\|sign-in failed" "$data/host.log" 2>/dev/null && break
  running "$host_pid" || break
  sleep 0.1
done
grep "zorv-host:" "$data/host.log" | sed 's/^/   /' 2>/dev/null
if ! running "$host_pid"; then
  show_log "$data/host.log"
  note_said "$(holder_says "ended ZorvHost ")"
  die "the host stopped${ended[ZorvHost]:+ ($(how_ended "${ended[ZorvHost]}"))}"
fi

say ""
say "Zorv is running."
say "  Web client:  http://127.0.0.1:$port/client/"
say "  Sign in as:  $email   code: $code"
say "  Host screen: DISPLAY=$DISPLAY"
if [ -n "$dbus_private" ]; then
  say "  Host's bus:  DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
  if [ -n "$notifier" ]; then
    say "  A test notification (tick \"Show the host's notifications\" in the session first):"
    say "    DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' notify-send 'Hello' 'from the host'"
  fi
fi
recording=yes
for argument in "$@"; do [ "$argument" = --no-recording ] && recording=""; done
if [ -n "$recording" ]; then
  say "  Recordings:  every screen session is recorded to ${XDG_DATA_HOME:-$HOME/.local/share}/Zorv/sessions"
  say "               (bash scripts/run.sh --no-recording records nothing)"
else
  say "  Recordings:  none (--no-recording)"
fi
say "  Logs:        $data/{host,host-errors,devbackend}.log"
say "Press Ctrl-C to stop everything."
# Until the host ends by itself: its status, as the holder reports it (SIGKILL when the holder is
# gone: it takes every program with it). A child waited for, since a signal ends a wait at once.
(
  exec 8>&- 9>&-
  note_said "$(holder_says "ended ZorvHost ")"
  exit "${ended[ZorvHost]:-$((128 + 9))}"
) &
wait $!
host_status=$?
logs="see $data/host.log and $data/host-errors.log"
if [ "$host_status" = 0 ]; then
  say "== the host stopped ($logs)"
else
  show_log "$data/host.log"
  # A crash is no logged error: what the host said last (and what the crash printed) is in host.log
  # alone.
  (( host_status > 128 )) && die "the host crashed ($(how_ended "$host_status")): see $data/host.log"
  die "the host failed ($(how_ended "$host_status")): $logs"
fi

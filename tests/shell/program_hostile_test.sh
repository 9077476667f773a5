#!/usr/bin/env bash
# The real program on a virtual X display, treated as a careless user and a
# desktop would treat it: displays that do not answer, display program files
# that are a FIFO, huge, sparse or too large for the memory, a file name
# that is not UTF-8, the signals that ask a program to end, and a second
# start while the first copy is stopped.
# Usage: program_hostile_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb or xdotool are missing.
set -euo pipefail

fail() { echo "FAIL: $*"; exit 1; }

if [ "${1:-}" != "--inside" ]; then
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec bash "$0" --inside "$@"
fi
shift
program=$1 make_demo=$2 post=$3

source "$(dirname "$0")/../support/screen_checks.sh"
make_work

export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -p "$QUARRO_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$make_demo" "$work/demo.dat"
socket=$XDG_RUNTIME_DIR/quarro/quarro-QuarroAppSingleInstanceMutex.sock
# The programs this script starts get the signals' default handling back,
# which a shell takes from its background jobs; run is meant for "run ... &".
run() { exec env --default-signal=INT,TERM,HUP "$program" "$@"; }

# Expects the message box of a refused display program from the program
# whose pid is $1, answers it and expects exit code 0; $2 names the case.
answer_refusal() {
  children+=("$1")
  local box
  box=$(wait_window "Application Error" 30) || fail "$2: no message box"
  answer_box "$box" "$1" 30 || fail "$2: the program did not end after the message"
  [ "$code" = 0 ] || fail "$2: exited $code"
}

echo "== a display that does not answer, or an empty one, ends the start with 1 and says so"
for display in ":6543" ""; do
  code=0; DISPLAY=$display timeout 20 "$program" -datafile "$work/demo.dat" 2>"$work/stderr" || code=$?
  [ "$code" = 1 ] || fail "with DISPLAY='$display' the program exited $code: $(cat "$work/stderr")"
  grep -q "There is no display to show the window on" "$work/stderr" || fail "with DISPLAY='$display' nothing was said"
done

start_xvfb "$work"

echo "== an X server that takes the connection and never answers ends the start with 1 too"
xvfb=${children[-1]}
kill -STOP "$xvfb"
code=0; timeout 20 "$program" -datafile "$work/demo.dat" 2>"$work/stderr" || code=$?
kill -CONT "$xvfb"
[ "$code" = 1 ] || fail "with a stopped X server the program exited $code: $(cat "$work/stderr")"
grep -q "There is no display to show the window on" "$work/stderr" || fail "with a stopped X server nothing was said"

echo "== a FIFO is refused at once"
mkfifo "$work/fifo.dat"
run -datafile "$work/fifo.dat" &
answer_refusal $! "FIFO"

echo "== a 64 GiB sparse file is refused before it is read"
truncate -s 64G "$work/sparse.dat"
run -datafile "$work/sparse.dat" &
answer_refusal $! "64 GiB file"

# The sanitizer's shadow memory needs more address space than any limit
# that would leave the file without memory. grep reads all of ldd's list:
# one that stopped at the first match would fail the pipe on ldd's SIGPIPE.
if ! ldd "$program" | grep libasan >/dev/null; then
  echo "== a file the memory cannot hold is refused with the message box"
  truncate -s 3G "$work/large.dat"
  ( ulimit -v 1500000; run -datafile "$work/large.dat" ) &
  answer_refusal $! "file without memory"
fi

echo "== a file name that is not UTF-8 opens"
latin1=$work/$'caf\xe9.dat'
cp "$work/demo.dat" "$latin1"
run -datafile "$latin1" &
named=$!; children+=("$named")
wait_window "ZYL QM2 Emulator" 30 >/dev/null || fail "no window for the Latin-1 name"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$named" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "exited $code"

echo "== SIGTERM, SIGINT and SIGHUP end the program in order with 0 and leave no socket"
for signal in TERM INT HUP; do
  run -datafile "$work/demo.dat" &
  pid=$!; children+=("$pid")
  wait_window "ZYL QM2 Emulator" 30 >/dev/null || fail "SIG$signal: no window"
  wait_for "[ -S '$socket' ]" 30 || fail "SIG$signal: the program does not listen for other processes"
  kill -"$signal" "$pid"
  wait_exit "$pid" 30 || fail "SIG$signal did not end the program"
  [ "$code" = 0 ] || fail "SIG$signal: exited $code"
  [ ! -e "$socket" ] || fail "SIG$signal left the socket file"
done

echo "== while the first copy is stopped a second start runs a copy of its own"
run -datafile "$work/demo.dat" &
first=$!; children+=("$first")
wait_window "ZYL QM2 Emulator" 30 >/dev/null || fail "no first window"
wait_for "[ -S '$socket' ]" 30 || fail "the first copy does not listen for other processes"
kill -STOP "$first"
run -datafile "$work/demo.dat" &
second=$!; children+=("$second")
# The second start waits 2 s for the first copy's answer; the rest is its
# start on a loaded machine.
wait_for '[ "$(timeout 5 xdotool search --onlyvisible --name "^ZYL QM2 Emulator\$" 2>/dev/null | wc -l)" = 2 ]' 20 ||
  fail "no second window while the first copy is stopped"
kill -TERM "$second"
wait_exit "$second" 30 || fail "the second copy did not end"
[ "$code" = 0 ] || fail "the second copy exited $code"
kill -CONT "$first"
kill -TERM "$first"
wait_exit "$first" 30 || fail "the first copy did not end"
[ "$code" = 0 ] || fail "the first copy exited $code"
[ ! -e "$socket" ] || fail "the socket file was left"

echo "all passed"

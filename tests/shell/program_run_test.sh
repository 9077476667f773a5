#!/usr/bin/env bash
# The real program on a virtual X display: firewall mode, the demo program's
# window, its skin and its first page, a second start of the same instance, the message
# box of a missing program, the trace of a refused one, and "QuarroAppKill" from another
# process.
# Usage: program_run_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
# Exits 77 (skipped) when Xvfb, ImageMagick or xdotool are missing.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  for tool in Xvfb xdotool import convert identify; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec bash "$0" --inside "$@"
fi
shift
program=$1 make_demo=$2 post=$3 generated=$4

source "$(dirname "$0")/../support/screen_checks.sh"
make_work
export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -p "$QUARRO_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# The X keyboard library hands strndup buffers without a terminator, which
# strndup allows and the sanitizer's strict string checks do not.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$make_demo" "$work/demo.dat"

fail() { echo "FAIL: $*"; exit 1; }

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

start_xvfb "$work"

echo "== firewall mode exits 0 and shows nothing"
code=0; timeout 10 "$program" -updatefirewall || code=$?
[ "$code" = 0 ] || fail "-updatefirewall exited $code"
[ -z "$(timeout 10 xdotool search --onlyvisible --name . 2>/dev/null)" ] || fail "-updatefirewall left a window"

echo "== without a display the program says so and exits 1"
code=0; env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$program" -datafile "$work/demo.dat" 2>"$work/stderr" || code=$?
[ "$code" = 1 ] || fail "without a display the program exited $code"
grep -q "no display" "$work/stderr" || fail "without a display nothing was said"

echo "== the demo program's window shows its skin and its first page"
"$program" -datafile "$work/demo.dat" &
first=$!; children+=("$first")
window=$(wait_window "ZYL QM2 Emulator" 30) || fail "no window appeared"
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
skin=$generated/skin_20016.png
read -r skin_width skin_height <<<"$(identify -format "%w %h" "$skin")"
[ "$WIDTH" = "$skin_width" ] && [ "$HEIGHT" = "$skin_height" ] || fail "window ${WIDTH}x$HEIGHT, skin ${skin_width}x$skin_height"
marker=$(convert "$skin" txt:- | grep -i '#00FFFF' | head -1 | cut -d: -f1) || true
[ -n "$marker" ] || fail "the skin has no screen marker"
marker_x=${marker%,*} marker_y=${marker#*,}
# The skin around the screen, then the page view over the screen from the
# marker on: the home page's title bar, its background beside the tiles and
# the first room's tile.
shows_skin_and_page() {
  local point x y shown drawn expect r g b what
  for point in "5 5" "$((marker_x - 1)) $marker_y" "$((WIDTH / 2)) $((HEIGHT - 30))"; do
    read -r x y <<<"$point"
    shown=$(pixel "$1" $((X + x)) $((Y + y)))
    drawn=$(pixel "$skin" "$x" "$y")
    [ "$shown" = "$drawn" ] || { echo "pixel $x,$y of the window is $shown, the skin has $drawn"; return 1; }
  done
  for expect in "5 5 24 28 36 title bar" "10 110 36 40 52 page background" "60 300 214 120 48 first tile"; do
    read -r x y r g b what <<<"$expect"
    shown=$(near_colour "$1" $((X + marker_x + x)) $((Y + marker_y + y)) "$r" "$g" "$b") ||
      { echo "the $what at $x,$y of the screen is $shown, not $r $g $b"; return 1; }
  done
}
wait_screen 30 "$work/shot.png" shows_skin_and_page || fail "$screen_complaint"

echo "== a second start of the instance ends at once and leaves one window"
code=0; timeout 10 "$program" -datafile "$work/demo.dat" || code=$?
[ "$code" = 0 ] || fail "the second start exited $code"
count=$(timeout 10 xdotool search --onlyvisible --name "^ZYL QM2 Emulator\$" | wc -l)
[ "$count" = 1 ] || fail "$count windows after the second start"

echo "== QuarroAppKill from another process ends it with 0"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$first" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "the killed program exited $code"

echo "== a missing program is reported and the program ends cleanly"
"$program" -datafile "$work/none.dat" &
missing=$!; children+=("$missing")
box=$(wait_window "Application Error" 30) || fail "no message box"
answer_box "$box" "$missing" 30 || fail "the program did not end after the message"
[ "$code" = 0 ] || fail "the program exited $code after the message"

echo "== a refused program says why in the trace"
head -c 400 /dev/zero >"$work/damaged.dat"
QUARRO_TRACE=stderr "$program" -datafile "$work/damaged.dat" 2>"$work/damaged.log" &
damaged=$!; children+=("$damaged")
box=$(wait_window "Application Error" 30) || fail "no message box for the damaged program"
answer_box "$box" "$damaged" 30 || fail "the program did not end after the message"
[ "$code" = 0 ] || fail "the program exited $code after the message"
grep -q "DataFile: bad magic" "$work/damaged.log" || fail "no reason in the trace: $(cat "$work/damaged.log")"

echo "== \"-updatefirewall \" with a blank is no firewall mode"
cp "$work/demo.dat" "$work/remotev2.dat"
( cd "$work" && exec "$program" "-updatefirewall " ) &
blank=$!; children+=("$blank")
wait_window "ZYL QM2 Emulator" 30 >/dev/null || fail "no window for \"-updatefirewall \""
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$blank" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "exited $code"

echo "all passed"

#!/usr/bin/env bash
# The real program on a virtual X display runs the command texts and the
# macro of its display program when the mouse clicks their buttons: a
# scrolling list moved by a button, a layer step, a macro that shows
# another page for a second and goes back, and "APP!QUIT", which ends the
# program cleanly. A screenshot of the moved list on the second layer is
# kept.
# Usage: commands_under_xvfb_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                    <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb, ImageMagick or xdotool are missing.
set -euo pipefail

fail() {
  echo "FAIL: $*"
  if [ -n "${output:-}" ] && [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$output/commands_under_xvfb_failed.png" 2>/dev/null &&
      echo "screenshot: $output/commands_under_xvfb_failed.png"
  fi
  exit 1
}

for tool in Xvfb xdotool import convert identify; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
program=$1 make_demo=$2 generated=$4 output=$6
mkdir -p "$output"
rm -f "$output/commands_under_xvfb.png" "$output/commands_under_xvfb_failed.png"
unset DISPLAY

source "$(dirname "$0")/../support/screen_checks.sh"
make_work

export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -p "$QUARRO_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# The X keyboard library hands strndup buffers without a terminator, which
# strndup allows and the sanitizer's strict string checks do not.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
eval "$("$make_demo" "$work/commands.dat" commands)" || fail "the demo writer wrote no commands program"

echo "== a virtual display and the program's window"
start_xvfb "$work"
QUARRO_TRACE="$work/trace.log" "$program" -datafile "$work/commands.dat" >"$work/program.log" 2>&1 &
program_pid=$!; children+=("$program_pid")
window=$(wait_window "ZYL QM2 Emulator" 15) || fail "no window appeared: $(cat "$work/program.log")"
# The skin marks the screen's top left corner with one cyan pixel.
marker=$(convert "$generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
[[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]] || fail "the skin has no single screen marker ($marker)"
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
screen_x=$((X + ${BASH_REMATCH[1]})) screen_y=$((Y + ${BASH_REMATCH[2]}))

# Each expectation: x y r g b what, in the program's screen.
background="36 40 52" grey="128 128 128" blue="0 0 248" green="0 200 0" red="220 0 0"
expected=()
shows() {
  local expect x y r g b what shown
  for expect in "${expected[@]}"; do
    read -r x y r g b what <<<"$expect"
    shown=$(near_colour "$1" $((screen_x + x)) $((screen_y + y)) "$r" "$g" "$b") ||
      { echo "the $what at $x,$y is $shown, not $r $g $b"; return 1; }
  done
}
# The server takes the move and the click in order, so no --sync: that
# waits for the pointer to move, which a second click at the same spot never
# does.
click() { timeout 10 xdotool mousemove $((screen_x + $1)) $((screen_y + $2)) click 1; }

echo "== the first layer with the list's first row selected"
expected=("$block_x $block_y $background no block on layer 0" "$row0_x $row0_y $blue selected row 0"
  "$row1_x $row1_y $grey row 1")
wait_screen 30 "$work/shot.png" shows || fail "$screen_complaint"

echo "== SCROLLINGLIST!DOWN moves the selection"
click "$down_x" "$down_y"
expected=("$row0_x $row0_y $grey row 0" "$row1_x $row1_y $blue selected row 1")
wait_screen 30 "$work/shot.png" shows || fail "$screen_complaint"

echo "== FRAME!NEXT shows the second layer, over which the list stays"
click "$frame_x" "$frame_y"
expected=("$block_x $block_y $green block of layer 1" "$row1_x $row1_y $blue selected row 1")
wait_screen 30 "$work/shot.png" shows || fail "$screen_complaint"
cp "$work/shot.png" "$output/commands_under_xvfb.png"
echo "screenshot: $output/commands_under_xvfb.png"
click "$frame_x" "$frame_y"
expected=("$block_x $block_y $background no block on layer 0")
wait_screen 30 "$work/shot.png" shows || fail "$screen_complaint"

echo "== the macro shows page 2 and goes back"
click "$macro_x" "$macro_y"
expected=("10 10 $red page 2")
wait_screen 30 "$work/shot.png" shows || fail "the macro's page step: $screen_complaint"
# The page shown anew starts its list at the first row.
expected=("10 10 $background page 1 again" "$row0_x $row0_y $blue selected row 0")
wait_screen 30 "$work/shot.png" shows || fail "the macro's way back: $screen_complaint"

echo "== APP!QUIT ends the program"
click "$quit_x" "$quit_y"
wait_exit "$program_pid" 10 || fail "the program did not end: $(cat "$work/program.log")"
[ "$code" = 0 ] || fail "the program exited $code: $(cat "$work/program.log")"
echo "all passed"

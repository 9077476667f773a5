#!/usr/bin/env bash
# The real program on a virtual X display with "EnableSimControl" = 1: the
# page subscribes its variable at the control processor over the Ethernet
# transport and shows the box bound to it once the processor sends its
# value; a click with the real mouse on a command button reaches the
# processor, a screenshot of the page is kept, and the program ends cleanly
# with its network running. With "ZigBeeNetStatus" = 1 the network status
# square shows the radio's state: yellow, since the radio transport does not
# start on this program's platform codes.
#
# The program binds UDP 4100 and 4200 on every address, and so does the
# processor, so each gets a network stack of its own: the test runs in a new
# network namespace (the panel's, with Xvfb), the processor in a second one,
# joined by a veth pair on which discovery broadcasts as on a real network.
# Creating namespaces needs root (or CAP_SYS_ADMIN); without it the test
# fails and says so.
# Usage: press_under_xvfb_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                 <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb, ImageMagick or xdotool are missing.
set -euo pipefail

# Inside, with a display, a failure keeps a screenshot of what was shown.
fail() {
  echo "FAIL: $*"
  if [ -n "${output:-}" ] && [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$output/press_under_xvfb_failed.png" 2>/dev/null &&
      echo "screenshot: $output/press_under_xvfb_failed.png"
  fi
  exit 1
}

if [ "${1:-}" != "--inside" ]; then
  for tool in Xvfb xdotool import convert identify; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  for tool in unshare nsenter ip; do
    command -v "$tool" >/dev/null || fail "$tool is missing (util-linux, iproute2: scripts/setup.sh)"
  done
  reason=$(unshare -n true 2>&1) ||
    fail "cannot create a network namespace (unshare -n: $reason); this test needs root or CAP_SYS_ADMIN"
  exec unshare -n bash "$0" --inside "$@"
fi
shift
program=$1 post=$3 generated=$4 processor=$5 output=$6

mkdir -p "$output"
rm -f "$output/press_under_xvfb.png" "$output/press_under_xvfb_failed.png"
unset DISPLAY
panel_ip=10.77.0.1 processor_ip=10.77.0.2
source "$(dirname "$0")/../support/screen_checks.sh"
make_work

echo "== two network stacks joined by a veth pair"
ip link set lo up
# The processor's namespace lives as long as this holder.
unshare -n sleep 600 &
holder=$!; children+=("$holder")
wait_for '[ "$(readlink /proc/$holder/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ]' 5 ||
  fail "the processor's namespace did not appear"
ip link add quarro-panel type veth peer name quarro-proc netns "$holder"
ip addr add "$panel_ip/24" dev quarro-panel
ip link set quarro-panel up
nsenter -t "$holder" -n sh -c "ip link set lo up && ip addr add $processor_ip/24 dev quarro-proc &&
  ip link set quarro-proc up"
wait_for "ip -o link show quarro-panel | grep -q 'state UP'" 10 || fail "the veth pair did not come up"

echo "== a virtual display"
start_xvfb "$work" -nolisten unix

echo "== the display program, its registry and the processor"
export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -p "$QUARRO_HOME/registry/HKLM/software/zyl"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '"EnableSimControl"=dword:00000001\n"ZigBeeNetStatus"=dword:00000001\n' \
  >"$QUARRO_HOME/registry/HKLM/software/zyl/values.reg"
unset QT_QPA_PLATFORM
# The X keyboard library hands strndup buffers without a terminator, which
# strndup allows and the sanitizer's strict string checks do not.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
layout=$("$processor" program "$work/press.dat") || fail "the test processor wrote no program"
read -r _ button_x button_y button_width button_height _ node _ command_code _ fill_r fill_g fill_b \
  _ background_r background_g background_b _ box_x box_y box_side _ box_variable _ box_r box_g box_b <<<"$layout"

nsenter -t "$holder" -n "$processor" serve "$panel_ip" 40 >"$work/processor.out" 2>&1 &
processor_pid=$!; children+=("$processor_pid")

echo "== the program's window"
QUARRO_TRACE="$work/trace.log" "$program" -datafile "$work/press.dat" >"$work/program.log" 2>&1 &
program_pid=$!; children+=("$program_pid")
window=$(wait_window "ZYL QM2 Emulator" 30) || fail "no window appeared: $(cat "$work/program.log")"
wait_for "grep -q '^discovery from $panel_ip\$' '$work/processor.out'" 30 ||
  fail "the processor saw no discovery from the panel: $(cat "$work/processor.out")"
wait_for "grep -q 'UpdateDisc - adding new entry zyl $node ' '$work/trace.log'" 30 ||
  fail "the panel did not take the processor's discovery answer: $(cat "$work/trace.log")"

# The skin marks the screen's top left corner with one cyan pixel.
marker=$(convert "$generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
[[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]] || fail "the skin has no single screen marker ($marker)"
marker_x=${BASH_REMATCH[1]} marker_y=${BASH_REMATCH[2]}
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
screen_x=$((X + marker_x)) screen_y=$((Y + marker_y))

echo "== the page shows its button"
shows_button() {
  local expect x y r g b what shown
  for expect in "$((button_x + 5)) $((button_y + 5)) $fill_r $fill_g $fill_b button" \
    "30 100 $background_r $background_g $background_b page background" "10 10 255 255 0 network square"; do
    read -r x y r g b what <<<"$expect"
    shown=$(near_colour "$1" $((screen_x + x)) $((screen_y + y)) "$r" "$g" "$b") ||
      { echo "the $what at $x,$y of the screen is $shown, not $r $g $b"; return 1; }
  done
}
wait_screen 30 "$work/before.png" shows_button || fail "$screen_complaint"

echo "== a value from the processor shows the box bound to it"
box_centre_x=$((screen_x + box_x + box_side / 2)) box_centre_y=$((screen_y + box_y + box_side / 2))
wait_for "grep -q '^VALUE id=$box_variable\$' '$work/processor.out'" 30 ||
  fail "the processor saw no subscription of $box_variable: $(cat "$work/processor.out")"
box_shown() {
  timeout 10 import -window root "$work/box.png" && near_colour "$work/box.png" "$box_centre_x" "$box_centre_y" \
    "$box_r" "$box_g" "$box_b" >/dev/null
}
wait_for box_shown 30 ||
  fail "the box at $box_x,$box_y is $(near_colour "$work/box.png" "$box_centre_x" "$box_centre_y" \
    "$box_r" "$box_g" "$box_b"), not $box_r $box_g $box_b"

echo "== a click on the button's centre reaches the processor"
timeout 10 xdotool mousemove --sync $((screen_x + button_x + button_width / 2)) $((screen_y + button_y + button_height / 2)) \
  click 1
wait_exit "$processor_pid" 30 || fail "the processor saw no COMMAND: $(cat "$work/processor.out")"
[ "$code" = 0 ] || fail "the processor exited $code: $(cat "$work/processor.out")"
seen=$(grep '^COMMAND ' "$work/processor.out") || fail "no COMMAND line: $(cat "$work/processor.out")"
[ "$seen" = "COMMAND node=$node code=$command_code" ] ||
  fail "the processor saw \"$seen\", not node $node code $command_code"

timeout 10 import -window root "$output/press_under_xvfb.png"
echo "screenshot: $output/press_under_xvfb.png"

echo "== the program ends cleanly with its Ethernet transport running"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$program_pid" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "the program exited $code: $(cat "$work/program.log")"
echo "all passed"

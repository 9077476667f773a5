#!/usr/bin/env bash
# The real program on a virtual X display: a right click opens the context
# menu, its Copy Screenshot puts the page on the desktop's clipboard as an
# image of the program's screen size (read back with xclip, its pixels
# compared with what the window shows), and the program ends cleanly.
# Usage: menu_under_xvfb_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb, ImageMagick, xdotool or xclip are missing.
set -euo pipefail
program=$1 demo=$2 post=$3 generated=$4 output=$6

fail() {
  echo "FAIL: $*"
  if [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$output/menu_under_xvfb_failed.png" 2>/dev/null &&
      echo "screenshot: $output/menu_under_xvfb_failed.png"
  fi
  exit 1
}

for tool in Xvfb xdotool xclip import convert identify; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
mkdir -p "$output"
rm -f "$output/menu_under_xvfb_failed.png"
unset DISPLAY
source "$(dirname "$0")/../support/screen_checks.sh"
make_work

echo "== a virtual display"
start_xvfb "$work"

echo "== the program's window"
export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -p "$QUARRO_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$demo" "$work/demo.dat" >/dev/null || fail "no demo program"
"$program" -datafile "$work/demo.dat" >"$work/program.log" 2>&1 &
program_pid=$!; children+=("$program_pid")
window=$(wait_window "ZYL QM2 Emulator" 30) || fail "no window appeared: $(cat "$work/program.log")"
marker=$(convert "$generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
[[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]] || fail "the skin has no single screen marker ($marker)"
marker_x=${BASH_REMATCH[1]} marker_y=${BASH_REMATCH[2]}
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
screen_x=$((X + marker_x)) screen_y=$((Y + marker_y))

echo "== a right click opens the menu"
timeout 5 xdotool search --onlyvisible --name '' 2>/dev/null | sort >"$work/windows.before"
timeout 10 xdotool mousemove --sync $((screen_x + 240)) $((screen_y + 300)) click 3
new_windows() { timeout 5 xdotool search --onlyvisible --name '' 2>/dev/null | sort | comm -13 "$work/windows.before" -; }
wait_for '[ -n "$(new_windows)" ]' 30 || fail "no menu window appeared"
menu=$(new_windows | head -1)
timeout 10 import -window root "$output/menu_under_xvfb_menu.png"
echo "screenshot: $output/menu_under_xvfb_menu.png"

echo "== Copy Screenshot puts the page on the clipboard"
# The item in the middle: About, Copy Screenshot and Close, with a
# separator between each two.
eval "$(timeout 10 xdotool getwindowgeometry --shell "$menu")"
timeout 10 xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for "timeout 5 xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q '^image/png\$'" 30 ||
  fail "the clipboard holds no picture: $(timeout 5 xclip -selection clipboard -t TARGETS -o 2>&1)"
timeout 10 xclip -selection clipboard -t image/png -o >"$work/clip.png" || fail "xclip could not read the picture"
size=$(identify -format '%wx%h' "$work/clip.png")
[ "$size" = "480x640" ] || fail "the clipboard's picture is $size, not the program's 480x640"
wait_for '[ -z "$(new_windows)" ]' 5 || fail "the menu stayed open"
# Where the menu was, the window repaints a moment after it closed.
shows_clipboard() {
  local point x y clip r g b shown
  for point in "10 10" "240 40" "100 300" "400 600"; do
    read -r x y <<<"$point"
    clip=$(convert "$work/clip.png" -format "%[fx:int(255*p{$x,$y}.r)] %[fx:int(255*p{$x,$y}.g)] %[fx:int(255*p{$x,$y}.b)]" info:)
    read -r r g b <<<"$clip"
    shown=$(near_colour "$1" $((screen_x + x)) $((screen_y + y)) "$r" "$g" "$b") ||
      { echo "the clipboard has $r $g $b at $x,$y, the window shows $shown"; return 1; }
  done
}
wait_screen 30 "$work/after.png" shows_clipboard || fail "$screen_complaint"
cp "$work/clip.png" "$output/menu_under_xvfb_clipboard.png"
echo "clipboard picture: $output/menu_under_xvfb_clipboard.png"

echo "== the program ends cleanly"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$program_pid" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "the program exited $code: $(cat "$work/program.log")"
echo "all passed"

#!/usr/bin/env bash
# The real program on a virtual X display with a browser element: the web
# page that a local web server serves is shown over the element's rectangle,
# and the page's own colour around it; a click on a button with
# "IEXPLORE!GOTO:" shows a second page there and one with "IEXPLORE!BACK"
# the first again; the program then ends cleanly.
#
# The program binds the Ethernet transport's UDP ports on every address, so
# the test runs in a network namespace of its own (root or CAP_SYS_ADMIN).
# Running as root, the web engine's sandbox cannot start: only this test
# switches it off for the program it starts.
# Usage: browser_under_xvfb_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                   <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb, ImageMagick, xdotool or python3 are missing.
set -euo pipefail

fail() {
  echo "FAIL: $*"
  if [ -n "${output:-}" ] && [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$output/browser_under_xvfb_failed.png" 2>/dev/null &&
      echo "screenshot: $output/browser_under_xvfb_failed.png"
  fi
  exit 1
}

if [ "${1:-}" != "--inside" ]; then
  for tool in Xvfb xdotool import convert python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  for tool in unshare ip; do
    command -v "$tool" >/dev/null || fail "$tool is missing (util-linux, iproute2: scripts/setup.sh)"
  done
  reason=$(unshare -n true 2>&1) ||
    fail "cannot create a network namespace (unshare -n: $reason); this test needs root or CAP_SYS_ADMIN"
  exec unshare -n bash "$0" --inside "$@"
fi
shift
program=$1 demo=$2 post=$3 generated=$4 output=$6
make_program=$(dirname "$demo")/quarro_browser_program

mkdir -p "$output"
rm -f "$output/browser_under_xvfb.png" "$output/browser_under_xvfb_next.png" "$output/browser_under_xvfb_failed.png"
unset DISPLAY
source "$(dirname "$0")/../support/screen_checks.sh"
make_work

ip link set lo up

echo "== a web server with one page, all of one colour"
mkdir -p "$work/site"
page_r=20 page_g=180 page_b=60
next_r=30 next_g=60 next_b=200
for page in "page $page_r $page_g $page_b" "next $next_r $next_g $next_b"; do
  read -r name r g b <<<"$page"
  printf '<!DOCTYPE html><html><body style="margin:0;background:rgb(%d,%d,%d)"></body></html>\n' \
    "$r" "$g" "$b" >"$work/site/$name.html"
done
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/http.log" 2>&1 &
children+=("$!")
wait_for "grep -q 'port [0-9]' '$work/http.log'" 30 || fail "the web server did not start: $(cat "$work/http.log")"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)

echo "== a virtual display and the program with a browser element"
start_xvfb "$work" -nolisten unix
layout=$("$make_program" "$work/browser.dat" "http://127.0.0.1:$port/page.html" "http://127.0.0.1:$port/next.html") ||
  fail "no display program was written"
read -r _ element_x element_y element_width element_height _ background_r background_g background_b <<<"$layout"
read -r _ goto_x goto_y back_x back_y <<<"$(sed -n 2p <<<"$layout")"
[ -n "$back_y" ] || fail "the display program has no browser buttons: $layout"
export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# The X keyboard library hands strndup buffers without a terminator, which
# the sanitizer's strict string checks refuse; and the web engine, which is
# not built with the sanitizer, frees some of its own objects with a size
# that the sanitizer's allocator does not match (inside the engine only).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:new_delete_type_mismatch=0"
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(env QTWEBENGINE_DISABLE_SANDBOX=1)
QUARRO_TRACE="$work/trace.log" "${sandbox[@]}" "$program" -datafile "$work/browser.dat" >"$work/program.log" 2>&1 &
program_pid=$!; children+=("$program_pid")
window=$(wait_window "ZYL QM2 Emulator" 30) || fail "no window appeared: $(cat "$work/program.log")"

marker=$(convert "$generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
[[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]] || fail "the skin has no single screen marker ($marker)"
marker_x=${BASH_REMATCH[1]} marker_y=${BASH_REMATCH[2]}
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
screen_x=$((X + marker_x)) screen_y=$((Y + marker_y))

echo "== the web page shows over the element, the page's colour around it"
shows_page() {
  local expect x y r g b what shown
  for expect in "$((element_x + element_width / 2)) $((element_y + element_height / 2)) $page_r $page_g $page_b web page" \
    "$((element_x + 3)) $((element_y + 3)) $page_r $page_g $page_b web page's corner" \
    "$((element_x + element_width / 2)) $((element_y - 10)) $background_r $background_g $background_b page above it" \
    "$((element_x + element_width / 2)) $((element_y + element_height + 10)) $background_r $background_g $background_b page below it"; do
    read -r x y r g b what <<<"$expect"
    shown=$(near_colour "$1" $((screen_x + x)) $((screen_y + y)) "$r" "$g" "$b") ||
      { echo "the $what at $x,$y of the screen is $shown, not $r $g $b"; return 1; }
  done
}
wait_screen 60 "$work/shown.png" shows_page || fail "$screen_complaint; program: $(tail -20 "$work/program.log")"
grep -q 'GET /page.html' "$work/http.log" || fail "the web server saw no request: $(cat "$work/http.log")"
cp "$work/shown.png" "$output/browser_under_xvfb.png"
echo "screenshot: $output/browser_under_xvfb.png"

# The browser's centre shows the colour "$2 $3 $4" in picture $1.
shows_colour() {
  local shown
  shown=$(near_colour "$1" $((screen_x + element_x + element_width / 2)) $((screen_y + element_y + element_height / 2)) \
    "$2" "$3" "$4") || { echo "the browser shows $shown, not $2 $3 $4"; return 1; }
}
shows_next() { shows_colour "$1" $next_r $next_g $next_b; }
shows_first() { shows_colour "$1" $page_r $page_g $page_b; }

echo "== a click on the GOTO button shows the next page, one on BACK the first again"
timeout 10 xdotool mousemove --sync $((screen_x + goto_x)) $((screen_y + goto_y)) click 1 ||
  fail "the click did not reach the display"
wait_screen 60 "$work/next.png" shows_next || fail "$screen_complaint; program: $(tail -20 "$work/program.log")"
grep -q 'GET /next.html' "$work/http.log" || fail "the web server saw no request for the next page"
cp "$work/next.png" "$output/browser_under_xvfb_next.png"
timeout 10 xdotool mousemove --sync $((screen_x + back_x)) $((screen_y + back_y)) click 1 ||
  fail "the click did not reach the display"
wait_screen 60 "$work/back.png" shows_first || fail "$screen_complaint; program: $(tail -20 "$work/program.log")"

echo "== the program ends cleanly"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$program_pid" 30 || fail "the program did not end"
[ "$code" = 0 ] || fail "the program exited $code: $(grep -v '^ *\*' "$work/program.log" | grep -m 40 -E 'ERROR|#[0-9]+ |SUMMARY')"
echo "all passed"

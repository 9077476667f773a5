#!/usr/bin/env bash
# The real program on a virtual X display shows a camera: a page whose
# camera element names ffmpeg's test pattern, streamed as Motion-JPEG
# through lighttpd's proxy as a camera serves it, shows moving pictures.
# Usage: camera_under_xvfb_test.sh <quarro> <make_demo_program> <post_message> <generated pictures>
#                                  <test_processor> <output folder>
# Exits 77 (skipped) when Xvfb, ImageMagick or xdotool are missing; fails and
# says why when ffmpeg or lighttpd is missing or does not start.
set -euo pipefail

program=$1 writer=$2 post=$3 generated=$4 output=$6

fail() {
  echo "FAIL: $*"
  if [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$output/camera_under_xvfb_failed.png" 2>/dev/null &&
      echo "screenshot: $output/camera_under_xvfb_failed.png"
  fi
  exit 1
}

for tool in Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
for tool in ffmpeg lighttpd ss; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

mkdir -p "$output"
rm -f "$output/camera_under_xvfb.png" "$output/camera_under_xvfb_failed.png"
unset DISPLAY
source "$(dirname "$0")/../support/screen_checks.sh"
make_work

listening() { ss -Hltn "sport = :$1" | grep LISTEN >/dev/null; }

# A loopback port nothing listens on, below the range the system hands out
# for outgoing connections.
free_port() {
  local port
  while :; do
    port=$(( 10000 + RANDOM % 22000 ))
    listening "$port" || { echo "$port"; return; }
  done
}

# Runs start_$1, which starts a server on $port in the background, on free
# ports until one listens: another test can take a free port before the
# server binds it.
serve() {
  local attempt pid
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    "start_$1"
    pid=$!
    children+=("$pid")
    wait_for "listening $port || ! kill -0 $pid 2>/dev/null" 10
    if kill -0 "$pid" 2>/dev/null && listening "$port"; then return 0; fi
    kill "$pid" 2>/dev/null || true
  done
  return 1
}

start_encoder() {
  ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=320x240:rate=15 -q:v 5 -f mpjpeg \
    -content_type "multipart/x-mixed-replace;boundary=ffmpeg" -listen 1 \
    "http://127.0.0.1:$port/cam/video.mjpg" </dev/null >"$work/ffmpeg.log" 2>&1 &
}

start_server() {
  cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work"
server.port = $port
server.bind = "127.0.0.1"
server.modules = ("mod_proxy")
server.stream-response-body = 2
proxy.server = ( "/cam/" => ( ( "host" => "127.0.0.1", "port" => $encoder_port ) ) )
CONF
  lighttpd -D -f "$work/lighttpd.conf" </dev/null >"$work/lighttpd.log" 2>&1 &
}

echo "== the camera: ffmpeg's test pattern behind lighttpd"
serve encoder || fail "ffmpeg did not start: $(cat "$work/ffmpeg.log")"
encoder_port=$port
serve server || fail "lighttpd did not start: $(cat "$work/lighttpd.log")"
server_port=$port

echo "== a virtual display"
start_xvfb "$work"

echo "== the program's window with the camera page"
export QUARRO_HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUARRO_TRACE=
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$writer" "$work/camera.dat" "http://127.0.0.1:$server_port/cam/video.mjpg" || fail "no display program written"
"$program" -datafile "$work/camera.dat" >"$work/program.log" 2>&1 &
program_pid=$!; children+=("$program_pid")
window=$(wait_window "ZYL QM2 Emulator" 30) || fail "no window appeared: $(cat "$work/program.log")"

# The skin marks the screen's top left corner with one cyan pixel; the
# camera element lies at 80,160 (320 x 240) of the screen.
marker=$(convert "$generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
[[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]] || fail "the skin has no single screen marker ($marker)"
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
camera_x=$((X + ${BASH_REMATCH[1]} + 80)) camera_y=$((Y + ${BASH_REMATCH[2]} + 160))
crop="320x240+$camera_x+$camera_y"

# ffmpeg's pattern is many-coloured; the status text is white on black.
shows_pictures() {
  local count
  count=$(convert "$1" -crop "$crop" +repage -colors 256 -unique-colors -format '%w' info:)
  [ "$count" -gt 16 ] || { echo "$count colours"; return 1; }
}
wait_screen 30 "$work/first.png" shows_pictures ||
  fail "the camera shows no pictures ($screen_complaint): $(cat "$work/program.log")"

echo "== the pictures move"
convert "$work/first.png" -crop "$crop" +repage "$work/first-camera.png"
moved_on() {
  local changed
  convert "$1" -crop "$crop" +repage "$work/second-camera.png"
  changed=$(compare -metric AE "$work/first-camera.png" "$work/second-camera.png" null: 2>&1 || true)
  [ "${changed%% *}" -gt 100 ] 2>/dev/null || { echo "$changed pixels differ"; return 1; }
}
wait_screen 30 "$work/second.png" moved_on || fail "the picture did not change ($screen_complaint)"
cp "$work/second.png" "$output/camera_under_xvfb.png"
echo "screenshot: $output/camera_under_xvfb.png"

echo "== the program ends cleanly"
"$post" QuarroAppKill || fail "the message did not reach the window"
wait_exit "$program_pid" 10 || fail "the program did not end"
[ "$code" = 0 ] || fail "the program exited $code: $(cat "$work/program.log")"
echo "all passed"

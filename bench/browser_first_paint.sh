#!/usr/bin/env bash
# The browser element's first paint, on a virtual display with a local web
# server serving a page of one colour, beside the web engine's minimal
# example window showing the same page at the same place, in the same run:
# - window: from the start to the window on screen (for the program, the
#   page with the browser element is shown by then);
# - first paint: from the window on screen to the web page's colour on the
#   screen (screenshots taken as fast as they come, about 20 a second);
# and the memory (resident, of the process and of it with its helper
# processes) of the program with and without a browser element, a second
# after the page has painted.
# Usage: bench/browser_first_paint.sh [runs] (default 5); needs build/release and
# root (or CAP_SYS_ADMIN) for the network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=$PWD/build/release
for tool in "$build/quarro" "$build/bench/webengine_minimal" "$build/tests/quarro_browser_program"; do
  [ -x "$tool" ] || { echo "build the release tree first (scripts/build.sh release): $tool"; exit 1; }
done

# A network namespace of its own (the program binds the Ethernet ports on
# every address) with a display of its own inside.
if [ "${2:-}" != "--inside" ]; then
  exec unshare -n bash "$0" "$runs" --inside
fi
ip link set lo up

scratch=$(mktemp -d)
children=()
trap 'for c in "${children[@]}"; do kill "$c" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source tests/support/screen_checks.sh
start_xvfb "$scratch" -nolisten unix
export QUARRO_HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# As root the web engine's sandbox cannot start.
[ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

mkdir -p "$scratch/site"
echo '<!DOCTYPE html><html><body style="margin:0;background:rgb(20,180,60)"></body></html>' >"$scratch/site/page.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$scratch/site" >"$scratch/http.log" 2>&1 &
children+=("$!")
for _ in $(seq 100); do grep -q 'port [0-9]' "$scratch/http.log" && break; sleep 0.05; done
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$scratch/http.log" | head -1)
url="http://127.0.0.1:$port/page.html"
read -r _ element_x element_y element_width element_height _ <<<"$("$build/tests/quarro_browser_program" "$scratch/browser.dat" "$url")"
"$build/tests/quarro_browser_program" "$scratch/plain.dat" - >/dev/null

now_us() { echo $(( $(date +%s%N) / 1000 )); }
is_green() { # pixel $1,$2 of the screen
  local shown
  shown=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1)
  [[ $shown == *"(20,180,60)"* || $shown == *"#14B43C"* ]]
}
viewable() { xwininfo -name "$1" 2>/dev/null | grep -q IsViewable; }
# Resident kB of a process, and of it with every process below it.
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_rss() {
  local total=$(rss "$1") child
  for child in $(pgrep -P "$1"); do total=$((total + $(tree_rss "$child"))); done
  echo "$total"
}

# Starts a command, waits for its window named $1 and for green at $2,$3;
# prints "window_ms paint_ms pid".
measure() {
  local name=$1 x=$2 y=$3; shift 3
  local start window pid
  start=$(now_us)
  "$@" >"$scratch/run.log" 2>&1 &
  pid=$!
  until viewable "$name"; do
    kill -0 "$pid" 2>/dev/null && [ $(( $(now_us) - start )) -lt 60000000 ] ||
      { echo "no window: $(tail -5 "$scratch/run.log")" >&2; exit 1; }
  done
  window=$(now_us)
  until is_green "$x" "$y"; do
    [ $(( $(now_us) - start )) -lt 60000000 ] || { echo "no page: $(tail -5 "$scratch/run.log")" >&2; exit 1; }
  done
  echo "$(( (window - start) / 1000 )) $(( ($(now_us) - window) / 1000 )) $pid"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

program_window=() program_paint=() minimal_window=() minimal_paint=()
for run in $(seq "$runs"); do
  # The program's screen lies where its skin puts it: find the element's
  # centre from the window's place once.
  "$build/quarro" -datafile "$scratch/browser.dat" >"$scratch/program.log" 2>&1 &
  pid=$!
  start=$(now_us)
  until viewable "ZYL QM2 Emulator"; do sleep 0.01; done
  window=$(now_us)
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^ZYL QM2 Emulator$' | head -1)")"
  marker=$(convert "$build/resources/generated/skin_20016.png" -alpha off -fill black +opaque '#00FFFF' -format '%@' info:)
  [[ $marker =~ ^1x1\+([0-9]+)\+([0-9]+)$ ]]
  cx=$((X + BASH_REMATCH[1] + element_x + element_width / 2)) cy=$((Y + BASH_REMATCH[2] + element_y + element_height / 2))
  until is_green "$cx" "$cy"; do
    [ $(( $(now_us) - start )) -lt 60000000 ] || { echo "the program showed no page" >&2; exit 1; }
  done
  painted=$(now_us)
  program_window+=($(( (window - start) / 1000 ))) program_paint+=($(( (painted - window) / 1000 )))
  if [ "$run" = 1 ]; then
    sleep 1
    with_browser="$(rss "$pid") $(tree_rss "$pid")"
  fi
  "$build/tests/quarro_post_message" QuarroAppKill >/dev/null
  wait "$pid" || true

  read -r w p mpid <<<"$(measure "webengine minimal" "$cx" "$cy" \
    "$build/bench/webengine_minimal" "$url" "$((cx - element_width / 2))" "$((cy - element_height / 2))" \
    "$element_width" "$element_height")"
  minimal_window+=("$w") minimal_paint+=("$p")
  if [ "$run" = 1 ]; then
    sleep 1
    minimal_memory="$(rss "$mpid") $(tree_rss "$mpid")"
  fi
  kill "$mpid"; wait "$mpid" 2>/dev/null || true
done

"$build/quarro" -datafile "$scratch/plain.dat" >/dev/null 2>&1 &
pid=$!
until viewable "ZYL QM2 Emulator"; do sleep 0.01; done
sleep 1
without_browser="$(rss "$pid") $(tree_rss "$pid")"
"$build/tests/quarro_post_message" QuarroAppKill >/dev/null
wait "$pid" || true

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "program  start to window, ms: ${program_window[*]} (median $(median "${program_window[@]}"))"
echo "program  window to web page's first paint, ms: ${program_paint[*]} (median $(median "${program_paint[@]}"))"
echo "minimal  start to window, ms: ${minimal_window[*]} (median $(median "${minimal_window[@]}"))"
echo "minimal  window to web page's first paint, ms: ${minimal_paint[*]} (median $(median "${minimal_paint[@]}"))"
read -r a b <<<"$with_browser"; echo "program with a browser element: ${a} kB resident, ${b} kB with its helpers"
read -r a b <<<"$without_browser"; echo "program without a browser element: ${a} kB resident, ${b} kB with its helpers"
read -r a b <<<"$minimal_memory"; echo "minimal example window: ${a} kB resident, ${b} kB with its helpers"

#!/usr/bin/env bash
# Time from the program's start to its window on screen, on a virtual
# display, for the demo display program as the device window (model 82) and
# as the desktop edition: the median of several runs each. Beside them the
# peak memory (VmHWM) of the program at that point and of a bare Qt window.
# Usage: bench/startup_time.sh [runs] (default 9); needs build/release.
# The window counts as on screen once the display reports it viewable; by
# then the network has started, the desktop settings are loaded and saved,
# and the page view has composed the first page, and the first frame is
# painted right then, from the window's surface.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
build=$PWD/build/release
[ -x "$build/quarro" ] || { echo "build the release tree first (scripts/build.sh release)"; exit 1; }

scratch=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb"; rm -rf "$scratch"' EXIT
mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/displayfd" 2>"$scratch/xvfb.log" &
xvfb=$!
display=$(timeout 10 head -n 1 "$scratch/displayfd") || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
export QUARRO_HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
"$build/tests/quarro_demo_program" "$scratch/device.dat"
"$build/tests/quarro_demo_program" -desktop "$scratch/desktop.dat"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Starts "$@", waits until the window named $title is viewable; sets
# elapsed_ms and peak (kB), and leaves the process in $started.
start_and_wait() {
  local title=$1; shift
  local start; start=$(now_us)
  "$@" &
  started=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q IsViewable; do
    if ! kill -0 "$started" 2>/dev/null || [ $(( $(now_us) - start )) -gt 30000000 ]; then
      kill "$started" 2>/dev/null || true
      echo "the window \"$title\" did not appear within 30 s" >&2
      exit 1
    fi
  done
  elapsed_ms=$(( ($(now_us) - start) / 1000 ))
  peak=$(peak_kb "$started")
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

measure() {
  local name=$1 title=$2 program=$3
  local times=() peaks=()
  for _ in $(seq "$runs"); do
    start_and_wait "$title" "$build/quarro" -datafile "$program"
    times+=("$elapsed_ms"); peaks+=("$peak")
    "$build/tests/quarro_post_message" QuarroAppKill >/dev/null
    wait "$started"
  done
  echo "$name: start to window on screen, ms: ${times[*]}"
  echo "$name: median $(median "${times[@]}") ms, peak memory (VmHWM) median $(median "${peaks[@]}") kB"
}

measure "device window (model 82)" "ZYL QM2 Emulator" "$scratch/device.dat"
measure "desktop edition (model 21)" "ZYL Skrimo" "$scratch/desktop.dat"

peaks=()
for _ in $(seq "$runs"); do
  start_and_wait "bare Qt window" "$build/bench/bare_qt_window"
  peaks+=("$peak")
  kill "$started"; wait "$started" 2>/dev/null || true
done
echo "bare Qt window: peak memory (VmHWM) median $(median "${peaks[@]}") kB"

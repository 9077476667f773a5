#!/usr/bin/env bash
# Time from the program's start to its window on screen, with the demo
# display program, on a virtual display: the median of several runs.
# Usage: bench/startup_time.sh [runs] (default 9); needs build/release.
# The window counts as on screen once the display reports it viewable; by
# then the network has started and the page view has composed the first
# page, and the first frame is painted right then, from the window's surface.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
build=$PWD/build/release
[ -x "$build/quarro" ] || { echo "build the release tree first (scripts/build.sh release)"; exit 1; }

if [ "${2:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$runs" --inside
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QUARRO_HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
"$build/tests/quarro_demo_program" "$scratch/demo.dat"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
times=()
for run in $(seq "$runs"); do
  start=$(now_us)
  "$build/quarro" -datafile "$scratch/demo.dat" &
  program=$!
  # A program that died or never shows its window ends the measurement.
  until xwininfo -name "ZYL QM2 Emulator" 2>/dev/null | grep -q IsViewable; do
    if ! kill -0 "$program" 2>/dev/null || [ $(( $(now_us) - start )) -gt 30000000 ]; then
      kill "$program" 2>/dev/null || true
      echo "run $run: the window did not appear within 30 s" >&2
      exit 1
    fi
  done
  end=$(now_us)
  times+=($(( (end - start) / 1000 )))
  "$build/tests/quarro_post_message" QuarroAppKill >/dev/null
  wait "$program"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to window on screen, ms: ${times[*]}"
echo "median: ${sorted[$(( runs / 2 ))]} ms"

#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on the bundled
# demo display program. With a display the window stays until you close it;
# without one the program runs for a few seconds on a virtual display and a
# screenshot is saved (the script says where).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
QUARRO_JOBS=${QUARRO_JOBS:-$(nproc)} scripts/build.sh release

build=$PWD/build/release
demo=$build/demo.dat
"$build/tests/quarro_demo_program" "$demo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the demo; close its window (or right-click, then Close) to end it."
  exec "$build/quarro" -datafile "$demo"
fi

screenshot=$build/demo-screenshot.png
seconds=${QUARRO_DEMO_SECONDS:-4}
# The demo gets a registry and runtime folder of its own, so it never meets
# a copy of the program that already runs.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
QUARRO_HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash -c '
    "$1" -datafile "$2" &
    program=$!
    sleep "$3"
    import -window root "$4"
    "$5" QuarroAppKill >/dev/null || kill "$program"
    wait "$program"
  ' run-demo "$build/quarro" "$demo" "$seconds" "$screenshot" "$build/tests/quarro_post_message"
echo "No display: the demo ran for $seconds seconds on a virtual one."
echo "Screenshot: $screenshot"

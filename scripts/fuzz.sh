#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for the given seconds (default 60),
# in parallel, seeded from fuzz/corpus/<target> and checking the kept
# findings in fuzz/regressions/<target> first. Fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shopt -s nullglob
status=0
pids=()
names=()
mkdir -p build/fuzz/work
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=build/fuzz/work/$name
  rm -rf "$work"; mkdir -p "$work/corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  if [ -d "fuzz/regressions/$name" ]; then
    "$target" fuzz/regressions/$name/* >"$work/regressions.log" 2>&1 || { echo "regression found by $name"; cat "$work/regressions.log"; status=1; }
  fi
  ( cd "$work" && "../../../../$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      corpus $(for s in "${seeds[@]}"; do echo "../../../../$s"; done) >fuzz.log 2>&1 ) &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz target ${names[$i]} failed:"
    tail -n 60 "build/fuzz/work/${names[$i]}/fuzz.log"
    status=1
  else
    echo "fuzz target ${names[$i]}: $(grep -E '^Done' "build/fuzz/work/${names[$i]}/fuzz.log" | tail -1)"
  fi
done
exit $status

#!/usr/bin/env bash
# Installs what is needed, builds every tree and runs every test: the normal
# build, the AddressSanitizer + UndefinedBehaviorSanitizer build, the
# ThreadSanitizer build of the threaded tests, and each fuzz target for a
# bounded time. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=${QUARRO_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp

for kind in release asan tsan fuzz; do
  echo "== build $kind"
  scripts/build.sh "$kind"
done

for kind in release asan tsan; do
  echo "== test $kind"
  ctest --test-dir "build/$kind" -j "$jobs" --output-on-failure --no-tests=ignore
done

echo "== fuzz"
scripts/fuzz.sh "${QUARRO_FUZZ_SECONDS:-60}"

echo "== all tests passed"

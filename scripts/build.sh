#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <kind>, where kind is
#   release  the program, tests and benchmarks (build/release)
#   asan     the same with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   tsan     the threaded tests with ThreadSanitizer (build/tsan)
#   fuzz     the fuzz targets, clang with libFuzzer, ASan and UBSan (build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
jobs=${QUARRO_JOBS:-$(nproc)}
common=(-DQUARRO_WERROR=ON)
case "$kind" in
  release) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=Debug -DQUARRO_SANITIZE=address,undefined -DQUARRO_BENCH=OFF) ;;
  tsan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARRO_SANITIZE=thread -DQUARRO_BENCH=OFF) ;;
  fuzz)
    common=()
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
             -DQUARRO_FUZZ=ON -DQUARRO_SANITIZE=address,undefined -DQUARRO_TESTS=OFF -DQUARRO_BENCH=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

cmake -S . -B "build/$kind" "${common[@]}" "${options[@]}" >/dev/null
cmake --build "build/$kind" -j "$jobs"

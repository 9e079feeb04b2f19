#!/bin/sh
# Builds the relay and runs every test.
#   tools/test.sh                 build in ./build and run all tests
#   tools/test.sh --sanitize      build in ./build-asan with AddressSanitizer
#                                 and UndefinedBehaviorSanitizer and run them
set -eu
cd "$(dirname "$0")/.."
dir=build
flags=""
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags="-DMAILRELAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
  shift
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" $flags >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"

#!/bin/sh
# Builds the relay and runs every test.
#   tools/test.sh                 build in ./build and run all tests
#   tools/test.sh --sanitize      build in ./build-asan with AddressSanitizer
#                                 and UndefinedBehaviorSanitizer and run them
#   tools/test.sh --fuzz          build in ./build-fuzz with clang, the
#                                 sanitizers and every library instrumented
#                                 for libFuzzer, and run all tests with the
#                                 bounded runs of the fuzz targets
# Further arguments go to ctest (e.g. -LE slow: the unit tests only);
# MAILRELAY_CMAKE_FLAGS adds options to the configuration (CI:
# -DMAILRELAY_DEBUG_INFO=-g1).
set -eu
cd "$(dirname "$0")/.."
dir=build
flags=""
case "${1:-}" in
  --sanitize)
    dir=build-asan
    flags="-DMAILRELAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
    shift;;
  --fuzz)
    dir=build-fuzz
    flags="-DMAILRELAY_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug"
    export CC=clang CXX=clang++
    shift;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" $flags ${MAILRELAY_CMAKE_FLAGS:-} >/dev/null
cmake --build "$dir" -j "$jobs"
# Twice as many tests as cores: the slow ones mostly wait on their peers,
# the relay's queues and time-outs.
ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 2))" "$@"

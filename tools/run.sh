#!/bin/sh
# Builds the relay's programs (not the tests) and runs it on a local data
# directory (./data by default; created on first use) with unprivileged
# ports.  Stop it with Ctrl-C or `build/bin/tavorn quit DIR`.
set -eu
cd "$(dirname "$0")/.."
data=$(realpath -m "${1:-data}")
cmake -S . -B build >/dev/null
cmake --build build --target programs -j "$(nproc 2>/dev/null || echo 2)"
[ -f "$data/tavorn.ini" ] || build/bin/tavorn init "$data"
exec build/bin/tavorn server "$data"

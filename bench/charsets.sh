#!/bin/sh
# Character set conversion, csconv (libcharsvc) beside iconv (glibc) on this
# machine: the same generated texts through both, both directions between
# UTF-8 and each charset, with MB/s per side and the ratio (lib/charsets.py).
#
# usage: bench/charsets.sh [--smoke] [-s MB] [-n RUNS]
#   --smoke   tiny texts, one run (the CI run)
#   -s MB     size of each text in UTF-8 (default 4)
#   -n RUNS   timed runs per side and row (default 5)
#   Programs come from $MAILRELAY_BIN, else build/bin.
set -u
. "$(dirname "$0")/lib/common.sh"
BIN=${MAILRELAY_BIN:-$BENCH_SRC/build/bin}
[ -x "$BIN/csconv" ] || die "$BIN/csconv is missing: build the relay first"
[ -x "$BIN/csheaders" ] || die "$BIN/csheaders is missing: build the relay first"
[ -f "$BIN/krvcsx13.tlb" ] || die "$BIN/krvcsx13.tlb is missing: build the relay first"
command -v iconv >/dev/null || die "iconv (Debian package libc-bin) is missing"
exec $PY "$BENCH_LIB/charsets.py" "$BIN" "$@"

#!/bin/sh
# Inbound conversion: queued inbound messages of 2 KB converted into
# MAIL.BOX per second.
#
# The relay first takes N messages for a local user (controller and inbound
# transport only, untimed) and keeps them in its inbound work queue; then
# the inbound conversion task is started by console command and timed until
# every message is converted (state 8).  Reported: messages per second, CPU
# seconds and peak memory (Pss) of the relay's whole process tree while it
# converts.  There is no Postfix counterpart (Postfix does not convert).
#
# usage: bench/inconversion.sh [--smoke] [-n N]
#   Programs come from $MAILRELAY_BIN, else build/bin.
set -u
. "$(dirname "$0")/lib/common.sh"

N=2000
SIZE=2048
LIMIT=900
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=20; LIMIT=120 ;;
    -n) N=$2; shift ;;
    *) die "usage: $0 [--smoke] [-n N]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay recvcontrol recvworker xlatein wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
[ -x /usr/sbin/smtp-source ] || die "smtp-source (Debian package postfix) is missing"

queued_all() { [ "$(wq_count in 6)" -ge "$N" ]; }
converted_all() { [ "$(wq_count in 8)" -ge "$N" ]; }

relay_init "mailrelay Start Inbound Transport"
relay_start "SMTP_RESOLVER=127.0.0.1:9"
"$BENCH_LIB/send.sh" "127.0.0.1:$RELAY_PORT" 4 "$N" "$SIZE" "$LIMIT" "$WORK/source.out" bob@mailrelay.test
wait_until 30 queued_all || die "only $(wq_count in 6) of $N messages were queued"

measure_start "$RELAY_SERVER"
timeout 60 "$BIN/tavorn" tell "$RD" mailrelay "Start Inbound Conversion" >/dev/null 2>&1
WAIT_STEP=0.1 wait_until "$LIMIT" converted_all
measure_stop
got=$(wq_count in 8)
check=ok
[ "$got" -eq "$N" ] || check="converted $got"
result_add convert relay "1 task" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
relay_stop

printf '\nInbound conversion, %s messages of %s bytes into MAIL.BOX, %s cores, %s\n\n' "$N" "$SIZE" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
! grep -v '|ok$' "$RESULTS" | grep -q .

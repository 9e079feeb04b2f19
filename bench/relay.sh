#!/bin/sh
# The end-to-end relay road, the relay beside Postfix on this machine.
#
# smtp-source sends N messages of 2 KB over S sessions for recipients of the
# three next hops hop0.test .. hop2.test; the relay (every task running)
# takes them in, its inbound conversion relays them into the outbound work
# queue and its outbound transport delivers them to the smtp-sink of each
# hop (MX records from dnsmasq on loopback).  Postfix relays the same load
# through its transport map to the same sinks.  Done when the sinks have
# received all N messages.  Needs xlatein; without it the script says so
# and exits 77 (skipped).
#
# usage: bench/relay.sh [--smoke] [-n N] [-s S] [--no-postfix]
set -u
. "$(dirname "$0")/lib/common.sh"

N=5000
S=20
SIZE=2048
LIMIT=1800
POSTFIX=yes
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=20; S=2; LIMIT=120 ;;
    -n) N=$2; shift ;;
    -s) S=$2; shift ;;
    --no-postfix) POSTFIX=no ;;
    *) die "usage: $0 [--smoke] [-n N] [-s S] [--no-postfix]" ;;
  esac
  shift
done

bench_init
# Until the inbound conversion exists, xlatein is an idle placeholder task
# (built from framework/stubtasks) and nothing would ever be relayed.
if [ ! -f "$BENCH_SRC/xlatein/CMakeLists.txt" ]; then
  say "xlatein does not convert mail yet: the end-to-end relay road cannot be measured"
  exit 77
fi
for p in tavorn mailrelay xlateout sendcontrol sendworker xlatein recvcontrol recvworker rpt wqbench; do
  if [ ! -x "$BIN/$p" ]; then
    say "$BIN/$p does not exist yet: the end-to-end relay road cannot be measured"
    exit 77
  fi
done
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

HOPS=3
RCPTS=bench@hop0.test,bench@hop1.test,bench@hop2.test
sinks_start $HOPS
dns_start $HOPS

delivered() { [ $(( $(sink_total) - before )) -ge "$N" ]; }

# The relay: every task.
before=$(sink_total)
relay_init "mailrelay"
relay_start "SMTP_RESOLVER=127.0.0.1:$DNS_PORT" "SMTP_OPORT=$SINK_PORT"
measure_start "$RELAY_SERVER"
"$BENCH_LIB/send.sh" "127.0.0.1:$RELAY_PORT" "$S" "$N" "$SIZE" "$LIMIT" "$WORK/source.out" "$RCPTS"
WAIT_STEP=0.25 wait_until "$LIMIT" delivered
measure_stop
got=$(( $(sink_total) - before ))
check=ok
[ "$got" -eq "$N" ] || check="sinks got $got"
result_add relay relay "$S sessions" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
relay_stop

if [ "$POSTFIX" = yes ]; then
  before=$(sink_total)
  pf_setup sinks $HOPS
  # No hold here: Postfix relays as the mail comes in.
  sed -i '/^smtpd_recipient_restrictions/d' "$PF/main.cf"
  pf_start
  measure_start "$PF_MASTER"
  "$BENCH_LIB/send.sh" "127.0.0.1:$PF_PORT" "$S" "$N" "$SIZE" "$LIMIT" "$WORK/source.out" "$RCPTS"
  WAIT_STEP=0.25 wait_until "$LIMIT" delivered
  measure_stop
  got=$(( $(sink_total) - before ))
  check=ok
  [ "$got" -eq "$N" ] || check="sinks got $got"
  result_add relay postfix "$S sessions" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  pf_stop
fi

printf '\nEnd-to-end relaying, %s messages of %s bytes to %s next hops, %s cores, %s\n\n' "$N" "$SIZE" "$HOPS" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
! grep -v '|ok$' "$RESULTS" | grep -q .

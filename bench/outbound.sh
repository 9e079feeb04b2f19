#!/bin/sh
# Outbound delivery, the relay beside Postfix on this machine.
#
# N messages of 2 KB, one recipient each, for three next hops hop0.test,
# hop1.test and hop2.test, each served by an smtp-sink on 127.0.0.2-4.
# - The relay: the messages are preloaded into the outbound work queue
#   (wqbench preload, written as the outbound conversion writes them), then
#   the server starts with the outbound transport only; the hops resolve
#   through dnsmasq on loopback (MX records).  Done when every message is in
#   the state "all recipients sent".
# - Postfix: the messages go in through its smtpd and are put on hold;
#   released at once, done when its queue is empty.  Its transport map
#   points each hop at the same sink.
# Each setting runs both sides: "defaults" (the relay's 3 sendworkers,
# Postfix's 20 connections per destination) and "1 conn per hop" (Postfix's
# destination concurrency limited to 1, as the relay's one worker per next
# hop).  Reported: messages per second, CPU seconds and peak memory (Pss)
# of every process of each side, and the relay/Postfix ratio.
#
# usage: bench/outbound.sh [--smoke] [-n N] [--no-postfix] [--no-relay]
set -u
. "$(dirname "$0")/lib/common.sh"

N=5000
SIZE=2048
LIMIT=1800
POSTFIX=yes
RELAY=yes
SETTINGS="defaults equal"
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=20; LIMIT=90; SETTINGS=defaults ;;
    -n) N=$2; shift ;;
    --no-postfix) POSTFIX=no ;;
    --no-relay) RELAY=no ;;
    *) die "usage: $0 [--smoke] [-n N] [--no-postfix] [--no-relay]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay sendcontrol sendworker wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
[ -x /usr/sbin/smtp-sink ] && [ -x /usr/sbin/dnsmasq ] || die "smtp-sink (postfix) and dnsmasq are needed"
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

HOPS=3
sinks_start $HOPS
dns_start $HOPS

sent_all() { [ "$(wq_count out 3)" -ge "$N" ]; }

relay_run() {  # SETTING
  before=$(sink_total)
  relay_init "mailrelay Start Outbound Transport"
  "$BIN/wqbench" preload "$RD" "$N" "$HOPS" "$SIZE" || die "preloading the outbound queue failed"
  # Timed from the server's start: sendcontrol loads the queue as it starts.
  relay_launch "SMTP_RESOLVER=127.0.0.1:$DNS_PORT" "SMTP_OPORT=$SINK_PORT"
  measure_start "$RELAY_SERVER"
  WAIT_STEP=0.25 wait_until "$LIMIT" sent_all
  measure_stop
  got=$(wq_count out 3)
  check=ok
  [ "$got" -eq "$N" ] || check="sent $got"
  sleep 0.5
  [ $(( $(sink_total) - before )) -eq "$N" ] || check="sinks got $(( $(sink_total) - before ))"
  [ "$check" = ok ] || say "relay, $1: $(grep -i 'error\|fail' "$RD/log.txt" | tail -3)"
  result_add outbound relay "$1" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"; RD=""
}

postfix_run() {  # SETTING
  before=$(sink_total)
  pf_setup sinks $HOPS
  if [ "$1" = "1 conn per hop" ]; then
    printf 'default_destination_concurrency_limit = 1\ninitial_destination_concurrency = 1\n' >> "$PF/main.cf"
  fi
  pf_start
  "$BENCH_LIB/send.sh" "127.0.0.1:$PF_PORT" 6 "$N" "$SIZE" "$LIMIT" "$WORK/source.out" \
    bench@hop0.test,bench@hop1.test,bench@hop2.test || die "injecting into Postfix failed: $(tail -3 "$WORK/source.out")"
  WAIT_STEP=0.25 wait_until 120 sh -c "[ \$(find '$P/spool/hold' -type f | wc -l) -ge $N ]" || \
    die "Postfix did not hold the messages: $(tail -3 "$P/maillog")"
  measure_start "$PF_MASTER"
  pf_release
  WAIT_STEP=0.25 wait_until "$LIMIT" pf_queue_empty
  measure_stop
  got=$(grep -c 'status=sent' "$P/maillog")
  check=ok
  [ "$got" -eq "$N" ] || check="sent $got"
  sleep 0.5
  [ $(( $(sink_total) - before )) -eq "$N" ] || check="sinks got $(( $(sink_total) - before ))"
  result_add outbound postfix "$1" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  pf_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
}

for s in $SETTINGS; do
  case $s in
    defaults)
      [ "$RELAY" = yes ] && relay_run defaults
      [ "$POSTFIX" = yes ] && postfix_run defaults ;;
    equal)
      # The relay runs one connection per next hop at its defaults already;
      # it runs again so that both sides of this row come from one run.
      [ "$RELAY" = yes ] && relay_run "1 conn per hop"
      [ "$POSTFIX" = yes ] && postfix_run "1 conn per hop" ;;
  esac
done

printf '\nOutbound delivery, %s messages of %s bytes to %s next hops, %s cores, %s\n\n' "$N" "$SIZE" "$HOPS" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
! grep -v '|ok$' "$RESULTS" | grep -q .

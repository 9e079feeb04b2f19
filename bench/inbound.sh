#!/bin/sh
# Inbound acceptance, the relay beside Postfix on this machine.
#
# smtp-source sends N messages of 2 KB (one per connection) over S parallel
# sessions (lib/send.sh: a refused session is tried again) to the relay's
# SMTP listener and to a private Postfix smtpd whose
# transport discards.  A message counts once it is stored durably: for the
# relay, once it is a document of the inbound work queue (only the inbound
# transport runs, so nothing consumes the queue); for Postfix, once smtpd
# has answered 250 (cleanup has written and synced the queue file).
# Reported: messages per second, CPU seconds and peak memory (Pss) of every
# process of each side, and the relay/Postfix ratio.
#
# usage: bench/inbound.sh [--smoke] [-n N] [-s "8 20"] [-w WORKERS] [--no-postfix]
#   --smoke   N=20 over 2 sessions, bounded time (the CI run)
#   -w        the relay's SMTPMaxInbTasks (receiving workers; default 3,
#             at most 8) instead of its default
#   Programs come from $MAILRELAY_BIN, else build/bin.  Postfix needs root.
set -u
. "$(dirname "$0")/lib/common.sh"

N=5000
SESSIONS="8 20"
SIZE=2048
LIMIT=900
POSTFIX=yes
WORKERS=""
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=20; SESSIONS=2; LIMIT=60 ;;
    -n) N=$2; shift ;;
    -s) SESSIONS=$2; shift ;;
    -w) WORKERS=$2; shift ;;
    --no-postfix) POSTFIX=no ;;
    *) die "usage: $0 [--smoke] [-n N] [-s \"8 20\"] [-w WORKERS] [--no-postfix]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay recvcontrol recvworker wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
[ -x /usr/sbin/smtp-source ] || die "smtp-source (Debian package postfix) is missing"
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

# send PORT SESSIONS: the load, bounded in time; complaints go to a file.
send() { "$BENCH_LIB/send.sh" "127.0.0.1:$1" "$2" "$N" "$SIZE" "$LIMIT" "$WORK/source.out"; }

stored_all() { [ "$(wq_count in 0)" -ge "$N" ]; }

for s in $SESSIONS; do
  # The relay: controller and inbound transport only.
  relay_init "mailrelay Start Inbound Transport"
  setting="$s sessions"
  if [ -n "$WORKERS" ]; then
    "$BIN/wqbench" set "$RD" SMTPMaxInbTasks "$WORKERS" || die "cannot set SMTPMaxInbTasks"
    setting="$s sessions, $WORKERS workers"
  fi
  # Both sides answer the client's reverse look-up of 127.0.0.1 from
  # /etc/hosts.  Should a machine's hosts file not name it, the relay's DNS
  # query goes to a closed local port, so that no DNS server is measured.
  relay_start "SMTP_RESOLVER=127.0.0.1:9"
  measure_start "$RELAY_SERVER"
  send "$RELAY_PORT" "$s"
  # Every 250 was given after the store; a short grace covers the count.
  wait_until 10 stored_all
  measure_stop
  got=$(wq_count in 0)
  check=ok
  [ "$got" -eq "$N" ] || check="stored $got"
  result_add inbound relay "$setting" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  [ "$check" = ok ] || say "relay, $s sessions: $(tail -3 "$WORK/source.out")"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"; RD=""

  if [ "$POSTFIX" = yes ]; then
    pf_setup discard
    pf_start
    measure_start "$PF_MASTER"
    send "$PF_PORT" "$s"
    rc=$?
    measure_stop
    # Untimed check: every message reached the discard transport.
    wait_until "$LIMIT" sh -c "[ \$(grep -c 'status=sent' '$P/maillog') -ge $N ]"
    got=$(pf_log_count 'status=sent')
    check=ok
    [ "$rc" -eq 0 ] && [ "$got" -eq "$N" ] || check="discarded $got"
    result_add inbound postfix "$setting" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
    pf_stop
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
  fi
done

printf '\nInbound acceptance, %s messages of %s bytes, %s cores, %s\n\n' "$N" "$SIZE" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
# The smoke run fails when a side did not store every message.
! grep -v '|ok$' "$RESULTS" | grep -q .

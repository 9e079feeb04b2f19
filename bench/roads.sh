#!/bin/sh
# The two roads of a message, the relay beside Postfix on this machine.
#
# Outbound road: N text messages of 2 KB, one recipient each, for the next
# hops hop0.test .. hop2.test (an smtp-sink each on 127.0.0.2-4).
# - The relay: the messages are deposited into SMTP.BOX by the router
#   stand-in (tavorn mail send, not timed); then the server starts with the
#   outbound tasks (xlateout, sendcontrol and its workers); done when the
#   sinks have received every message.  Measured: the server's process tree.
# - Postfix: the same messages handed to its sendmail one after another
#   (sendmail, postdrop, pickup, cleanup, qmgr, smtp) and delivered through
#   its transport map to the same sinks; done when the sinks have them all.
#   Measured: the master's process tree (sendmail and postdrop are the
#   script's children, in the seconds but not in the CPU column).
# Inbound road: smtp-source sends N messages of 2 KB over S sessions for
# one local user.
# - The relay: the inbound tasks (recvcontrol and its workers, xlatein);
#   done when xlatein has converted every message into MAIL.BOX.
# - Postfix: delivery into a local Maildir (its virtual delivery agent);
#   done when the Maildir holds every message.
# Reported: messages per second, CPU seconds and peak memory (Pss) of each
# side's process tree, and the relay/Postfix ratio.
#
# usage: bench/roads.sh [--smoke] [-n N] [-s S] [--no-postfix] [--out-only|--in-only]
set -u
. "$(dirname "$0")/lib/common.sh"

N=1000
S=8
SIZE=2048
LIMIT=1800
POSTFIX=yes
ROADS="outbound inbound"
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=6; S=2; LIMIT=120 ;;
    -n) N=$2; shift ;;
    -s) S=$2; shift ;;
    --no-postfix) POSTFIX=no ;;
    --out-only) ROADS=outbound ;;
    --in-only) ROADS=inbound ;;
    *) die "usage: $0 [--smoke] [-n N] [-s S] [--no-postfix] [--out-only|--in-only]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay xlateout sendcontrol sendworker xlatein recvcontrol recvworker wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
[ -x /usr/sbin/smtp-sink ] && [ -x /usr/sbin/smtp-source ] && [ -x /usr/sbin/dnsmasq ] || \
  die "smtp-sink, smtp-source (postfix) and dnsmasq are needed"
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

HOPS=3
sinks_start $HOPS
dns_start $HOPS

# The body: lines of words up to SIZE bytes.
BODY=$WORK/body.txt
$PY -c '
import sys
size = int(sys.argv[1]); out = []; n = 0; i = 0
while n < size:
    line = "Line %d of the text of a benchmark message, some words to wrap." % i
    out.append(line); n += len(line) + 1; i += 1
open(sys.argv[2], "w").write("\n".join(out) + "\n")' "$SIZE" "$BODY"

sinks_have() { [ $(( $(sink_total) - $1 )) -ge "$N" ]; }

outbound_relay() {
  before=$(sink_total)
  relay_init "mailrelay Start Outbound"
  i=0
  while [ "$i" -lt "$N" ]; do
    "$BIN/tavorn" mail "$RD" send --from alice --to "user$i@hop$((i % HOPS)).test" --subject "Benchmark message $i" \
      --body-file "$BODY" > /dev/null || die "tavorn mail send failed"
    i=$((i + 1))
  done
  relay_launch "SMTP_RESOLVER=127.0.0.1:$DNS_PORT" "SMTP_OPORT=$SINK_PORT"
  measure_start "$RELAY_SERVER"
  WAIT_STEP=0.25 wait_until "$LIMIT" sinks_have "$before"
  measure_stop
  check=ok
  sleep 0.5
  got=$(( $(sink_total) - before ))
  [ "$got" -eq "$N" ] || check="sinks got $got"
  [ "$check" = ok ] || say "relay, outbound: $(grep -i 'error\|fail' "$RD/log.txt" | tail -3)"
  result_add "outbound road" relay "deposit to sinks" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"; RD=""
}

outbound_postfix() {
  before=$(sink_total)
  pf_setup sinks $HOPS
  printf 'authorized_submit_users = static:anyone\n' >> "$PF/main.cf"
  pf_start
  MSGS=$WORK/pfmsgs
  mkdir -p "$MSGS"
  i=0
  while [ "$i" -lt "$N" ]; do
    { printf 'From: bench@pfbench.test\nTo: user%s@hop%s.test\nSubject: Benchmark message %s\n\n' "$i" $((i % HOPS)) "$i"
      cat "$BODY"; } > "$MSGS/$i.eml"
    i=$((i + 1))
  done
  measure_start "$PF_MASTER"
  i=0
  while [ "$i" -lt "$N" ]; do
    /usr/sbin/sendmail -C "$PF" -i -t < "$MSGS/$i.eml" || die "sendmail failed"
    i=$((i + 1))
  done
  WAIT_STEP=0.25 wait_until "$LIMIT" sinks_have "$before"
  measure_stop
  check=ok
  sleep 0.5
  got=$(( $(sink_total) - before ))
  [ "$got" -eq "$N" ] || check="sinks got $got"
  result_add "outbound road" postfix "deposit to sinks" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  pf_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
}

converted_all() { [ "$(wq_count in 8)" -ge "$N" ]; }

inbound_relay() {
  relay_init "mailrelay Start Inbound"
  relay_start "SMTP_RESOLVER=127.0.0.1:9"
  measure_start "$RELAY_SERVER"
  "$BENCH_LIB/send.sh" "127.0.0.1:$RELAY_PORT" "$S" "$N" "$SIZE" "$LIMIT" "$WORK/source.out" bob@mailrelay.test
  WAIT_STEP=0.25 wait_until "$LIMIT" converted_all
  measure_stop
  check=ok
  got=$("$BIN/tavorn" mail "$RD" list MAIL.BOX | grep -c "^[0-9]")
  [ "$got" -eq "$N" ] || check="MAIL.BOX holds $got"
  [ "$check" = ok ] || say "relay, inbound: $(tail -3 "$WORK/source.out") $(grep -i 'error\|fail' "$RD/log.txt" | tail -3)"
  result_add "inbound road" relay "$S sessions, delivered" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"; RD=""
}

maildir_count() { find "$P/mail/bob/new" "$P/mail/bob/cur" -type f 2>/dev/null | wc -l; }
maildir_has() { [ "$(maildir_count)" -ge "$N" ]; }

inbound_postfix() {
  pf_setup maildir
  mkdir -p "$P/mail"
  chown postfix "$P/mail"
  cat >> "$PF/main.cf" <<CF
virtual_mailbox_domains = mailrelay.test
virtual_mailbox_base = $P/mail
virtual_mailbox_maps = static:bob/
virtual_uid_maps = static:$(id -u postfix)
virtual_gid_maps = static:$(id -g postfix)
CF
  pf_start
  measure_start "$PF_MASTER"
  "$BENCH_LIB/send.sh" "127.0.0.1:$PF_PORT" "$S" "$N" "$SIZE" "$LIMIT" "$WORK/source.out" bob@mailrelay.test
  WAIT_STEP=0.25 wait_until "$LIMIT" maildir_has
  measure_stop
  check=ok
  got=$(maildir_count)
  [ "$got" -eq "$N" ] || check="Maildir holds $got"
  result_add "inbound road" postfix "$S sessions, delivered" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  pf_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
}

for road in $ROADS; do
  case $road in
    outbound)
      outbound_relay
      [ "$POSTFIX" = yes ] && outbound_postfix ;;
    inbound)
      inbound_relay
      [ "$POSTFIX" = yes ] && inbound_postfix ;;
  esac
done

printf '\nThe roads, %s messages of %s bytes (%s next hops out, %s sessions in), %s cores, %s\n\n' "$N" "$SIZE" "$HOPS" "$S" \
  "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
# The smoke run fails when a side did not deliver every message.
! grep -v '|ok$' "$RESULTS" | grep -q .

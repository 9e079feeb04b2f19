#!/bin/sh
# Inbound conversion: queued inbound messages converted into MAIL.BOX per
# second, in two rows: N plain messages of 2 KB, and N/5 MIME messages of a
# text part and a 100 KB attachment (base64, as mail clients send it).
#
# For each row the relay first takes the messages for a local user
# (controller and inbound transport only, untimed) and keeps them in its
# inbound work queue; then the inbound conversion task is started by
# console command and timed until every message is converted (state 8).
# Reported: messages per second, CPU seconds and peak memory (Pss) of the
# relay's whole process tree while it converts.  There is no Postfix
# counterpart (Postfix does not convert).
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

# Sends COUNT plain messages of SIZE bytes.
send_plain() {  # COUNT
  "$BENCH_LIB/send.sh" "127.0.0.1:$RELAY_PORT" 4 "$1" "$SIZE" "$LIMIT" "$WORK/source.out" bob@mailrelay.test
}

# Sends COUNT MIME messages, each a text part and a 100 KB attachment.
send_mime() {  # COUNT
  $PY - "$RELAY_PORT" "$1" <<'PYEOF'
import smtplib, sys
from email.message import EmailMessage
port, count = int(sys.argv[1]), int(sys.argv[2])
data = bytes(range(256)) * 400
s = smtplib.SMTP("127.0.0.1", port, timeout=60)
for i in range(count):
    m = EmailMessage()
    m["From"] = "bench@client.test"
    m["To"] = "bob@mailrelay.test"
    m["Subject"] = "attachment %d" % i
    m.set_content("A text part before the attachment.\n" * 20)
    m.add_attachment(data, maintype="application", subtype="octet-stream", filename="data%d.bin" % i)
    s.sendmail("bench@client.test", ["bob@mailrelay.test"], m.as_bytes())
s.quit()
PYEOF
}

# One row: COUNT messages queued by the sender command, then converted.
convert_row() {  # SETTING COUNT SENDER...
  setting=$1 count=$2
  shift 2
  queued_all() { [ "$(wq_count in 6)" -ge "$count" ]; }
  converted_all() { [ "$(wq_count in 8)" -ge "$count" ]; }
  relay_init "mailrelay Start Inbound Transport"
  relay_start "SMTP_RESOLVER=127.0.0.1:9"
  "$@"
  wait_until 30 queued_all || die "only $(wq_count in 6) of $count messages were queued"
  measure_start "$RELAY_SERVER"
  timeout 60 "$BIN/tavorn" tell "$RD" mailrelay "Start Inbound Conversion" >/dev/null 2>&1
  WAIT_STEP=0.1 wait_until "$LIMIT" converted_all
  measure_stop
  got=$(wq_count in 8)
  check=ok
  [ "$got" -eq "$count" ] || check="converted $got"
  result_add convert relay "$setting" "$count" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  relay_stop
}

convert_row "1 task" "$N" send_plain "$N"
MIME=$(( N / 5 > 0 ? N / 5 : 1 ))
convert_row "MIME, 100 KB attachment" "$MIME" send_mime "$MIME"

printf '\nInbound conversion into MAIL.BOX, %s cores, %s\n\n' "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
! grep -v '|ok$' "$RESULTS" | grep -q .

#!/bin/sh
# Peak memory per process for one large message, the relay beside Postfix.
#
# Each message is sent alone over SMTP (Python's smtplib) to a local user
# on a fresh instance of each side:
# - the relay takes it with its inbound transport (recvworker stores it in
#   the inbound work queue), then the inbound conversion is started by
#   console command and xlatein converts it into MAIL.BOX;
# - Postfix takes it with smtpd and cleanup and delivers it into a Maildir
#   through its virtual delivery agent.
# The messages: a small one (2 KB: each process at rest), one of 8 MB that
# is a single body line, and one of 56 MB that is a base64 attachment.
# Reported per process name: the peak resident set size (VmHWM, the kernel's
# high-water mark, lib/peaks.py), beside the bound 2 x message + 8 MB.
#
# usage: bench/bigmessage.sh [--smoke] [--no-postfix]
#   --smoke   messages of 2 KB and 1 MB, relay only (the CI run)
#   Programs come from $MAILRELAY_BIN, else build/bin.  Postfix needs root.
set -u
. "$(dirname "$0")/lib/common.sh"

MESSAGES="small:2048 line:8388608 base64:58720256"
POSTFIX=yes
LIMIT=600
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) MESSAGES="small:2048 base64:1048576"; POSTFIX=no; LIMIT=120 ;;
    --no-postfix) POSTFIX=no ;;
    *) die "usage: $0 [--smoke] [--no-postfix]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay recvcontrol recvworker xlatein wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

# make_message KIND BYTES FILE: a message of about BYTES bytes: "small" and
# "line" a text body of one line, "base64" a text part and an attachment.
make_message() {
  $PY - "$1" "$2" "$3" <<'PYEOF'
import random, sys
from email.message import EmailMessage
kind, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(52)
m = EmailMessage()
m["From"] = "bench@client.test"
m["To"] = "bob@mailrelay.test"
m["Subject"] = "%s message of %d bytes" % (kind, size)
if kind == "base64":
    m.set_content("The attachment follows.\n")
    # base64 lines of 76 characters and CR LF carry 57 bytes each.
    m.add_attachment(rnd.randbytes(size * 57 // 78), maintype="application",
                     subtype="octet-stream", filename="data.bin")
    raw = m.as_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
else:
    head = m.as_bytes().replace(b"\n", b"\r\n")
    words = b" ".join(rnd.choice([b"lorem", b"ipsum", b"dolor", b"sit", b"amet"]) for _ in range(64))
    body = (words + b" ") * (size // (len(words) + 1) + 1)
    raw = head + body[: max(size - len(head) - 2, 1)] + b"\r\n"
open(path, "wb").write(raw)
PYEOF
}

# send_message PORT FILE: the message to bob@mailrelay.test; 0 on 250.
send_message() {
  $PY - "$1" "$2" <<'PYEOF'
import smtplib, sys
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=600)
s.sendmail("bench@client.test", ["bob@mailrelay.test"], open(sys.argv[2], "rb").read())
s.quit()
PYEOF
}

peaks_start() {  # ROOTPID
  rm -f "$WORK/peaks.stop" "$WORK/peaks.out"
  $PY "$BENCH_LIB/peaks.py" "$WORK/peaks.stop" "$WORK/peaks.out" "$1" &
  PEAKS_PID=$!
  wait_until 10 test -s "$WORK/peaks.out" || die "sampler did not start"
}

# peaks_stop SIDE MESSAGE BYTES: the peaks of the processes of interest
# into the results ("side|message|bytes|process|peak MB|count").
peaks_stop() {
  : > "$WORK/peaks.stop"
  wait "$PEAKS_PID"
  sed 1d "$WORK/peaks.out" | while read -r name mb count; do
    printf '%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$name" "$mb" "$count" >> "$RESULTS"
  done
}

relay_side() {  # KIND BYTES FILE
  queued() { [ "$(wq_count in 6)" -ge 1 ]; }
  converted() { [ "$(wq_count in 8)" -ge 1 ]; }
  relay_init "mailrelay Start Inbound Transport"
  echo "MAILRELAY_MAX_MESSAGE_SIZE=0" >> "$RD/tavorn.ini"
  relay_start "SMTP_RESOLVER=127.0.0.1:9"
  peaks_start "$RELAY_SERVER"
  send_message "$RELAY_PORT" "$3" || die "the relay refused the $1 message"
  wait_until "$LIMIT" queued || die "the $1 message was not queued"
  timeout 60 "$BIN/tavorn" tell "$RD" mailrelay "Start Inbound Conversion" >/dev/null 2>&1
  WAIT_STEP=0.2 wait_until "$LIMIT" converted || die "the $1 message was not converted: $(tail -5 "$RD/log.txt")"
  peaks_stop relay "$1" "$2"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"
}

postfix_side() {  # KIND BYTES FILE
  pf_setup maildir
  mkdir -p "$P/mail"
  chown postfix "$P/mail"
  cat >> "$PF/main.cf" <<CF
message_size_limit = 0
virtual_mailbox_limit = 0
virtual_mailbox_domains = mailrelay.test
virtual_mailbox_base = $P/mail
virtual_mailbox_maps = static:bob/
virtual_uid_maps = static:$(id -u postfix)
virtual_gid_maps = static:$(id -g postfix)
CF
  pf_start
  peaks_start "$PF_MASTER"
  send_message "$PF_PORT" "$3" || die "Postfix refused the $1 message"
  delivered() { [ "$(find "$P/mail/bob/new" -type f 2>/dev/null | wc -l)" -ge 1 ]; }
  WAIT_STEP=0.2 wait_until "$LIMIT" delivered || die "Postfix did not deliver the $1 message"
  peaks_stop postfix "$1" "$2"
  pf_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
}

for m in $MESSAGES; do
  kind=${m%%:*} bytes=${m#*:}
  make_message "$kind" "$bytes" "$WORK/$kind.eml"
  size=$(wc -c < "$WORK/$kind.eml")
  relay_side "$kind" "$size" "$WORK/$kind.eml"
  [ "$POSTFIX" = yes ] && postfix_side "$kind" "$size" "$WORK/$kind.eml"
done

printf '\nPeak memory per process (VmHWM, MB), %s cores, %s\n\n' "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
$PY - "$RESULTS" <<'PYEOF'
import sys
rows = [l.rstrip("\n").split("|") for l in open(sys.argv[1]) if l.count("|") == 5]
shown = {"relay": ("recvworker", "xlatein", "recvcontrol", "mailrelay"),
         "postfix": ("smtpd", "cleanup", "virtual", "qmgr", "trivial-rewrite")}
rest = {(side, name): float(mb) for side, kind, size, name, mb, count in rows if kind == "small"}
print(f"{'message':<8} {'MB':>6} {'side':<8} {'process':<16} {'peak MB':>8} {'at rest':>8} {'growth':>7} {'x msg':>6}")
for side, kind, size, name, mb, count in rows:
    if name not in shown[side]:
        continue
    msg = int(size) / 1048576
    base = rest.get((side, name), 0.0)
    growth = float(mb) - base
    mark = ""
    # The bound: the process at rest, plus twice the message and a few MB.
    if side == "relay" and kind != "small" and name in ("recvworker", "xlatein") and growth > 2 * msg + 4:
        mark = "  over 2 x message + 4 MB"
    print(f"{kind:<8} {msg:>6.1f} {side:<8} {name:<16} {float(mb):>8.1f} {base:>8.1f} {growth:>7.1f} "
          f"{growth / msg:>6.2f}{mark}")
PYEOF

#!/bin/sh
# Outbound conversion, the relay beside Postfix's local submission.
#
# N text messages of 2 KB, one recipient each.
# - The relay: the messages are deposited into SMTP.BOX by the router
#   stand-in (tavorn mail send, not timed), then the server starts with the
#   outbound conversion only; done when xlateout has queued every message
#   (outbound queue state 1).  Measured: the server's process tree.
# - Postfix: the same messages as RFC 822 files handed to its sendmail one
#   after another (sendmail, postdrop, pickup, cleanup) into a queue that
#   holds everything; done when every message is held.  Measured: the
#   master's process tree (the sendmail and postdrop processes are the
#   script's children and are not sampled; their time is in the seconds).
# Reported: messages per second, CPU seconds and peak memory (Pss), and the
# relay/Postfix ratio.
# Two more pairs of rows: the messages with an attachment of 100 KB of
# random bytes (base64), and with a text of Latin and Japanese lines (the
# relay sends it as two parts, ISO-8859-1 and ISO-2022-JP; Postfix gets it
# as UTF-8).
# Two more relay rows stand without a peer (nothing else writes these
# parts): the same messages with content option 4 (the text and the
# encapsulated message as alternatives), and with a PCX image of 64 KB in
# the body.
#
# usage: bench/conversion.sh [--smoke] [-n N] [--no-postfix]
set -u
. "$(dirname "$0")/lib/common.sh"

N=1000
SIZE=2048
LIMIT=900
POSTFIX=yes
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) N=5; LIMIT=120 ;;
    -n) N=$2; shift ;;
    --no-postfix) POSTFIX=no ;;
    *) die "usage: $0 [--smoke] [-n N] [--no-postfix]" ;;
  esac
  shift
done

bench_init
for p in tavorn mailrelay xlateout wqbench; do
  [ -x "$BIN/$p" ] || die "$BIN/$p is missing: build the relay first"
done
if [ "$POSTFIX" = yes ] && ! have_postfix; then
  say "Postfix side skipped: it needs root and the postfix package"
  POSTFIX=no
fi

# The body: lines of words up to SIZE bytes.
BODY=$WORK/body.txt
$PY -c '
import sys
size = int(sys.argv[1]); out = []; n = 0; i = 0
while n < size:
    line = "Line %d of the text of a benchmark message, some words to wrap." % i
    out.append(line); n += len(line) + 1; i += 1
open(sys.argv[2], "w").write("\n".join(out) + "\n")' "$SIZE" "$BODY"

# The image: a grey PCX of 256 x 256 pixels that run-length coding cannot
# shrink much.
IMAGE=$WORK/image.pcx
$PY -c '
import random, sys
from PIL import Image
random.seed(1)
im = Image.new("L", (256, 256))
im.putdata([random.randrange(256) for _ in range(256 * 256)])
im.save(sys.argv[1])' "$IMAGE" || die "the image needs Python's PIL"

# The attachment: 100 KB of random bytes.  The mixed text: Latin and
# Japanese lines, UTF-8.
ATTACH=$WORK/attach.bin
$PY -c 'import os, sys; open(sys.argv[1], "wb").write(os.urandom(100 * 1024))' "$ATTACH"
MIXED=$WORK/mixed.txt
$PY -c '
import sys
out = []
for i in range(20):
    out.append("Zeile %d: Gr\u00fc\u00dfe aus K\u00f6ln, \u00e0 bient\u00f4t." % i)
    out.append("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 %d" % i)
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(out) + "\n")' unused "$MIXED"

queued_all() { [ "$(wq_count out 1)" -ge "$N" ]; }

# relay_run SETTING [ARG...]: N messages sent with the further arguments.
relay_run() {
  setting=$1
  shift
  relay_init "mailrelay Start Outbound Conversion"
  # Charset plug-ins (RUN_LANGS), as an administrator lists them.
  if [ -n "${RUN_LANGS:-}" ]; then
    "$BIN/wqbench" settext "$RD" SMTPLanguageParam "$RUN_LANGS" || die "cannot set SMTPLanguageParam"
  fi
  i=0
  while [ "$i" -lt "$N" ]; do
    "$BIN/tavorn" mail "$RD" send --from alice --to "user$i@hop0.test" --subject "Benchmark message $i" \
      --body-file "${RUN_BODY:-$BODY}" "$@" > /dev/null || die "tavorn mail send failed"
    i=$((i + 1))
  done
  relay_launch
  measure_start "$RELAY_SERVER"
  WAIT_STEP=0.1 wait_until "$LIMIT" queued_all
  measure_stop
  got=$(wq_count out 1)
  check=ok
  [ "$got" -eq "$N" ] || check="queued $got"
  [ "$check" = ok ] || say "relay: $(grep -i 'error\|fail\|could not' "$RD/log.txt" | tail -3)"
  result_add conversion relay "$setting" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  relay_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$RD"; RD=""
}

# postfix_run SETTING [KIND]: N messages of the kind (text, attach: the
# text and the attachment in base64, mixed: the mixed text in UTF-8).
postfix_run() {
  setting=$1
  kind=${2:-text}
  pf_setup discard
  # Local submission held as it is queued: the work of pickup and cleanup.
  printf 'header_checks = static:HOLD\nauthorized_submit_users = static:anyone\n' >> "$PF/main.cf"
  pf_start
  MSGS=$WORK/pfmsgs
  mkdir -p "$MSGS"
  i=0
  $PY -c '
import sys
from email.message import EmailMessage
n, kind, body, attach, mixed, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
for i in range(n):
    m = EmailMessage()
    m["From"] = "bench@pfbench.test"
    m["To"] = "user%d@hop0.test" % i
    m["Subject"] = "Benchmark message %d" % i
    m.set_content(open(mixed if kind == "mixed" else body, encoding="utf-8").read(),
                  cte="8bit" if kind == "mixed" else "7bit")
    if kind == "attach":
        m.add_attachment(open(attach, "rb").read(), maintype="application", subtype="octet-stream",
                         filename="data.bin")
    open("%s/%d.eml" % (out, i), "wb").write(bytes(m))' "$N" "$kind" "$BODY" "$ATTACH" "$MIXED" "$MSGS"
  measure_start "$PF_MASTER"
  i=0
  while [ "$i" -lt "$N" ]; do
    /usr/sbin/sendmail -C "$PF" -i -t < "$MSGS/$i.eml" || die "sendmail failed"
    i=$((i + 1))
  done
  WAIT_STEP=0.1 wait_until "$LIMIT" sh -c "[ \$(find '$P/spool/hold' -type f | wc -l) -ge $N ]"
  measure_stop
  got=$(pf_held_count)
  check=ok
  [ "$got" -eq "$N" ] || check="held $got"
  result_add conversion postfix "$setting" "$N" "$M_SECS" "$M_CPU" "$M_MB" "$check"
  pf_stop
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$P"
}

relay_run "text 2 KB"
[ "$POSTFIX" = yes ] && postfix_run "text 2 KB"
relay_run "attachment 100 KB" --attach "$ATTACH=data.bin"
[ "$POSTFIX" = yes ] && postfix_run "attachment 100 KB" attach
RUN_BODY=$MIXED RUN_LANGS=lt,jp relay_run "Latin and Japanese"
[ "$POSTFIX" = yes ] && postfix_run "Latin and Japanese" mixed
relay_run "text 2 KB, option 4" --mailformat B
relay_run "text 2 KB, image 64 KB" --image "$IMAGE"

printf '\nOutbound conversion, %s text messages of %s bytes, %s cores, %s\n\n' "$N" "$SIZE" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"
result_table
! grep -v '|ok$' "$RESULTS" | grep -q .

#!/bin/sh
# Sends COUNT messages over SESSIONS parallel SMTP sessions with Postfix's
# smtp-source, one message per connection, the way a sending MTA does: a
# session that is refused (421 at the greeting when every receiving worker
# is busy) or lost is tried again after a short pause until its share has
# been accepted or SECONDS have passed.  Messages are counted as accepted
# from smtp-source's running counter of completed DATA commands.
#
# usage: send.sh HOST:PORT SESSIONS COUNT BYTES SECONDS LOGFILE [RCPT,...]
# Session i sends to recipient i modulo the number of recipients given
# (default user@far.test).  Exit 0 when every message was accepted.
# With BENCH_CLIENT_CPUS set (a taskset list such as 4-7) the client runs
# on those cores only.  On its end it tells on stderr the CPU seconds its
# processes used, their wall time and the cores they had, so that a run
# shows whether the client had room.
set -u
if [ -n "${BENCH_CLIENT_CPUS:-}" ] && [ -z "${SEND_PINNED:-}" ]; then
  SEND_PINNED=1 exec taskset -c "$BENCH_CLIENT_CPUS" "$0" "$@"
fi
started=$(date +%s.%N)
target=$1 sessions=$2 count=$3 bytes=$4 seconds=$5 log=$6
rcpts=$(echo "${7:-user@far.test}" | tr ',' ' ')
nrcpt=$(echo $rcpts | wc -w)
end=$(( $(date +%s) + seconds ))

one_session() {  # SHARE RCPT: sends SHARE messages one after another
  left=$1 rcpt=$2
  while [ "$left" -gt 0 ] && [ "$(date +%s)" -lt "$end" ]; do
    done_now=$(timeout $(( end - $(date +%s) + 1 )) /usr/sbin/smtp-source -c -s 1 -m "$left" -l "$bytes" \
                 -f bench@client.test -t "$rcpt" "$target" 2>>"$log" \
               | tr '\r' '\n' | grep -E '^[0-9]+$' | tail -1)
    done_now=${done_now:-0}
    left=$(( left - done_now ))
    [ "$left" -gt 0 ] && sleep 0.05
  done
  [ "$left" -le 0 ]
}

pids=""
i=0
while [ "$i" -lt "$sessions" ]; do
  share=$(( count / sessions + (i < count % sessions ? 1 : 0) ))
  one_session "$share" "$(echo $rcpts | cut -d' ' -f$(( i % nrcpt + 1 )))" &
  pids="$pids $!"
  i=$((i + 1))
done
rc=0
for p in $pids; do wait "$p" || rc=1; done
# The second line of `times`: user and system time of the reaped children
# (`times` runs in this shell, not in a pipeline's subshell).
times > "$log.times"
cpu=$(sed -n 2p "$log.times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%.2f", t }')
cores=$(nproc)
printf 'client: %s sessions, %s CPU s in %.2f s on %s cores\n' "$sessions" "$cpu" \
  "$(echo "$(date +%s.%N) - $started" | bc)" "$cores" >&2
exit $rc

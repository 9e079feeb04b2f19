# Shared helpers of the benchmark scripts (sourced, POSIX sh).
#
# Offers: bench_init (scratch directory, tools, free ports), Postfix's
# private instance (pf_setup, pf_start, pf_stop, pf_queue_empty), smtp-sink
# instances (sinks_start), dnsmasq with MX records for the sinks
# (dns_start), the relay on a scratch data directory (relay_init,
# relay_start, relay_stop), bounded waiting (wait_until), the process
# sampler of lib/measure.py (measure_start, measure_stop; perf beside it
# with BENCH_PERF) and the result
# table (result_add, result_table).  Everything listens on loopback only and
# every background process is ended by bench_cleanup, by its own pid.

BENCH_LIB=$(CDPATH= cd "$(dirname "$0")/lib" && pwd)
BENCH_SRC=$(CDPATH= cd "$BENCH_LIB/../.." && pwd)
PY=/usr/bin/python3
BENCH_PIDS=""
BENCH_PF_UP=""
BENCH_RELAY_UP=""

say() { printf '%s\n' "$*" >&2; }
die() { say "$(basename "$0"): $*"; exit 1; }

# Finds the relay's programs (MAILRELAY_BIN, else build/bin of the source
# tree) and makes the scratch directory.
bench_init() {
  BIN=${MAILRELAY_BIN:-$BENCH_SRC/build/bin}
  WORK=$(mktemp -d /tmp/mrbench.XXXXXX)
  chmod 755 "$WORK"
  RESULTS=$WORK/results
  : > "$RESULTS"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

have_postfix() {
  [ "$(id -u)" = 0 ] && [ -x /usr/sbin/postfix ] && [ -x /usr/sbin/smtp-source ]
}

# A TCP port that is free on 127.0.0.1 right now.
free_port() {
  $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails after SECONDS.
# The pause between tries is WAIT_STEP seconds (0.1 unless set).
wait_until() {
  _limit=$1; shift
  _end=$(( $(date +%s) + _limit ))
  while ! "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -ge "$_end" ] && return 1
    sleep "${WAIT_STEP:-0.1}"
  done
  return 0
}

port_listening() {  # ADDR PORT
  $PY -c 'import socket,sys; s=socket.create_connection((sys.argv[1],int(sys.argv[2])),1); s.close()' "$1" "$2"
}

bg() {  # starts a background process and remembers its pid
  "$@" &
  BENCH_PIDS="$BENCH_PIDS $!"
}

# BENCH_SERVER_CPUS (a taskset list such as 0-3) runs each side's server,
# the relay and Postfix alike, on those cores only (children inherit it);
# with BENCH_CLIENT_CPUS (lib/send.sh) the client gets cores of its own.
server_cpus() { [ -n "${BENCH_SERVER_CPUS:-}" ] && echo "taskset -c $BENCH_SERVER_CPUS"; }

bench_cleanup() {
  [ -n "$BENCH_RELAY_UP" ] && relay_stop
  [ -n "$BENCH_PF_UP" ] && pf_stop
  for p in $BENCH_PIDS; do kill "$p" 2>/dev/null; done
  for p in $BENCH_PIDS; do wait "$p" 2>/dev/null; done
  BENCH_PIDS=""
  if [ -n "${BENCH_KEEP:-}" ]; then say "scratch kept in $WORK"; else rm -rf "$WORK"; fi
}

# ---- smtp-sink and dnsmasq --------------------------------------------------
# sinks_start COUNT: smtp-sink on 127.0.0.2 .. 127.0.0.(COUNT+1), one port.
sinks_start() {
  SINK_PORT=$(free_port)
  _i=0
  while [ "$_i" -lt "$1" ]; do
    _a=127.0.0.$((_i + 2))
    bg /usr/sbin/smtp-sink -c -u postfix "$_a:$SINK_PORT" 256 > "$WORK/sink$_i.out" 2>&1
    wait_until 10 port_listening "$_a" "$SINK_PORT" || die "smtp-sink on $_a:$SINK_PORT did not start"
    _i=$((_i + 1))
  done
}

# Messages received by all sinks so far (from their running counters).
sink_total() {
  for _f in "$WORK"/sink*.out; do
    tr '\r' '\n' < "$_f" | sed -n 's/.*mesg=\([0-9]*\).*/\1/p' | tail -1
  done | awk '{ t += $1 } END { print t + 0 }'
}

# dns_start COUNT: dnsmasq with MX records hopN.test -> mx.hopN.test ->
# 127.0.0.(N+2) for N = 0 .. COUNT-1.
dns_start() {
  DNS_PORT=$(free_port)
  set -- "$1" --no-daemon --port="$DNS_PORT" --listen-address=127.0.0.1 --bind-interfaces \
    --no-resolv --no-hosts --local=/test/ --user=root --pid-file=
  _n=$1; shift
  _i=0
  while [ "$_i" -lt "$_n" ]; do
    set -- "$@" --mx-host=hop$_i.test,mx.hop$_i.test,10 --host-record=mx.hop$_i.test,127.0.0.$((_i + 2))
    _i=$((_i + 1))
  done
  bg /usr/sbin/dnsmasq "$@" 2>"$WORK/dnsmasq.log"
  # Bound once our own bind of its port fails.
  wait_until 10 sh -c "! $PY -c 'import socket,sys; socket.socket(socket.AF_INET,socket.SOCK_DGRAM).bind((\"127.0.0.1\",$DNS_PORT))'" || \
    die "dnsmasq did not start: $(cat "$WORK/dnsmasq.log")"
}

# ---- Postfix's private instance ---------------------------------------------
# pf_setup MODE: MODE "discard" (every message discarded after queueing) or
# "sinks COUNT" (hopN.test routed to the sink on 127.0.0.(N+2); new mail is
# put on hold until pf_release).  Sets PF (config dir) and PF_PORT.
pf_setup() {
  P=$WORK/postfix
  PF=$P/etc
  PF_PORT=$(free_port)
  mkdir -p "$P/etc" "$P/spool" "$P/data"
  chown postfix "$P/data"
  # master.cf: smtpd on our port, no chroot anywhere.
  awk -v port="$PF_PORT" '
    /^smtp[ \t]+inet/ { print port "      inet  n       -       n       -       -       smtpd"; next }
    /^[a-z].*[ \t](n|y|-)[ \t]+(n|y|-)[ \t]+(n|y|-)[ \t]/ && NF >= 8 { $5 = "n" }
    { print }' /etc/postfix/master.cf > "$PF/master.cf"
  cat > "$PF/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $P/spool
data_directory = $P/data
myhostname = pfbench.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
maillog_file = $P/maillog
maillog_file_prefixes = /tmp
disable_dns_lookups = yes
smtp_host_lookup = native
alias_maps =
alias_database =
CF
  case $1 in
    discard)
      printf 'default_transport = discard:bench\nrelay_transport = discard:bench\n' >> "$PF/main.cf" ;;
    sinks)
      _m=""
      _i=0
      while [ "$_i" -lt "$2" ]; do
        _m="$_m hop$_i.test=smtp:[127.0.0.$((_i + 2))]:$SINK_PORT"
        _i=$((_i + 1))
      done
      printf 'transport_maps = inline:{%s }\n' "$(echo "$_m" | sed 's/^ //; s/ /, /g')" >> "$PF/main.cf"
      printf 'smtpd_recipient_restrictions = check_recipient_access static:HOLD, permit_mynetworks, reject\n' >> "$PF/main.cf" ;;
  esac
}

pf_conf() { postconf -c "$PF" -e "$@"; }

pf_start() {
  postfix -c "$PF" check >/dev/null 2>&1 || true
  $(server_cpus) postfix -c "$PF" start >/dev/null 2>&1 || die "postfix did not start: $(tail -5 "$P/maillog" 2>/dev/null)"
  BENCH_PF_UP=1
  wait_until 30 port_listening 127.0.0.1 "$PF_PORT" || die "postfix smtpd not listening: $(tail -5 "$P/maillog" 2>/dev/null)"
  PF_MASTER=$(tr -dc 0-9 < "$P/spool/pid/master.pid")
}

pf_stop() {
  postfix -c "$PF" stop >/dev/null 2>&1
  BENCH_PF_UP=""
  wait_until 20 sh -c "! kill -0 $PF_MASTER 2>/dev/null" || true
}

pf_queue_empty() { postqueue -c "$PF" -p 2>/dev/null | grep -q 'Mail queue is empty'; }
pf_held_count() { find "$P/spool/hold" -type f | wc -l; }
# Released mail goes to the deferred queue; the flush makes the queue
# manager take it at once.
pf_release() { postsuper -c "$PF" -H ALL >/dev/null 2>&1; postqueue -c "$PF" -f >/dev/null 2>&1; }
# Number of maillog lines of delivered messages that match PATTERN.
pf_log_count() { grep -c "$1" "$P/maillog" 2>/dev/null || true; }

# ---- The relay --------------------------------------------------------------
# relay_init "mailrelay COMMAND": a fresh data directory in $RD whose
# server starts the controller with that first console command (e.g.
# "Start Inbound Transport": only the tasks of the road measured).
RELAY_RUNS=0
relay_init() {
  RELAY_RUNS=$((RELAY_RUNS + 1))
  RD=$WORK/relay-$RELAY_RUNS   # a kept scratch (BENCH_KEEP) holds every run
  "$BIN/tavorn" init "$RD" >/dev/null || die "tavorn init failed"
  sed -i "s/^ServerTasks=.*/ServerTasks=$1/" "$RD/tavorn.ini"
  RELAY_PORT=$(free_port)
}

# relay_launch [VAR=VALUE ...]: runs `tavorn server` with the given process
# environment in the background (pid in RELAY_SERVER); relay_start does the
# same and waits for the SMTP listener.
relay_launch() {
  ( for kv in "$@"; do export "${kv?}"; done
    export SMTP_IPORT="$RELAY_PORT"
    exec $(server_cpus) "$BIN/tavorn" server "$RD" ) > "$WORK/relay.out" 2>&1 &
  RELAY_SERVER=$!
  BENCH_RELAY_UP=1
}

relay_start() {
  relay_launch "$@"
  wait_until 60 port_listening 127.0.0.1 "$RELAY_PORT" || \
    die "the relay did not listen on $RELAY_PORT: $(tail -20 "$RD/log.txt" 2>/dev/null)"
}

# relay_stop: `tavorn quit`, bounded; a server that does not end is sent
# SIGTERM, and every process left of its tree SIGKILL.
relay_stop() {
  _tree=$(relay_tree "$RELAY_SERVER")
  timeout 60 "$BIN/tavorn" quit "$RD" >/dev/null 2>&1
  if ! wait_until 60 sh -c "! kill -0 $RELAY_SERVER 2>/dev/null"; then
    say "the relay did not quit; ending its processes"
    kill "$RELAY_SERVER" 2>/dev/null
    wait_until 20 sh -c "! kill -0 $RELAY_SERVER 2>/dev/null" || true
  fi
  for _p in $_tree $(relay_tree "$RELAY_SERVER"); do kill -9 "$_p" 2>/dev/null; done
  wait "$RELAY_SERVER" 2>/dev/null
  BENCH_RELAY_UP=""
}

# The pids of a process and its descendants.
relay_tree() {
  echo "$1"
  for _c in $(pgrep -P "$1" 2>/dev/null); do relay_tree "$_c"; done
}

# Count of queued messages: wq_count in|out STATE (0: any state).
wq_count() { "$BIN/wqbench" count "$RD" "$1" "$2"; }

# ---- Measurement ------------------------------------------------------------
# measure_start ROOTPID: samples CPU and memory of ROOTPID's process tree
# until measure_stop, which sets M_SECS, M_CPU and M_MB.
# With BENCH_PERF=PREFIX set, `perf record` samples the whole machine
# (call graphs) for as long as each measurement runs, into PREFIX.1,
# PREFIX.2, ... (`perf report -i FILE --comms xlateout,...` picks a side's
# tasks).
MEASURE_RUNS=0
measure_start() {
  rm -f "$WORK/measure.stop" "$WORK/measure.out"
  MEASURE_RUNS=$((MEASURE_RUNS + 1))
  PERF_PID=""
  if [ -n "${BENCH_PERF:-}" ]; then
    perf record -a -g -F 499 -o "$BENCH_PERF.$MEASURE_RUNS" > "$WORK/perf.log" 2>&1 &
    PERF_PID=$!
  fi
  $PY "$BENCH_LIB/measure.py" "$WORK/measure.stop" "$WORK/measure.out" "$1" &
  MEASURE_PID=$!
  wait_until 10 test -s "$WORK/measure.out" || die "sampler did not start"
}

measure_stop() {
  : > "$WORK/measure.stop"
  [ -n "$PERF_PID" ] && kill -INT "$PERF_PID" && wait "$PERF_PID"
  wait "$MEASURE_PID"
  set -- $(tail -1 "$WORK/measure.out") - - -
  M_SECS=$1 M_CPU=$2 M_MB=$3
}

# result_add ROAD SIDE SETTING N SECONDS CPU PEAK_MB VERIFIED
result_add() { printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$@" >> "$RESULTS"; }

# Prints the side-by-side table and the relay/Postfix ratio of each setting.
result_table() { $PY "$BENCH_LIB/table.py" "$RESULTS"; }

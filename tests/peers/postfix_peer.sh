#!/bin/sh
# A private Postfix instance as a peer of the road tests (needs root and
# the postfix package; loopback only).
#
# postfix_peer.sh start DIR ADDRESS PORT DOMAIN RELAYPORT
#     Configures and starts an instance in DIR whose smtpd listens on
#     ADDRESS:PORT, delivers mail for DOMAIN into the Maildir DIR/maildir/
#     (one for every recipient) and relays everything else from loopback
#     clients to [127.0.0.1]:RELAYPORT.  Prints "ready" once it listens.
# postfix_peer.sh stop DIR
#     Stops it and waits until its master has ended.
# postfix_peer.sh idle DIR
#     Exits 0 when its queue is empty.
set -u
cmd=$1 P=$2

case $cmd in
  start)
    addr=$3 port=$4 domain=$5 relay=$6
    mkdir -p "$P/etc" "$P/spool" "$P/data" "$P/maildir"
    chown postfix "$P/data" "$P/maildir"
    # smtpd on our address and port, no chroot anywhere.  inet_interfaces
    # names 127.0.0.1 (Postfix takes only an interface's own address there,
    # and its client sends from it); master.cf binds smtpd to ADDRESS.
    awk -v svc="$addr:$port" '
      /^smtp[ \t]+inet/ { print svc "      inet  n       -       n       -       -       smtpd"; next }
      /^[a-z].*[ \t](n|y|-)[ \t]+(n|y|-)[ \t]+(n|y|-)[ \t]/ && NF >= 8 { $5 = "n" }
      { print }' /etc/postfix/master.cf > "$P/etc/master.cf"
    cat > "$P/etc/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $P/spool
data_directory = $P/data
myhostname = postfix.$domain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
maillog_file = $P/maillog
maillog_file_prefixes = /tmp
disable_dns_lookups = yes
smtp_host_lookup = native
relayhost = [127.0.0.1]:$relay
alias_maps =
alias_database =
virtual_mailbox_domains = $domain
virtual_mailbox_base = $P/maildir
virtual_mailbox_maps = static:box/
virtual_uid_maps = static:$(id -u postfix)
virtual_gid_maps = static:$(id -g postfix)
CF
    postfix -c "$P/etc" check >/dev/null 2>&1 || true
    postfix -c "$P/etc" start >"$P/start.out" 2>&1 || { cat "$P/start.out" >&2; tail -5 "$P/maillog" >&2; exit 1; }
    i=0
    while ! /usr/bin/python3 -c 'import socket,sys; socket.create_connection((sys.argv[1],int(sys.argv[2])),1).close()' \
        "$addr" "$port" 2>/dev/null; do
      i=$((i + 1))
      [ "$i" -gt 300 ] && { echo "postfix did not listen" >&2; tail -5 "$P/maillog" >&2; exit 1; }
      sleep 0.1
    done
    echo ready ;;
  stop)
    pid=$(tr -dc 0-9 < "$P/spool/pid/master.pid" 2>/dev/null)
    postfix -c "$P/etc" stop >/dev/null 2>&1
    i=0
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ "$i" -lt 200 ]; do
      i=$((i + 1))
      sleep 0.1
    done ;;
  idle)
    postqueue -c "$P/etc" -p 2>/dev/null | grep -q 'Mail queue is empty' ;;
  *)
    echo "usage: $0 start DIR ADDRESS PORT DOMAIN RELAYPORT | stop DIR | idle DIR" >&2
    exit 2 ;;
esac

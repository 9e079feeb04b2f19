#!/usr/bin/python3
"""A scripted DNS server for the MX tests (dnslib).

Serves the zone of a JSON file on ADDRESS:PORT over UDP and TCP (port 0
picks one, the same for both) and prints the port on its first line:
  {"a.test": {"MX": [[10, "mx1.a.test"]], "A": ["127.0.0.2"],
              "CNAME": "b.test", "rcode": 2}}
Names are matched without case; unknown names get NXDOMAIN.  A CNAME is
answered alone, without following it.  Exits after 60 idle seconds.
"""
import json
import select
import socket
import sys

from dnslib import A, CNAME, MX, QTYPE, RR, DNSRecord


def answer(zone, data):
    q = DNSRecord.parse(data)
    r = q.reply()
    name = str(q.q.qname).rstrip(".").lower()
    entry = zone.get(name)
    if entry is None:
        r.header.rcode = 3
        return r.pack()
    if "rcode" in entry:
        r.header.rcode = entry["rcode"]
        return r.pack()
    if "CNAME" in entry:
        r.add_answer(RR(q.q.qname, QTYPE.CNAME, rdata=CNAME(entry["CNAME"]), ttl=60))
    elif q.q.qtype == QTYPE.MX:
        for pref, host in entry.get("MX", []):
            r.add_answer(RR(q.q.qname, QTYPE.MX, rdata=MX(host, pref), ttl=60))
    elif q.q.qtype == QTYPE.A:
        for addr in entry.get("A", []):
            r.add_answer(RR(q.q.qname, QTYPE.A, rdata=A(addr), ttl=60))
    return r.pack()


def main():
    address, port, zone_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(zone_path) as f:
        zone = {k.lower(): v for k, v in json.load(f).items()}
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))
    port = udp.getsockname()[1]
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, port))
    tcp.listen(8)
    print(port, flush=True)
    while True:
        ready, _, _ = select.select([udp, tcp], [], [], 60)
        if not ready:
            return
        for s in ready:
            try:
                if s is udp:
                    data, peer = udp.recvfrom(4096)
                    udp.sendto(answer(zone, data), peer)
                else:
                    conn, _ = tcp.accept()
                    conn.settimeout(10)
                    with conn:
                        head = conn.recv(2)
                        n = int.from_bytes(head, "big")
                        data = b""
                        while len(data) < n:
                            chunk = conn.recv(n - len(data))
                            if not chunk:
                                break
                            data += chunk
                        out = answer(zone, data)
                        conn.sendall(len(out).to_bytes(2, "big") + out)
            except Exception:
                pass


if __name__ == "__main__":
    main()

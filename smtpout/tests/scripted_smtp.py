#!/usr/bin/python3
"""A scripted SMTP server for the client tests.

Listens on ADDRESS:PORT (port 0 picks one) and prints the port on its first
line of output.  For each connection it reads the script (JSON) afresh:
  {"greeting": "220 ready",                 # reply text; "CLOSE" closes
   "replies": {"HELO": "250 hi", "RCPT": ["250 a", "550 b"], ...},
   "trailer": "junk",                       # sent after the QUIT reply
   "raw": true}                             # keep every byte received
Replies are raw text; "\\n" separates the lines of a multi-line reply.  A
list gives one reply per use of the command (the last one repeats).  The
reply "CLOSE" closes the connection instead.  Every command and the message
text size go to the log file as JSON lines; the last message text as
received (dot-stuffed, CR LF) goes to the log file's name + ".data".  With
"raw", every byte received on every connection is appended, exactly as it
came, to the log file's name + ".raw" (connections are served one at a
time).  Exits after 60 idle seconds.
"""
import json
import socket
import sys

DEFAULTS = {"HELO": "250 scripted", "MAIL": "250 ok", "RCPT": "250 ok",
            "DATA": "354 go ahead", ".": "250 queued", "RSET": "250 reset",
            "QUIT": "221 bye", "NOOP": "250 ok"}


def log(path, record):
    with open(path, "a", encoding="latin-1") as f:
        f.write(json.dumps(record) + "\n")


def send(conn, text):
    if text == "CLOSE":
        return False
    data = "".join(line + "\r\n" for line in text.split("\n"))
    conn.sendall(data.encode("latin-1"))
    return True


class RawTee:
    """A reader whose lines also go, byte for byte, to a file."""

    def __init__(self, rfile, path):
        self.rfile = rfile
        self.path = path

    def readline(self):
        line = self.rfile.readline()
        with open(self.path, "ab") as f:
            f.write(line)
        return line


def reply_for(script, verb, uses):
    replies = script.get("replies", {})
    r = replies.get(verb, DEFAULTS.get(verb, "500 unknown command"))
    if isinstance(r, list):
        n = uses.get(verb, 0)
        uses[verb] = n + 1
        r = r[min(n, len(r) - 1)]
    return r


def serve(conn, script_path, log_path):
    with open(script_path, encoding="latin-1") as f:
        script = json.load(f)
    log(log_path, {"connect": True})
    if not send(conn, script.get("greeting", "220 scripted ready")):
        return
    rfile = conn.makefile("rb")
    if script.get("raw"):
        rfile = RawTee(rfile, log_path + ".raw")
    uses = {}
    while True:
        line = rfile.readline()
        if not line:
            return
        text = line.decode("latin-1").rstrip("\r\n")
        log(log_path, {"cmd": text})
        verb = text.split(" ", 1)[0].split(":", 1)[0].upper()
        if verb == "DATA":
            r = reply_for(script, "DATA", uses)
            if not send(conn, r):
                return
            if not r.startswith("354"):
                continue
            body = b""
            while True:
                l = rfile.readline()
                if not l:
                    return
                if l == b".\r\n":
                    break
                body += l
            log(log_path, {"data": len(body)})
            with open(log_path + ".data", "wb") as f:
                f.write(body)
            verb = "."
        r = reply_for(script, verb, uses)
        if not send(conn, r):
            return
        if verb == "QUIT":
            if "trailer" in script:
                conn.sendall(script["trailer"].encode("latin-1"))
            return


def main():
    address, port, script_path, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(16)
    s.settimeout(60)
    print(s.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = s.accept()
        except socket.timeout:
            return
        conn.settimeout(30)
        try:
            serve(conn, script_path, log_path)
        except (OSError, ValueError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()

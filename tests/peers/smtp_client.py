"""SMTP client of the relay's fault tests (run with /usr/bin/python3).

send HOST PORT COUNT TAG [RETRIES]
    Sends COUNT messages, one per connection, the envelope sender of
    message i being TAG-i@client.test.  Prints "OK i" after the 250 for the
    data and "FAIL i <reason>" for a failed try; a failed message is tried
    again (after 0.2 s) up to RETRIES times (default 20).  Ends by itself.

pause HOST PORT TAG STAGE
    One message from TAG@client.test.  At STAGE ("data": half of the data
    sent; "after250": the 250 for the data received, before QUIT) it prints
    "READY" and waits for a line on stdin, then goes on and prints "OK" when
    the data got its 250 (and QUIT ended the session) or "FAIL <reason>".
"""
import smtplib
import socket
import sys
import time

BODY = "\r\n".join("line %03d of a test message " % i + "x" * 40 for i in range(40)) + "\r\n"


def message(sender):
    return ("From: <%s>\r\nTo: <user@far.test>\r\nSubject: %s\r\n\r\n" % (sender, sender) + BODY).encode()


def send(host, port, count, tag, retries):
    for i in range(count):
        sender = "%s-%d@client.test" % (tag, i)
        for attempt in range(retries + 1):
            try:
                with smtplib.SMTP(host, port, timeout=30) as s:
                    s.sendmail(sender, ["user@far.test"], message(sender))
                print("OK %d" % i, flush=True)
                break
            except (smtplib.SMTPException, OSError) as e:
                print("FAIL %d %s" % (i, str(e).replace("\n", " ")[:80]), flush=True)
                time.sleep(0.2)


def expect(f, code):
    line = f.readline()
    while line[3:4] == b"-":
        line = f.readline()
    if not line.startswith(code):
        raise OSError("expected %s, got %r" % (code.decode(), line[:60]))


def pause(host, port, tag, stage):
    sender = "%s@client.test" % tag
    try:
        sock = socket.create_connection((host, port), timeout=30)
        f = sock.makefile("rb")
        expect(f, b"220")
        for cmd, code in ((b"HELO client.test", b"250"), (b"MAIL FROM:<" + sender.encode() + b">", b"250"),
                          (b"RCPT TO:<user@far.test>", b"250"), (b"DATA", b"354")):
            sock.sendall(cmd + b"\r\n")
            expect(f, code)
        data = message(sender)
        half = len(data) // 2
        sock.sendall(data[:half])
        if stage == "data":
            print("READY", flush=True)
            sys.stdin.readline()
        sock.sendall(data[half:] + b".\r\n")
        expect(f, b"250")
        if stage == "after250":
            print("READY", flush=True)
            sys.stdin.readline()
        sock.sendall(b"QUIT\r\n")
        expect(f, b"221")
        print("OK", flush=True)
    except OSError as e:
        print("FAIL %s" % str(e).replace("\n", " ")[:80], flush=True)


def main():
    a = sys.argv
    if a[1] == "send":
        send(a[2], int(a[3]), int(a[4]), a[5], int(a[6]) if len(a) > 6 else 20)
    elif a[1] == "pause":
        pause(a[2], int(a[3]), a[4], a[5])


if __name__ == "__main__":
    main()

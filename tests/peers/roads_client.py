"""SMTP client and message maker of the road tests (run with /usr/bin/python3).

send HOST PORT SOURCE-IP FROM FILE RCPT...
    One session from SOURCE-IP: HELO, MAIL FROM:<FROM>, a RCPT TO: per RCPT
    (given with its brackets, sent as bytes as they are, so that broken and
    non-ASCII forms go out unchanged), and the message in FILE when at
    least one recipient was taken.  Prints "MAIL <code>" when the sender
    is refused (and then ends the session), else "RCPT <code>" per
    recipient and "DATA <code>" for the reply to the text.  Ends by itself (30-second
    time-outs).

charset CHARSET TOKEN TEXT OUT
    Writes to OUT a message from sender@origin.test to bob@mailrelay.test
    with Subject TOKEN and a text/plain body holding TOKEN and TEXT encoded
    in CHARSET (ICU's uconv for what Python has no codec for), 8bit, or
    7bit for the 7-bit charsets.

mime TOKEN TEXT OUT FILE=NAME...
    Writes to OUT a MIME message as Python's email package makes it: from
    sender@origin.test to bob@mailrelay.test, Subject TOKEN, a UTF-8 text
    part holding TOKEN and TEXT, and each FILE attached under NAME
    (application/octet-stream, base64, the name in both Content-Type and
    Content-Disposition; a name beyond ASCII in the RFC 2231 form).
"""
import socket
import subprocess
import sys


def reply(f):
    line = f.readline()
    while line[3:4] == b"-":
        line = f.readline()
    if not line:
        raise OSError("connection closed")
    return line[:3].decode()


def send(host, port, source, sender, path, rcpts):
    data = open(path, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if not data.endswith(b"\r\n"):
        data += b"\r\n"
    data = b"\r\n".join(b"." + l if l.startswith(b".") else l for l in data.split(b"\r\n"))
    sock = socket.create_connection((host, port), timeout=30, source_address=(source, 0))
    f = sock.makefile("rb")
    reply(f)
    sock.sendall(b"HELO client.origin.test\r\n")
    reply(f)
    sock.sendall(b"MAIL FROM:<" + sender.encode() + b">\r\n")
    code = reply(f)
    if code != "250":
        print("MAIL %s" % code, flush=True)
        rcpts = []
    taken = 0
    for r in rcpts:
        sock.sendall(b"RCPT TO:" + r.encode("utf-8", "surrogateescape") + b"\r\n")
        code = reply(f)
        print("RCPT %s" % code, flush=True)
        taken += code == "250"
    if taken:
        sock.sendall(b"DATA\r\n")
        if reply(f) == "354":
            sock.sendall(data + b".\r\n")
            print("DATA %s" % reply(f), flush=True)
    sock.sendall(b"QUIT\r\n")
    reply(f)
    sock.close()


SEVEN_BIT = {"iso-2022-jp", "iso-2022-kr", "utf-7"}


def encode(charset, text):
    try:
        return text.encode(charset)
    except LookupError:
        return subprocess.run(["uconv", "-f", "UTF-8", "-t", charset], input=text.encode(), check=True,
                              capture_output=True).stdout


def charset(cs, token, text, out):
    body = encode(cs, "%s\n%s\n" % (token, text))
    head = ("From: Sender <sender@origin.test>\nTo: bob@mailrelay.test\nSubject: %s\n"
            "Message-ID: <%s@origin.test>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=%s\nContent-Transfer-Encoding: %s\n\n"
            % (token, token, cs, "7bit" if cs in SEVEN_BIT else "8bit"))
    open(out, "wb").write(head.encode() + body.replace(b"\r\n", b"\n"))


def mime(token, text, out, files):
    from email.message import EmailMessage
    import email.policy
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Sender <sender@origin.test>"
    m["To"] = "bob@mailrelay.test"
    m["Subject"] = token
    m["Message-ID"] = "<%s@origin.test>" % token
    m.set_content("%s\n%s\n" % (token, text))
    for f in files:
        path, name = f.split("=", 1)
        m.add_attachment(open(path, "rb").read(), maintype="application", subtype="octet-stream", filename=name,
                         params={"name": name})
    open(out, "wb").write(m.as_bytes())


def main():
    a = sys.argv
    if a[1] == "send":
        send(a[2], int(a[3]), a[4], a[5], a[6], a[7:])
    elif a[1] == "charset":
        charset(a[2], a[3], a[4], a[5])
    elif a[1] == "mime":
        mime(a[2], a[3], a[4], a[5:])


if __name__ == "__main__":
    main()

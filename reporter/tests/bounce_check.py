"""Reads a bounce as smtp-sink -d dumped it and prints what Python's email
package makes of it, one "key: value" line each: the defects, the headers
the tests look at and the charset; the text after the report's closing
line goes to FILE.after (line ends as LF).

usage: bounce_check.py FILE CLOSING-LINE
"""
import email
import email.policy
import sys


def main():
    raw = open(sys.argv[1], "rb").read()
    closing = sys.argv[2].encode()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    for part in msg.walk():
        # Decoding first: it adds what it finds (bad base64, say) to the defects.
        if not part.is_multipart():
            try:
                part.get_payload(decode=True)
                part.get_content()
            except Exception as e:  # a payload its headers do not describe
                defects.append("Undecodable:" + type(e).__name__)
        defects += [type(d).__name__ for d in part.defects]
    body = msg.get_payload(decode=True) or b""
    after = body.split(closing + b"\r\n", 1)[1] if closing + b"\r\n" in body else b""
    if not after and closing + b"\n" in body:
        after = body.split(closing + b"\n", 1)[1]
    out = {
        "defects": defects,
        "from": str(msg.get("From", "")),
        "to": str(msg.get("To", "")),
        "date": str(msg.get("Date", "")),
        "date_ok": msg.get("Date") is not None and msg["Date"].datetime is not None,
        "subject": str(msg.get("Subject", "")),
        "content_type": msg.get_content_type(),
        "charset": msg.get_content_charset() or "",
        "mail_args": str(msg.get("X-Mail-Args", "")),
        "after": after.decode("latin-1").replace("\r\n", "\n"),
    }
    with open(sys.argv[1] + ".after", "w", encoding="latin-1", newline="") as f:
        f.write(out.pop("after"))
    for key, value in out.items():
        print("%s: %s" % (key, ",".join(value) if isinstance(value, list) else value))


if __name__ == "__main__":
    main()

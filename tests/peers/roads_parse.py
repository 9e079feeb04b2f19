"""What Python's email package makes of a message an smtp-sink dumped, for
the road tests (run with /usr/bin/python3).

usage: roads_parse.py FILE

Prints one line each: "defects: " and the defects of every part (after
decoding every payload, which adds what it finds), "subject: " and the
decoded Subject, "text: " and the text of every text/plain part that is no
attachment (line ends as \\n, joined by \\n), and per attachment
"file: NAME SIZE SHA-256" of its decoded bytes.
"""
import email
import email.policy
import hashlib
import sys


def main():
    msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
    defects, texts, files = [], [], []
    for part in msg.walk():
        if not part.is_multipart():
            try:
                data = part.get_payload(decode=True) or b""
                if part.get_content_type() == "text/plain" and part.get_filename() is None:
                    texts.append(part.get_content().replace("\r\n", "\n"))
                else:
                    files.append("file: %s %d %s" % (part.get_filename(), len(data), hashlib.sha256(data).hexdigest()))
            except Exception as e:  # a payload its headers do not describe
                defects.append("Undecodable:" + type(e).__name__)
        defects += [type(d).__name__ for d in part.defects]
    print("defects: " + ",".join(defects))
    print("subject: " + str(msg.get("Subject", "")))
    print("text: " + "\n".join(texts).replace("\n", "\\n"))
    for f in files:
        print(f)


if __name__ == "__main__":
    main()

"""Checks converted MIME messages against Python's email package.

Reads the manifest named on the command line, one message per line:
  EML<TAB>STATE<TAB>REASON<TAB>SHOW
EML the message as queued, STATE and REASON the queued message's final
state and reason, SHOW the output of `tavorn mail DIR show MAIL.BOX ID` for
its document ("-" when none was stored).

For each message Python's email (message_from_bytes, default policy)
walks the part tree.  Text leaves must reach "Body": the words of the
decoded text (letters and digits, white space folded) appear in order in
the body text.  Every other leaf is an attachment: its decoded bytes are
one "$FILE" (SHA-256), and the label under its icon is Python's
get_filename() after the name rule, or "att" + number with an extension.

Intended differences, where the converter follows its own rules:
- Content-Disposition inside a multipart part is ignored: such a part's
  label comes from its Content-Type name only;
- message/partial and parts without a type are attachments of no type;
- application/x-korvel-encap1 parts are read over;
- a multipart in which Python finds no part (no boundary, or one that
  never occurs) is converted as text; RFC 2231 forms are decoded for name
  and filename only, so a boundary* parameter leaves its multipart without
  a boundary;
- a nested multipart that reuses its parent's boundary is read otherwise
  (TREE_DIFFERS): that message must be converted, its parts not compared;
- a header block without its blank line ends where the header converter
  ends it: that message's text is not compared;
- a delimiter of an outer level inside an inner part ends the inner
  levels (TEXT_DIFFERS lists the messages whose text differs so);
- an embedded message (message/rfc822) shows its header block in "Body"
  (its header lines' words are compared) and converts its body as MIME
  only with a MIME-Version of its own; without one its body is one text
  (its raw words are compared);
- external-body references, AppleDouble pairs and encapsulations are
  converted by readers of their own: such a message must be converted,
  and is counted as "reader" without comparing its parts.
Prints one line per mismatch and a summary; exits 1 on any mismatch.
"""
import email
import email.errors
import email.utils
import email.policy
import hashlib
import re
import sys

# Messages whose text the converter cuts where Python does not, by name.
TEXT_DIFFERS = {
    # A delimiter of an outer level inside an inner text part ends the
    # inner levels at once (the text after it is not the part's).
    "msg_38.txt": "an outer delimiter inside an inner part",
}

# Messages whose part tree the converter builds otherwise, by name: a
# nested multipart that reuses its parent's boundary (Python ends the
# parent at the inner close delimiter; the converter reads the parts after
# it as the parent's).
TREE_DIFFERS = {
    "msg_15.txt": "a nested multipart with its parent's boundary",
    "msg_39.txt": "a nested multipart with its parent's boundary",
}
WORD = re.compile(rb"[A-Za-z0-9]+")


def safe_name(name):
    """The name rule: last path element, no control characters, 255 bytes."""
    if name is None:
        return None
    name = re.split(r"[/\\:]", name)[-1]
    name = "".join(c for c in name if ord(c) >= 32 and ord(c) != 127)
    raw = name.encode("utf-8")[:255]
    name = raw.decode("utf-8", "ignore")
    return None if name in ("", ".", "..") else name


def leaves(msg):
    for part in msg.walk():
        if not part.is_multipart():
            yield part


def without_boundary(part):
    """A multipart the converter finds no boundary for."""
    if part.get_content_maintype() != "multipart":
        return False
    raw = " ".join(v for k, v in part.raw_items() if k.lower() == "content-type")
    return not part.is_multipart() or re.search(r"boundary\*", raw, re.I) is not None


def drop_unbounded(part):
    """The leaves the converter reaches: nothing inside a multipart without
    a boundary."""
    if without_boundary(part):
        return []
    if part.is_multipart():
        return [leaf for sub in part.get_payload() for leaf in drop_unbounded(sub)]
    return [part]


class HeaderLeaf:
    """The header block of an embedded message, shown as text."""

    def __init__(self, inner):
        self.text = "\n".join(f"{k}: {v}" for k, v in inner.raw_items())

    def get_content_type(self):
        return "message/rfc822 headers"


class RawTextLeaf:
    """The body of an embedded message without its own MIME-Version, which
    is converted as plain text."""

    def __init__(self, inner):
        raw = inner.as_bytes(policy=email.policy.compat32)
        cut = raw.find(b"\n\n")
        self.text = raw[cut + 2:].decode("latin-1") if cut >= 0 else ""

    def get_content_type(self):
        return "message/rfc822 plain body"


class UnboundedLeaf:
    """A multipart in which Python finds no part (no boundary, or one that
    never occurs): the converter shows its body as text."""

    def __init__(self, part):
        payload = part.get_payload()
        self.text = payload if isinstance(payload, str) else ""

    def get_content_type(self):
        return "multipart without parts"


class OpaqueLeaf:
    """A message/* part other than rfc822 that Python parses into header
    blocks (message/delivery-status): the converter keeps it as one
    attachment, whose bytes Python does not give back."""

    def __init__(self, part):
        self.part = part

    def get_content_type(self):
        return self.part.get_content_type()


def conv_leaves(part):
    """The leaves as the converter reaches them: an embedded message gives
    its header block and its body, as MIME only with its own MIME-Version;
    nothing inside a multipart without a boundary."""
    if part.get_content_type() == "message/rfc822" and part.is_multipart():
        inner = part.get_payload()[0]
        yield HeaderLeaf(inner)
        if inner.get("MIME-Version") is None:
            yield RawTextLeaf(inner)
        else:
            yield from conv_leaves(inner)
        return
    if part.get_content_maintype() == "message" and part.is_multipart():
        yield OpaqueLeaf(part)
        return
    if without_boundary(part):
        if not part.is_multipart():
            yield UnboundedLeaf(part)
        return
    if part.is_multipart():
        for sub in part.get_payload():
            yield from conv_leaves(sub)
        return
    yield part


def needs_reader(msg):
    for part in msg.walk():
        ct = part.get_content_type()
        if ct == "message/external-body" and part.get_param("access-type"):
            return True
        if ct in ("application/x-korvel-encap2", "multipart/appledouble"):
            return True
        if ct == "multipart/alternative" and (part.get_param("x-korvel-encap") or "").lower() == "encap3":
            return True
    return False


def is_text(part):
    if isinstance(part, (HeaderLeaf, RawTextLeaf, UnboundedLeaf)):
        return True
    if isinstance(part, OpaqueLeaf):
        return False
    return part.get_content_maintype() == "text"


def text_words(part):
    if isinstance(part, (HeaderLeaf, RawTextLeaf, UnboundedLeaf)):
        return WORD.findall(part.text.encode("ascii", "replace"))
    try:
        text = part.get_content()
    except (LookupError, UnicodeError, AssertionError, KeyError):
        payload = part.get_payload(decode=True) or b""
        text = payload.decode("latin-1")
    if part.get_content_subtype() in ("enriched", "richtext"):
        text = re.sub(r"<[^>]*>", " ", text)
    return WORD.findall(text.encode("ascii", "replace"))


def show_parts(show):
    body_at = show.find("\nBody:\n")
    body = show[body_at + 7:] if body_at >= 0 else show
    files = re.findall(r"^\$FILE: (.*) (\d+) ([0-9a-f]{64})$", body, re.M)
    body_text = re.sub(r"^\$FILE: .*$", "", body, flags=re.M)
    labels = re.findall(r"^\[attachment att\d+\.\S* (.*?) \]$", body_text, re.M)
    return body_text, files, labels


def in_order(words, haystack):
    at = 0
    for w in words:
        found = haystack.find(w, at)
        if found < 0:
            return w
        at = found + len(w)
    return None


def check(eml, state, reason, show_path):
    data = open(eml, "rb").read()
    msg = email.message_from_bytes(data, policy=email.policy.default)
    is_mime = msg.get("MIME-Version") is not None
    parts = list(leaves(msg)) if is_mime else [msg]
    if is_mime and needs_reader(msg):
        if state == 8:
            return "reader", None
        return "bad", f"{eml}: state {state} reason {reason}, expected converted by its reader"
    if state != 8 or show_path == "-":
        return "bad", f"{eml}: state {state} reason {reason}, expected converted"
    show = open(show_path, encoding="utf-8", errors="replace").read()
    body_text, files, labels = show_parts(show)
    # Words of the body joined: a line broken inside a word still matches.
    body_words = b"".join(WORD.findall(body_text.encode("ascii", "replace")))
    problems = []
    if is_mime:
        parts = list(conv_leaves(msg))
    if any(isinstance(d, email.errors.MissingHeaderBodySeparatorDefect) for d in msg.defects):
        parts = []
    texts = [p for p in parts if is_text(p)] if is_mime else parts
    attachments = [p for p in parts if not is_text(p)] if is_mime else []
    if is_mime:
        attachments = [p for p in attachments if p.get_content_type() != "application/x-korvel-encap1"]
    base = eml.rsplit("/", 1)[-1].replace(".crlf", "")
    if base in TREE_DIFFERS:
        return "tree", None
    for p in texts if base not in TEXT_DIFFERS else []:
        missing = in_order(text_words(p), body_words)
        if missing is not None:
            problems.append(f"text of {p.get_content_type()} not in Body (word {missing!r})")
    if len(files) != len(attachments):
        problems.append(f"{len(files)} files, {len(attachments)} attachments expected")
    got = {(size, sha) for _, size, sha in files}
    for p in attachments:
        if isinstance(p, OpaqueLeaf):
            continue
        payload = p.get_payload(decode=True) or b""
        if (str(len(payload)), hashlib.sha256(payload).hexdigest()) not in got:
            problems.append(f"no file with the bytes of {p.get_content_type()} ({len(payload)} bytes)")
        # Inside a multipart the label comes from the Content-Type name.
        inner = p is not msg
        name = p.get_param("name") if inner else p.get_filename()
        if isinstance(name, tuple):
            name = email.utils.collapse_rfc2231_value(name)
        want = safe_name(str(name)) if name else None
        if want and want not in labels:
            problems.append(f"label {want!r} not among {labels}")
    if problems:
        return "bad", f"{eml}: " + "; ".join(problems)
    return "ok", None


def main():
    counts = {}
    bad = 0
    for line in open(sys.argv[1], encoding="utf-8"):
        if not line.strip():
            continue
        eml, state, reason, show = line.rstrip("\n").split("\t")
        kind, why = check(eml, int(state), int(reason), show)
        counts[kind] = counts.get(kind, 0) + 1
        if why:
            bad += 1
            print(why)
    print("checked", sum(counts.values()), " ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

"""The uuencoded blocks of a text, decoded through binascii.a2b_uu: the
oracle the tests read uuencoded attachments and text-only messages with.
Import it with this folder on sys.path."""
import binascii


def uu_blocks(text):
    """[(name bytes, data)] of the uuencoded blocks of a text (bytes): each
    from its "begin MODE NAME" line to its "end" line, line ends LF or
    CR LF."""
    blocks, lines, i = [], text.split(b'\n'), 0
    while i < len(lines):
        line = lines[i].rstrip(b'\r')
        if line.startswith(b'begin '):
            name = line.split(b' ', 2)[2] if line.count(b' ') >= 2 else b''
            out = b''
            i += 1
            while i < len(lines) and lines[i].rstrip(b'\r') != b'end':
                body = lines[i].rstrip(b'\r')
                if body and body != b'`':
                    out += binascii.a2b_uu(body)
                i += 1
            blocks.append((name, out))
        i += 1
    return blocks

# Outbound mail in every script, as one table of cases: each case is
# deposited with `tavorn mail send` into a relay whose next hop is an
# smtp-sink keeping every transaction, and every kept message is read
# with Python's email package (policy=default) and checked against what
# the case asked for: subject, display names and addresses of To, Cc,
# Bcc and Reply-To, attachment names and bytes (SHA-256), body text;
# no defect on any part or header, no line over 998 octets, no encoded
# word over 75 characters, no line of the headers a case fills over 78
# where it could have been folded, and compat32 getaddresses giving the
# addresses the default policy gives.
#
#   scripts_matrix.py send TAVORN DATADIR WORKDIR   deposit every case
#   scripts_matrix.py check DUMPDIR [SECONDS]       wait for the kept
#                                                   messages and check them
#
# A case is one dict of CASES; its recipients are generated from its index
# (to<i>-<n>@hop0.test and so on), so every kept transaction names its case
# through its envelope recipients.  Keys:
#   name       the case's name in reports
#   subject    the Subject text
#   to, cc, bcc  lists of display names ('' for a bare address)
#   reply_to   a display name for Reply-To (None: no Reply-To)
#   attach     list of (file name as sent, bytes)
#   attach_mac list of (file name, data fork, resource fork or None, type,
#              creator): Macintosh files, sent in MacBinary form; the part's
#              name and the MacBinary header's name (in the charset of the
#              part's name, at most 63 bytes of whole characters) are
#              checked, and the data fork's bytes
#   body       the body text (paragraphs by '\n'); checked with blanks
#              collapsed, unless body_check is False; with body_check
#              'chars', every character in order with blanks left out
#   mailformat, encoding   the message's switches ('T', 'A', 'E', 'B'; 'B',
#              'Q', 'U'), or None for the server's
#   text_only  True when the message goes out without MIME (mailformat A or
#              encoding U): attachment names are read from the uuencode
#              begin lines in the charset of name_charset
#   name_charset  the charset a text-only message's begin lines are read in
#   extra      further arguments of `tavorn mail send`
import email
import email.header
import email.policy
import email.utils
import hashlib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from uudecode import uu_blocks  # noqa: E402

# Texts of the scripts, each as a writer of that script would write it.
LATIN1 = 'Grüße aus Köln, señor Müller'
LATIN2 = 'Łódź, Žluťoučký kůň úpěl ďábelské ódy'
CYRILLIC = 'Привет, мир! Отчёт за квартал'
GREEK = 'Καλημέρα κόσμε, ψυχοφθόρα'
JAPANESE = '東京の会議について、資料を送ります'
KOREAN = '안녕하세요 여러분, 회의 자료입니다'
SIMPLIFIED = '北京会议的资料，请查收'
TRADITIONAL = '臺北會議的資料，請查收'
MIX = 'Müller Łódź Привет Καλημέρα 東京 안녕 北京 臺北'

# Binary bytes with CR LF, lone CR and lone LF in them.
BINARY = bytes(range(256)) + b'\r\n\r\nx\ry\nz' * 40

CASES = [
    dict(name='ascii', subject='Plain subject', to=['Plain Person', ''], cc=['Copy Person'], bcc=['Blind Person'],
         reply_to='Reply Person', attach=[('report.txt', b'plain file\r\n')], body='First line.\nSecond line.'),
    dict(name='latin1', subject=LATIN1, to=['Jürgen Groß', 'Zoë Ødegård'], cc=['Hélène Dupré'],
         bcc=['Jürgen Geheim'], reply_to='Françoise Ärger', attach=[('Übersicht.txt', BINARY)],
         body='Grüße aus Köln.'),
    dict(name='comma-in-name', subject='Names with specials', to=['Müller, Hans', 'Dupont, "Jean" <x>'],
         cc=['Smith, John (Sales)'], bcc=[], reply_to='Ärger; Büro', attach=[], body='Specials.'),
    dict(name='long-name', subject='é' * 60 + ' ' + 'Ж' * 40, to=['é' * 60, '東京' * 30], cc=['Ж' * 50],
         bcc=[], reply_to=None, attach=[('ü' * 80 + '.txt', b'long name')], body='Long names.'),
]

# One case per script: subject, names and an attachment name in it.
for _name, _text in [('latin2', LATIN2), ('cyrillic', CYRILLIC), ('greek', GREEK), ('japanese', JAPANESE),
                     ('korean', KOREAN), ('simplified', SIMPLIFIED), ('traditional', TRADITIONAL),
                     ('mix', MIX)]:
    _words = _text.replace(',', '').replace('，', '').replace('、', '').split()
    _short = _words[0] if len(_words[0]) > 1 else _text[:4]
    CASES.append(dict(name=_name, subject=_text, to=[_short + ' ' + _name.title(), ''], cc=[_text[:12].strip()],
                      bcc=[_short], reply_to=_short, attach=[(_short + '.txt', BINARY), (_text[:8] + '.bin', b'x')],
                      body='Body of the ' + _name + ' case.'))

# Macintosh files: the name in the MacBinary header too.
CASES.append(dict(name='macbinary', subject='Macintosh files', to=['Mac Person'], cc=[], bcc=[], reply_to=None,
                  attach=[], attach_mac=[('Отчёт.txt', b'data fork\r\n', b'resource', 'TEXT', 'ttxt'),
                                         ('東京の資料.bin', BINARY, None, 'BINA', 'abcd'),
                                         ('Ж' * 70 + '.dat', b'long name', None, 'DATA', 'abcd'),
                                         ('東京' * 20 + '.bin', b'long Japanese name', None, 'DATA', 'abcd')],
                  body='Macintosh files.'))

# Without MIME: the names in the uuencode begin lines.
CASES += [
    dict(name='latin1-text-only', subject=LATIN1, to=['Jürgen Groß'], cc=[], bcc=['Jürgen Geheim'],
         reply_to=None, attach=[('Übersicht.txt', BINARY)], body='Text only.', mailformat='A',
         text_only=True, name_charset='iso-8859-1'),
    dict(name='cyrillic-uuencode', subject=CYRILLIC, to=['Иван Петров'], cc=[], bcc=[], reply_to=None,
         attach=[('Отчёт.txt', BINARY)], body='Uuencoded.', encoding='U', text_only=True,
         name_charset='iso-8859-5'),
]

# Bodies in every script under each message format and transfer encoding:
# the text comes back with every character (blanks aside: a body may go out
# as one part per charset run), and a binary file with CR LF bytes byte for
# byte.  The mixed-script body goes under the MIME formats only.
# (Format E sends the document encapsulated alone, B as text and
# encapsulated: their encapsulation attachment is not the case's own.)
_FORMATS = [('T', 'B'), ('E', 'Q'), ('B', 'B'), ('T', 'Q'), ('E', 'B'), ('B', 'Q')]
for _i, (_name, _text) in enumerate([('latin1', LATIN1), ('latin2', LATIN2), ('cyrillic', CYRILLIC),
                                     ('greek', GREEK), ('japanese', JAPANESE), ('korean', KOREAN),
                                     ('simplified', SIMPLIFIED), ('traditional', TRADITIONAL), ('mix', MIX)]):
    _format, _coding = _FORMATS[_i % len(_FORMATS)]
    CASES.append(dict(name='body-%s-%s%s' % (_name, _format, _coding), subject='Body ' + _name, to=['Body Person'],
                      cc=[], bcc=[], reply_to=None, attach=[('data.bin', BINARY)],
                      body=_text + '\n' + _text[::-1], body_check='chars' if _format != 'E' else False,
                      mailformat=_format, encoding=_coding))
# Text-only mail (no MIME, or uuencode): the body in the one charset the
# message names.
# message names, or (with no MIME header to name it) in its script's charset.
for _name, _text, _format, _coding, _charsets in [
        ('latin1', LATIN1, 'A', None, ['iso-8859-1']), ('cyrillic', CYRILLIC, None, 'U', ['iso-8859-5', 'koi8-r']),
        ('japanese', JAPANESE, 'A', None, ['iso-2022-jp']), ('korean', KOREAN, None, 'U', ['euc-kr', 'iso-2022-kr'])]:
    CASES.append(dict(name='body-%s-text-only' % _name, subject='Text-only ' + _name, to=['Body Person'], cc=[],
                      bcc=[], reply_to=None, attach=[], body=_text, body_check='chars', mailformat=_format,
                      encoding=_coding, text_only=True, body_charsets=_charsets))

HOP = 'hop0.test'
MAX_LINE = 998
MAX_WORD = 75
MAX_FOLDED = 78
# The headers whose text a case fills: their lines are held to 78.
FOLDED_HEADERS = ('subject', 'to', 'cc', 'bcc', 'reply-to', 'content-type', 'content-disposition')
ENCODED_WORD = re.compile(rb'=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=')


def address(kind, index, n):
    return '%s%d-%d@%s' % (kind, index, n, HOP)


def mailbox(name, addr):
    """An address as a writer puts it: the name quoted where it must be."""
    if not name:
        return addr
    if re.search(r'[()<>@,;:\\".\[\]]', name):
        return '"%s" <%s>' % (name.replace('\\', '\\\\').replace('"', '\\"'), addr)
    return '%s <%s>' % (name, addr)


def recipients(case, index):
    """(kind, display name, address) of every recipient of a case."""
    out = []
    for kind in ('to', 'cc', 'bcc'):
        for n, name in enumerate(case.get(kind, [])):
            out.append((kind, name, address(kind, index, n)))
    return out


def send(tavorn, data, work):
    for index, case in enumerate(CASES):
        args = [tavorn, 'mail', data, 'send', '--from', 'alice', '--subject', case['subject']]
        for kind, name, addr in recipients(case, index):
            args += ['--' + kind, mailbox(name, addr)]
        if case.get('reply_to') is not None:
            args += ['--reply-to', mailbox(case['reply_to'], address('reply', index, 0))]
        for n, (name, data_bytes) in enumerate(case.get('attach', [])):
            path = os.path.join(work, 'case%d-%d' % (index, n))
            with open(path, 'wb') as f:
                f.write(data_bytes)
            args += ['--attach', path + '=' + name]
        for n, (name, data_bytes, resource, kind, creator) in enumerate(case.get('attach_mac', [])):
            forks = []
            for fork, content in (('data', data_bytes), ('rsrc', resource)):
                if content is None:
                    continue
                forks.append(os.path.join(work, 'case%d-mac%d.%s' % (index, n, fork)))
                with open(forks[-1], 'wb') as f:
                    f.write(content)
            args += ['--attach-mac', '%s=%s,%s,%s' % (','.join(forks), name, kind, creator)]
        if case.get('body') is not None:
            path = os.path.join(work, 'case%d.body' % index)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(case['body'] + '\n')
            args += ['--body-file', path]
        if case.get('mailformat'):
            args += ['--mailformat', case['mailformat']]
        if case.get('encoding'):
            args += ['--encoding', case['encoding']]
        args += case.get('extra', [])
        r = subprocess.run(args, capture_output=True, timeout=60)
        if r.returncode != 0:
            sys.exit('send %s: %s' % (case['name'], (r.stdout + r.stderr).decode('utf-8', 'replace')))


def expected_transactions():
    """{frozenset of envelope recipients: (case index, blind copy name or None)}."""
    out = {}
    for index, case in enumerate(CASES):
        rs = recipients(case, index)
        shared = frozenset(a for kind, _, a in rs if kind != 'bcc')
        if shared:
            out[shared] = (index, None)
        for kind, name, a in rs:
            if kind == 'bcc':
                out[frozenset([a])] = (index, name)
    return out


def kept(dump):
    """[(envelope recipients, message bytes)] of every kept transaction."""
    out = []
    for root, _, files in os.walk(dump):
        for f in sorted(files):
            raw = open(os.path.join(root, f), 'rb').read()
            rcpts, at = [], 0
            while raw.startswith(b'X-', at):
                nl = raw.find(b'\n', at)
                if nl < 0:
                    break
                line = raw[at:nl].rstrip(b'\r')
                if line.startswith(b'X-Rcpt-Args:'):
                    rcpts.append(line.split(b':', 1)[1].strip().strip(b'<>').decode('ascii', 'replace').lower())
                at = nl + 1
            out.append((frozenset(rcpts), raw[at:]))
    return out


def header_block(raw):
    end = raw.find(b'\n\n')
    end2 = raw.find(b'\r\n\r\n')
    ends = [e for e in (end, end2) if e >= 0]
    return raw[:min(ends)] if ends else raw


def logical_headers(block):
    """[(name lower, [physical lines])] of a header block."""
    out = []
    for line in block.replace(b'\r\n', b'\n').split(b'\n'):
        if line[:1] in (b' ', b'\t') and out:
            out[-1][1].append(line)
        elif b':' in line:
            out.append((line.split(b':', 1)[0].strip().lower().decode('ascii', 'replace'), [line]))
    return out


def foldable(line, first):
    """Whether an over-long line has a blank it could have been folded at."""
    start = line.find(b':') + 1 if first else 0
    body = line[start:]
    stripped = body.lstrip(b' \t')
    return re.search(rb'[ \t]', stripped.rstrip(b' \t')) is not None


def check_lines(raw, problems):
    for n, line in enumerate(raw.replace(b'\r\n', b'\n').split(b'\n')):
        if len(line) > MAX_LINE:
            problems.append('line %d has %d octets' % (n + 1, len(line)))
    for word in ENCODED_WORD.findall(raw):
        if len(word) > MAX_WORD:
            problems.append('encoded word of %d characters: %r' % (len(word), word[:90]))
    # The message's header block and every part's.
    blocks = [header_block(raw)]
    for m in re.finditer(rb'\n--[^\r\n]+\r?\n', raw):
        blocks.append(header_block(raw[m.end():]))
    for block in blocks:
        for name, lines in logical_headers(block):
            if name not in FOLDED_HEADERS:
                continue
            for i, line in enumerate(lines):
                if len(line) > MAX_FOLDED and foldable(line, i == 0):
                    problems.append('%s line of %d characters: %r' % (name, len(line), line[:100]))


def decoded(text):
    return str(email.header.make_header(email.header.decode_header(text)))


def squeezed(text):
    return ''.join(text.split())


def same_name(got, want, raw):
    """Whether the default policy's display name is the one written.  Python
    3.11 keeps the white space between two adjacent encoded words of a
    display name, which RFC 2047 section 6.2 says to ignore (CPython
    gh-128110): there the names are compared without white space, and the
    exact text is held to compat32's decoding, which ignores it."""
    if got == want:
        return True
    return re.search(r'\?=\s+=\?', raw) is not None and squeezed(got) == squeezed(want)


def check_addresses(msg, old, header, want, problems):
    """want: [(display name, address)] in order."""
    field = msg[header]
    if not want:
        if field is not None:
            problems.append('%s present: %r' % (header, str(field)))
        return
    if field is None:
        problems.append('%s missing' % header)
        return
    raw = ' '.join(old.get_all(header, []))
    got = [(a.display_name, a.addr_spec.lower()) for a in field.addresses]
    wanted = [(n, a.lower()) for n, a in want]
    if len(got) != len(wanted) or any(ga != wa or not same_name(gn, wn, raw)
                                      for (gn, ga), (wn, wa) in zip(got, wanted)):
        problems.append('%s: %r, wanted %r' % (header, got, want))
    compat = email.utils.getaddresses(old.get_all(header, []))
    if [a.lower() for _, a in compat] != [a for _, a in got]:
        problems.append('%s: compat32 addresses %r, default %r' % (header, compat, got))
    names = [decoded(n) for n, _ in compat]
    if names != [n for n, _ in wanted]:
        problems.append('%s: compat32 decodes the names to %r, wanted %r' % (header, names, [n for n, _ in want]))


def check_macbinary(case, old, problems):
    """The Macintosh files of a case in the message as compat32 reads it
    (its get_param gives the charset of an RFC 2231 name)."""
    parts = [(p.get_filename(), p) for p in old.walk() if not p.is_multipart()]
    for name, data, _, _, _ in case.get('attach_mac', []):
        found = [p for n, p in parts if n == name]
        if len(found) != 1:
            problems.append('Macintosh file %r: %d parts' % (name, len(found)))
            continue
        payload = found[0].get_payload(decode=True) or b''
        param = found[0].get_param('name')
        charset = param[0] if isinstance(param, tuple) and param[0] else 'ascii'
        length = payload[1] if len(payload) > 1 else 0
        written = payload[2:2 + length]
        try:
            shown = written.decode(charset)
        except (UnicodeDecodeError, LookupError) as e:
            problems.append('MacBinary name %r in %s: %s' % (written, charset, e))
            continue
        whole = name.encode(charset, 'replace')
        if not (name.startswith(shown) and (shown == name or len(whole) > 63) and length <= 63):
            problems.append('MacBinary name %r (%s), wanted %r' % (shown, charset, name))
        size = int.from_bytes(payload[83:87], 'big')
        if payload[128:128 + size] != data:
            problems.append('MacBinary data fork of %r differs' % name)


def check_message(index, blind, raw, problems):
    case = CASES[index]
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    old = email.message_from_bytes(raw, policy=email.policy.compat32)
    for part in msg.walk():
        for d in part.defects:
            problems.append('defect %s' % type(d).__name__)
        for name, value in part.items():
            for d in getattr(value, 'defects', ()):
                problems.append('defect in %s: %s' % (name, type(d).__name__))
    check_lines(raw, problems)
    if str(msg['subject']) != case['subject']:
        problems.append('subject %r, wanted %r' % (str(msg['subject']), case['subject']))
    rs = recipients(case, index)
    check_addresses(msg, old, 'to', [(n, a) for k, n, a in rs if k == 'to'], problems)
    check_addresses(msg, old, 'cc', [(n, a) for k, n, a in rs if k == 'cc'], problems)
    check_addresses(msg, old, 'bcc', [(n, a) for k, n, a in rs if k == 'bcc' and n == blind] if blind is not None
                    else [], problems)
    reply = case.get('reply_to')
    check_addresses(msg, old, 'reply-to', [(reply, address('reply', index, 0))] if reply is not None else [],
                    problems)
    files = []
    texts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name is not None and name in [m[0] for m in case.get('attach_mac', [])]:
            continue
        if name is not None:
            files.append((name, part.get_payload(decode=True) or b''))
        elif part.get_content_type() == 'text/plain':
            texts.append(part.get_content())
    if case.get('text_only'):
        files = []
        body = msg.get_payload(decode=True) or b''
        for name, data in uu_blocks(body):
            files.append((name.decode(case.get('name_charset') or 'utf-8', 'replace'), data))
    check_macbinary(case, old, problems)
    want = [(n, hashlib.sha256(d).hexdigest()) for n, d in case.get('attach', []) if case.get('mailformat') != 'E']
    got = [(n, hashlib.sha256(d).hexdigest()) for n, d in files
           if not (case.get('mailformat') in ('E', 'B') and n.endswith('.qzd'))]
    if sorted(got) != sorted(want):
        problems.append('attachments %r, wanted %r' % (got, want))
    if case.get('body') is not None and case.get('body_check') == 'chars':
        # Every character of the body, in order; blanks aside.
        if case.get('text_only'):
            payload = msg.get_payload(decode=True) or b''
            named = msg.get_content_charset()
            texts = [payload.decode(c, 'replace') for c in ([named] if named else case.get('body_charsets', []))]
        else:
            texts = [''.join(texts)]   # the text parts in order, one per charset run
        wanted = ''.join(case['body'].split())
        if not any(wanted in ''.join(t.split()) for t in texts or ['']):
            problems.append('body %r, wanted %r' % (''.join(' '.join(texts).split())[:200], case['body']))
    elif case.get('body') is not None and case.get('body_check', True) and not case.get('text_only'):
        text = ' '.join(' '.join(texts).split())
        if ' '.join(case['body'].split()) not in text:
            problems.append('body %r, wanted %r' % (text[:200], case['body']))


def check(dump, seconds):
    want = expected_transactions()
    deadline = time.time() + seconds
    while True:
        got = kept(dump)
        if {r for r, _ in got} >= set(want) or time.time() > deadline:
            break
        time.sleep(1)
    failed = 0
    seen = set()
    for rcpts, raw in got:
        if rcpts not in want:
            print('unexpected transaction to %s' % sorted(rcpts))
            failed += 1
            continue
        index, blind = want[rcpts]
        seen.add(rcpts)
        problems = []
        try:
            check_message(index, blind, raw, problems)
        except Exception as e:  # a parser crash is a failure of the case, not of the table
            problems.append('%s: %s' % (type(e).__name__, e))
        if problems:
            failed += 1
            print('FAIL %s%s:' % (CASES[index]['name'], ' (blind copy)' if blind is not None else ''))
            for p in problems:
                print('   ', p)
    for rcpts in set(want) - seen:
        index, blind = want[rcpts]
        print('FAIL %s%s: never arrived' % (CASES[index]['name'], ' (blind copy)' if blind is not None else ''))
        failed += 1
    print('cases: %d transactions, %d failed' % (len(want), failed))
    return failed == 0


if __name__ == '__main__':
    if sys.argv[1] == 'send':
        send(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == 'check':
        sys.exit(0 if check(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 180) else 1)
    else:
        sys.exit('usage: scripts_matrix.py send TAVORN DATADIR WORKDIR | check DUMPDIR [SECONDS]')

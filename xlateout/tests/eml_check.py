# Parses one message file with Python's email package (default policy) and
# prints what the tests compare, one record a line:
#   D <defect>                   a defect of the message, a part or a header
#   H <name hex> <value hex>     a header of the message (decoded value)
#   B <hex>                      the text of the text/plain parts, in order
#   C <content type>             the message's content type
#   M <n>                        the longest line in bytes (without its CR LF or LF)
#   A <name hex> <value hex>     a parameter of the message's Content-Type
#   F <type> <cte> <charset> <file name hex> <payload hex>
#                                every leaf part: its payload with the transfer
#                                encoding undone (x-uuencode through binascii.a2b_uu),
#                                its name as get_filename() gives it; "-" for
#                                what it lacks
#   T <charset> <text hex>       every text/plain leaf part: its text as Python's
#                                codecs decode it
#   U <name hex> <data hex>      every uuencoded block of a message without MIME
#                                (binascii.a2b_uu)
#   L <n>                        line ends that are not CR LF
#   8 <where>                    an 8-bit byte in a header or in a part with a
#                                transfer encoding
# With a directory as second argument, for each part that is not a
# multipart, in order (numbered from 0):
#   P <n> <content type> <name param hex> <description hex> <transfer encoding> <charset>
# and its decoded bytes in <directory>/part<n>; a part that PIL opens as an
# image also gives
#   I <n> <format> <width>x<height> <SHA-256 of its pixels as RGB>
import os
import re
import sys
from email import message_from_bytes, policy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
from uudecode import uu_blocks  # noqa: E402

data = open(sys.argv[1], 'rb').read()
msg = message_from_bytes(data, policy=policy.default)


def hexs(b):
    return b.hex() if b else ''


for part in msg.walk():
    for d in part.defects:
        print('D', type(d).__name__)
    for name, value in part.items():
        for d in getattr(value, 'defects', ()):
            print('D', name + ':' + type(d).__name__)
for name, value in msg.items():
    print('H', name.lower().encode().hex(), str(value).encode('utf-8', 'surrogateescape').hex())
body = []
for part in msg.walk():
    if part.get_content_type() == 'text/plain' and not part.is_multipart():
        body.append(part.get_content())
print('B', ''.join(body).encode('utf-8', 'surrogateescape').hex())
print('C', msg.get_content_type())
print('M', max(len(line.rstrip(b'\r')) for line in data.split(b'\n')))
for name, value in msg.get_params(header='content-type', failobj=[])[1:]:
    print('A', name.lower().encode().hex(), str(value).encode('utf-8', 'surrogateescape').hex())
if len(sys.argv) > 2:
    n = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        path = os.path.join(sys.argv[2], 'part%d' % n)
        with open(path, 'wb') as f:
            f.write(payload)
        name = part.get_param('name', '') or ''
        desc = part.get('content-description', '') or ''
        print('P', n, part.get_content_type(), str(name).encode().hex() or '-', str(desc).encode().hex() or '-',
              part.get('content-transfer-encoding', '-') or '-', part.get_content_charset() or '-')
        try:
            import hashlib
            from PIL import Image
            with Image.open(path) as im:
                print('I', n, im.format, '%dx%d' % im.size, hashlib.sha256(im.convert('RGB').tobytes()).hexdigest())
        except Exception:
            pass
        n += 1

for part in msg.walk():
    if part.is_multipart():
        continue
    cte = part.get('content-transfer-encoding')
    cte = str(cte).strip().lower() if cte is not None else '-'
    raw = part.get_payload(decode=False)
    raw = raw.encode('utf-8', 'surrogateescape') if isinstance(raw, str) else (raw or b'')
    if cte == 'x-uuencode':
        blocks = uu_blocks(raw)
        payload = blocks[0][1] if blocks else b''
    else:
        payload = part.get_payload(decode=True) or b''
    name = part.get_filename()
    print('F', part.get_content_type(), cte, part.get_content_charset() or '-',
          name.encode('utf-8', 'surrogateescape').hex() if name is not None else '-', hexs(payload) or '-')
    if part.get_content_type() == 'text/plain':
        print('T', part.get_content_charset() or '-', part.get_content().encode('utf-8', 'surrogateescape').hex() or '-')
    # 8-bit bytes belong only in a part that says 8bit (or in a message
    # without MIME, which has no way to say it).
    plain = ('-', '7bit', '8bit') if 'mime-version' not in msg else ('8bit',)
    if cte not in plain and any(b >= 0x80 for b in raw):
        print('8', 'part ' + part.get_content_type())

if 'mime-version' not in msg:
    for name, payload in uu_blocks(re.split(rb'\r?\n\r?\n', data, 1)[1] if re.search(rb'\r?\n\r?\n', data) else b''):
        print('U', hexs(name) or '-', hexs(payload) or '-')

print('L', len(re.findall(rb'(?<!\r)\n|\r(?!\n)', data)))
head = re.split(rb'\r?\n\r?\n', data, 1)[0]
if any(b >= 0x80 for b in head):
    print('8', 'message header')
for m in re.finditer(rb'\r?\n--[^\r\n]*\r?\n((?:[^\r\n]+\r?\n)*)\r?\n', data):
    if any(b >= 0x80 for b in m.group(1)):
        print('8', 'part header')

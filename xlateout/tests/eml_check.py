# Parses one message file with Python's email package (default policy) and
# prints what the tests compare, one record a line:
#   D <defect>                   a defect of the message, a part or a header
#   H <name hex> <value hex>     a header of the message (decoded value)
#   B <hex>                      the text of the text/plain parts, in order
#   C <content type>             the message's content type
#   M <n>                        the longest line in bytes (without its CR LF or LF)
#   A <name hex> <value hex>     a parameter of the message's Content-Type
# With a directory as second argument, for each part that is not a
# multipart, in order (numbered from 0):
#   P <n> <content type> <name param hex> <description hex> <transfer encoding> <charset>
# and its decoded bytes in <directory>/part<n>; a part that PIL opens as an
# image also gives
#   I <n> <format> <width>x<height> <SHA-256 of its pixels as RGB>
import os
import sys
from email import message_from_bytes, policy

data = open(sys.argv[1], 'rb').read()
msg = message_from_bytes(data, policy=policy.default)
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

# Parses one message file with Python's email package (default policy) and
# prints what the tests compare, one record a line:
#   D <defect>                   a defect of the message, a part or a header
#   H <name hex> <value hex>     a header of the message (decoded value)
#   B <hex>                      the text of the text/plain parts, in order
#   C <content type>             the message's content type
#   M <n>                        the longest line in bytes (without its CR LF or LF)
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

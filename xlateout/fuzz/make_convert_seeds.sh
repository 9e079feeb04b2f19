#!/bin/sh
# Writes the seed inputs of convert_fuzz into xlateout/fuzz/corpus/convert:
# small documents made by `tavorn mail send` in a scratch data directory
# (plain and non-ASCII text, file and Macintosh attachments, PCX images,
# the message forms and transfer encodings), each turned into the target's
# input form by convert_seeds.  Run from the source root after building
# the fuzz build's tavorn and convert_seeds:
#   cmake --build build-fuzz --target tavorn convert_seeds
#   xlateout/fuzz/make_convert_seeds.sh [BUILD]      (BUILD: build-fuzz)
# The images are drawn with python3-pil (Debian's /usr/bin/python3).  The
# documents are the same on every run; only a seed's posting time differs, which the target does not
# read, so the files written are the same bytes each time.
set -eu
build=${1:-build-fuzz}
out=xlateout/fuzz/corpus/convert
tavorn="$build/bin/tavorn"
tool="$build/tests/convert_seeds"
export LD_LIBRARY_PATH="$build/bin"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
data="$scratch/data"
"$tavorn" init "$data" > /dev/null

# The files the documents carry.
/usr/bin/python3 - "$scratch" <<'EOF'
import sys
from PIL import Image
d = sys.argv[1]
# A 16-colour, a 256-colour and a two-colour image, small enough that a
# seed stays within the target's input limit.
img = Image.new("P", (8, 6))
img.putpalette([i * 16 % 256 for i in range(48)])
for x in range(8):
    for y in range(6):
        img.putpixel((x, y), (x + y) % 16)
img.save(d + "/stripes.pcx")
img = Image.new("P", (12, 4))
img.putpalette([(i * 7) % 256 for i in range(768)])
for x in range(12):
    for y in range(4):
        img.putpixel((x, y), (x * 20 + y * 3) % 256)
img.save(d + "/ramp.pcx")
mono = Image.new("1", (10, 3))
for x in range(10):
    for y in range(3):
        mono.putpixel((x, y), (x + y) % 2)
mono.save(d + "/mono.pcx")
with open(d + "/notes.txt", "w", encoding="utf-8") as f:
    f.write("Quarterly notes\r\nLine two with a tab\tand trailing space \r\n")
with open(d + "/data.bin", "wb") as f:
    f.write(bytes((i * 37 + 11) % 256 for i in range(200)))
with open(d + "/mac.data", "wb") as f:
    f.write(b"Macintosh data fork\r")
with open(d + "/mac.rsrc", "wb") as f:
    f.write(bytes(range(64)))
EOF

send() {
  "$tavorn" mail "$data" send --from alice "$@" > /dev/null
}
s="$scratch"
send --to someone@example.org --subject plain-text --body "Hello there,
this is a short message.

Regards"
send --to "Jörg Müller <joerg@example.de>" --cc carol --subject latin-text \
  --body "Grüße aus Köln: naïve café, Ärger über €uro-Preise."
send --to tanaka@example.jp --subject japanese-text --body "こんにちは、世界。日本語のメールです。"
send --to someone@example.org --bcc hidden@example.net --subject attachment \
  --body "The notes are attached." --attach "$s/notes.txt=notes.txt"
send --to someone@example.org --subject binary-attachment --encoding Q \
  --attach "$s/data.bin=data.bin" --attach "$s/notes.txt=Überblick.txt"
send --to someone@example.org --subject image --body "A picture:" --image "$s/stripes.pcx"
send --to someone@example.org --subject images-and-attachment --reply-to replies@example.org \
  --body "Two pictures and a file." --image "$s/ramp.pcx" --image "$s/mono.pcx" --attach "$s/data.bin=data.bin"
send --to someone@example.org --subject mac-attachment --body "A Macintosh file." \
  --attach-mac "$s/mac.data,$s/mac.rsrc=Read Me,TEXT,ttxt"
send --to someone@example.org --subject text-only-uuencode --mailformat T --encoding U \
  --body "Plain text form." --attach "$s/data.bin=data.bin"
send --to someone@example.org --subject no-icons --no-icons --delivery-report C --return-receipt \
  --body "Attachments without icons." --attach "$s/notes.txt=a.txt" --attach "$s/notes.txt=b.txt"
send --to someone@example.org --subject encapsulated --mailformat E --body "Kept as a document." \
  --image "$s/stripes.pcx"

mkdir -p "$out"
"$tool" "$data" "$out"

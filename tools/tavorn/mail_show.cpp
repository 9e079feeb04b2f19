// tavorn mail DIR show BOX NOTEID: one document of a mailbox in UTF-8.
// Every item but the body and the attachments as "NAME: value" (a list's
// entries joined by ", ", a time in UTC, a number in decimal; a text of
// several lines, such as "$AdditionalHeaders", with each further line on a
// line of its own after a TAB), then
// "Body:" and the text of every "Body" item in order (a line of the text
// on a line of its own, an attachment's icon
// as a line "[attachment LABEL]"), then each "$FILE" as "$FILE: NAME SIZE
// SHA-256" so that tests compare attachment bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mail.h"
#include "mail_text.h"
#include "mailitems.h"
#include "osmem.h"
#include "osstatus.h"
#include "rtstream.h"
#include "timedate.h"
#include "zdb.h"

namespace {

// SHA-256 (FIPS 180-4) of a byte string, in lower-case hexadecimal.
std::string Sha256(const std::vector<BYTE>& data) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
      0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
      0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
      0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<BYTE> m(data);
  // The length is taken from `data`, since `m` grows with the padding. Three bytes become 4 with
  // the 0x80, 56 with zeros and 64 with the length, which is one block. With 56 bytes the marker
  // makes 57, so the zeros run on to 120 and two blocks result.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<BYTE>(bits >> (8 * i)));
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[64];
    // The words are put together from bytes, high byte first, so the digest does not depend on the
    // byte order of the machine. All sums below rely on unsigned 32-bit wraparound.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(m[off + 4 * i]) << 24 | static_cast<std::uint32_t>(m[off + 4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(m[off + 4 * i + 2]) << 8 | m[off + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  char out[65];
  // Each call writes eight digits and a NUL that the next call overwrites; the last NUL lands in
  // out[64]. The zero padding keeps the digest at 64 digits.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
  return out;
}

std::string TimeText(const TIMEDATE& t) {
  TIME tm{};
  tm.GM = t;
  // With zone and daylight saving at 0 the conversion only splits the time into its fields and
  // does not shift it, which is what the "UTC" suffix relies on. A nonzero result means it failed.
  tm.zone = 0;
  tm.dst = 0;
  if (TimeGMToLocal(&tm)) return "(bad time)";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.year, tm.month, tm.day, tm.hour, tm.minute,
                tm.second);
  return buf;
}

// What ShowItem collects during the scan. The three texts are kept apart so that the output order
// does not depend on the order of the items in the note; `db` is needed to read attachment
// objects.
struct Shown {
  HANDLE db;
  std::string items, body, files;
};

// The text of a rich-text value: text runs, a line end per paragraph, a
// line per attachment icon.
void BodyText(const BYTE* stream, DWORD size, std::string* out) {
  for (DWORD at = 0; at < size;) {
    RT_RECORD rec;
    const char* why = "";
    // After a damaged record the start of the next one cannot be relied on, so the rest of this
    // value is given up. Records of unknown or other kinds are passed over without output.
    if (!RTRecordAt(stream, size, at, &rec, &why)) {
      *out += "\n(a damaged record)\n";
      return;
    }
    const ODS_KIND* k = ODSKindOfKey(rec.Key);
    // `out` is shared by all Body items, so the first paragraph of a later item still starts a new
    // line, while the very first one adds no blank line.
    if (k && std::strcmp(k->Name, "PARAGRAPH") == 0 && !out->empty()) {
      *out += "\n";
    } else if (k && k->Tail == RTTail::Text && rec.Length >= ODSLength(k->Type)) {
      std::vector<BYTE> host(RTHostLength(rec));
      RTRecordToHost(rec, host.data());
      // A text run holds its paragraph's lines separated by NUL bytes.
      const std::string run(reinterpret_cast<const char*>(host.data() + k->HostLength), host.size() - k->HostLength);
      // The "<=" lets a NUL at the end open one more, empty line: "a\0b" gives "a" and "b", "a\0"
      // gives "a" and an empty line, and an empty run passes once and adds nothing.
      for (std::size_t line = 0; line <= run.size();) {
        const std::size_t nul = std::min(run.find('\0', line), run.size());
        if (line > 0) *out += "\n";
        *out += MailFromServerText(run.substr(line, nul - line));
        line = nul + 1;
      }
    } else if (k && std::strcmp(k->Name, "HOTSPOT_BEGIN") == 0 && rec.Length >= ODSLength(k->Type)) {
      std::vector<BYTE> host(RTHostLength(rec));
      RTRecordToHost(rec, host.data());
      WORD counted = 0;
      std::memcpy(&counted, host.data() + offsetof(RT_HOTSPOT_BEGIN, DataLength), sizeof counted);
      const std::size_t tail = host.size() - k->HostLength;
      // The label is as long as DataLength says, which may be less than the bytes that follow the
      // fixed part; the minimum keeps a larger count from reading past the record.
      std::string label(reinterpret_cast<const char*>(host.data() + k->HostLength), std::min<std::size_t>(counted, tail));
      for (char& c : label)
        if (c == '\0') c = ' ';
      *out += "\n[attachment " + MailLineText(label) + "]\n";
    }
    at = RTNextOffset(rec, size);
  }
}

STATUS ShowItem(void* param, BLOCKID, const char* name, WORD nameLen, WORD, WORD type, BLOCKID value,
                DWORD valueLen) {
  Shown& s = *static_cast<Shown*>(param);
  const std::string n(name, nameLen);
  const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value));
  if (!v) return NOERROR;
  // The value starts with two bytes that are not part of the data. The test on valueLen keeps the
  // unsigned subtraction from wrapping. ZDBFileInfoRead below is given the value from its start
  // instead, with the full length.
  const BYTE* data = v + 2;
  const DWORD len = valueLen >= 2 ? valueLen - 2 : 0;
  if (type == TYPE_COMPOSITE && n == MAIL_BODY_ITEM) {
    BodyText(data, len, &s.body);
  } else if (type == TYPE_OBJECT) {
    ZDBFILEINFO fi{};
    if (ZDBFileInfoRead(v, valueLen, &fi) == NOERROR) {
      std::vector<BYTE> bytes;
      HANDLE h = NULLHANDLE;
      // An empty file has nothing to read, so its digest is that of no bytes. The bytes are copied
      // before the object is unlocked and freed.
      if (fi.FileSize && ZDBDbReadObject(s.db, fi.ObjectID, 0, fi.FileSize, &h) == NOERROR) {
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
        if (p) bytes.assign(p, p + fi.FileSize);
        OSUnlockObject(h);
        OSMemFree(h);
      }
      s.files += n + ": " + MailLineText(std::string(fi.FileName, fi.FileNameLength)) + " " +
                 std::to_string(fi.FileSize) + " " + Sha256(bytes) + "\n";
    }
  } else if (type == TYPE_TEXT) {
    // A text item keeps its lines apart by NUL bytes.
    const std::string text(reinterpret_cast<const char*>(data), len);
    s.items += n + ": ";
    // The second condition gives an empty text its one pass, so that the line "NAME: " is still
    // ended. Unlike in BodyText, a NUL at the end opens no further line.
    for (std::size_t line = 0; line < text.size() || line == 0;) {
      const std::size_t nul = std::min(text.find('\0', line), text.size());
      if (line > 0) s.items += "\t";
      s.items += MailLineText(text.substr(line, nul - line)) + "\n";
      line = nul + 1;
    }
  } else if (type == TYPE_TEXT_LIST && len >= 2) {
    // A count, then one length per entry, then the texts, each number low byte first. For "ab" and
    // "c" the lengths 2 and 1 follow the count, the texts begin at 2 + 2 * 2 = 6, and the result
    // is "ab, c". The loop ends at a length or a text that would lie beyond `len`, keeping the
    // entries before it.
    const WORD count = static_cast<WORD>(data[0] | (data[1] << 8));
    std::string joined;
    DWORD at = 2u + 2u * count;
    for (WORD i = 0; i < count && 2u + 2u * i + 1 < len; ++i) {
      const WORD l = static_cast<WORD>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
      if (at + l > len) break;
      joined += (i ? ", " : "") + std::string(reinterpret_cast<const char*>(data + at), l);
      at += l;
    }
    s.items += n + ": " + MailLineText(joined) + "\n";
  } else if (type == TYPE_TIME && len >= sizeof(TIMEDATE)) {
    TIMEDATE t;
    std::memcpy(&t, data, sizeof t);
    s.items += n + ": " + TimeText(t) + "\n";
  } else if (type == TYPE_NUMBER && len >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", d);
    s.items += n + ": " + buf + "\n";
  } else if (type != TYPE_COMPOSITE) {
    // Values of a known type that are too short for it also end up here. A composite item other
    // than Body gets no line.
    s.items += n + ": (" + std::to_string(len) + " bytes of type " + std::to_string(type) + ")\n";
  }
  OSUnlockBlock(value);
  return NOERROR;
}

}  // namespace

int MailShow(int argc, char** argv) {
  if (argc != 3) return MailUsage("show");
  const char* box = argv[1];
  if (!*box || std::strchr(box, '/')) {
    MailError(std::string("show: ") + box + " is not the file name of a database in the data directory");
    return 2;
  }
  char* end = nullptr;
  const unsigned long id = std::strtoul(argv[2], &end, 10);
  // Empty text, trailing characters and 0 are refused. strtoul gives its largest value on overflow
  // and wraps a negative number, so where unsigned long has 64 bits the upper bound catches "-1"
  // as well.
  if (!*argv[2] || *end || id == 0 || id > 0xFFFFFFFFul) {
    MailError(std::string("show: ") + argv[2] + " is not a note id");
    return 2;
  }
  Shown s{};
  STATUS st = ZDBDbOpen(box, &s.db);
  if (st != NOERROR) {
    MailError(std::string("show: ") + box + ": " + OSStatusText(st));
    return 1;
  }
  HANDLE note = NULLHANDLE;
  st = ZDBNoteOpen(s.db, static_cast<NOTEID>(id), 0, &note);
  if (st == NOERROR) {
    // The database stays open during the scan because ShowItem reads attachments through s.db.
    // Printing waits until everything is closed and `st` is checked, so a failed scan leaves no
    // partial document on standard output.
    st = ZDBItemScan(note, ShowItem, &s);
    ZDBNoteClose(note);
  }
  ZDBDbClose(s.db);
  if (st != NOERROR) {
    MailError(std::string("show: ") + box + " " + argv[2] + ": " + OSStatusText(st));
    return 1;
  }
  std::fputs(s.items.c_str(), stdout);
  // A line end is added only to a body that has text and lacks one, so that the first "$FILE" line
  // starts on a line of its own.
  std::printf("Body:\n%s%s", s.body.c_str(), s.body.empty() || s.body.back() == '\n' ? "" : "\n");
  std::fputs(s.files.c_str(), stdout);
  return 0;
}

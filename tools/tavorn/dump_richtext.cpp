// The records of a rich-text value as lines for `tavorn db dump`: each
// record's kind, the fields its layout names, and its text or bytes.
#include <cstring>
#include <algorithm>
#include <vector>

#include "dump_format.h"
#include "rtstream.h"

namespace {

std::string FieldText(const ODS_FIELD& f, const BYTE* host) {
  char buf[64];
  const BYTE* p = host + f.Offset;
  // Width 0 marks a text field of Size bytes. The bounded length lets text fill the whole field
  // without a terminating zero.
  if (f.Width == 0) {
    std::size_t n = strnlen(reinterpret_cast<const char*>(p), f.Size);
    return std::string(" ") + f.Name + "=" + DumpQuote(reinterpret_cast<const char*>(p), n);
  }
  // Starting from zero keeps the unread high bytes clear: with Width 2, the bytes 34 12 give
  // 0x1234, printed as 4660.
  DWORD v = 0;
  std::memcpy(&v, p, f.Width);  // little-endian host: the low bytes
  if (f.Width == 4)
    std::snprintf(buf, sizeof buf, " %s=0x%08X", f.Name, v);
  else
    std::snprintf(buf, sizeof buf, " %s=%u", f.Name, v);
  return buf;
}

std::string RecordLine(const RT_RECORD& rec) {
  const ODS_KIND* k = ODSKindOfKey(rec.Key);
  char buf[80];
  // Named fields are read only when the kind is known, the header form matches and the record
  // covers the kind's fixed part; otherwise the bytes are shown raw.
  if (!k || k->Header != rec.Header || rec.Length < ODSLength(k->Type)) {
    std::snprintf(buf, sizeof buf, "RECORD key=0x%04X length=%u", rec.Key, rec.Length);
    std::string line = buf;
    if (rec.Length > rec.HeaderLength)
      line += " " + DumpHex(rec.Data + rec.HeaderLength, rec.Length - rec.HeaderLength);
    return line;
  }
  std::vector<BYTE> host(RTHostLength(rec));
  RTRecordToHost(rec, host.data());
  std::string line = k->Name;
  std::snprintf(buf, sizeof buf, " length=%u", rec.Length);
  line += buf;
  // The field table ends at an entry without a name; a kind with no table prints no fields.
  for (const ODS_FIELD* f = k->Fields; f && f->Name; ++f) line += FieldText(*f, host.data());
  const BYTE* tail = host.data() + k->HostLength;
  std::size_t tailLen = host.size() - k->HostLength;
  if (k->Tail == RTTail::Text) {
    line += " " + DumpQuote(reinterpret_cast<const char*>(tail), tailLen);
  } else if (k->Tail == RTTail::CountedData) {
    // The count is read at its place in RT_HOTSPOT_BEGIN, so a kind with a CountedData tail must
    // share that layout.
    WORD counted;
    std::memcpy(&counted, host.data() + offsetof(RT_HOTSPOT_BEGIN, DataLength), sizeof counted);
    // The stored count may exceed the bytes present: count 10 with a 6-byte tail quotes 6, while a
    // 12-byte tail quotes 10 and shows 2 in hexadecimal.
    std::size_t n = std::min<std::size_t>(counted, tailLen);
    line += " " + DumpQuote(reinterpret_cast<const char*>(tail), n);
    if (tailLen > n) line += " " + DumpHex(tail + n, tailLen - n);
  } else if (tailLen) {
    line += " " + DumpHex(tail, tailLen);
  }
  return line;
}

}  // namespace

std::string DumpRichText(const BYTE* stream, DWORD size, const char* indent) {
  std::string out;
  for (DWORD at = 0; at < size;) {
    RT_RECORD rec;
    const char* why = "";
    if (!RTRecordAt(stream, size, at, &rec, &why)) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "not a whole record at offset %u: %s\n", at, why);
      // The records already formatted are kept, and the dump stops here because no next offset can
      // be taken from a broken record.
      return out + indent + buf;
    }
    out += indent + RecordLine(rec) + "\n";
    at = RTNextOffset(rec, size);
  }
  return out;
}

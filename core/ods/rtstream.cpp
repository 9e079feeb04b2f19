// Walking a stream of canonical rich-text records and converting one record
// into host form.
#include "rtstream.h"

#include <cstring>

bool RTRecordAt(const BYTE* stream, DWORD size, DWORD offset, RT_RECORD* rec, const char** why) {
  const char* unused;
  // A null `why` is pointed at a local, so the failure paths below can store their reason without
  // a test.
  if (!why) why = &unused;
  *rec = RT_RECORD{};
  // `offset >= size` is tested first because `size - offset` is unsigned and would wrap to a huge
  // count.
  if (!stream || offset >= size || size - offset < sizeof(BSIG)) {
    *why = "header past the end";
    return false;
  }
  const BYTE* p = stream + offset;
  DWORD left = size - offset;
  WORD word = static_cast<WORD>(p[0] | (p[1] << 8));
  rec->Offset = offset;
  rec->Data = p;
  // The high byte selects the header form, and in a byte header that byte is itself the length. 81
  // 05 gives word 0x0581, so the default case yields key 0x81 and length 5.
  switch (word >> 8) {
    case 0x00:
      if (left < LSIG_CANONICAL_LENGTH) {
        *why = "long header past the end";
        return false;
      }
      rec->Header = RTHeader::Long;
      rec->HeaderLength = LSIG_CANONICAL_LENGTH;
      rec->Key = word;
      rec->Length = static_cast<DWORD>(p[2]) | (static_cast<DWORD>(p[3]) << 8) |
                    (static_cast<DWORD>(p[4]) << 16) | (static_cast<DWORD>(p[5]) << 24);
      break;
    case 0xFF:
      if (left < sizeof(WSIG)) {
        *why = "word header past the end";
        return false;
      }
      rec->Header = RTHeader::Word;
      rec->HeaderLength = sizeof(WSIG);
      rec->Key = word;
      rec->Length = static_cast<DWORD>(p[2] | (p[3] << 8));
      break;
    default:
      rec->Header = RTHeader::Byte;
      rec->HeaderLength = sizeof(BSIG);
      rec->Key = p[0];
      rec->Length = p[1];
      break;
  }
  // An accepted record is thus at least 2 bytes long, so a walk with RTNextOffset moves forward at
  // each step.
  if (rec->Length < rec->HeaderLength) {
    *why = "length shorter than its header";
    return false;
  }
  // Comparing with the bytes left avoids the sum offset + Length, which could wrap for a length
  // such as 0xFFFFFFFF.
  if (rec->Length > left) {
    *why = "record runs past the end";
    return false;
  }
  return true;
}

DWORD RTNextOffset(const RT_RECORD& rec, DWORD size) {
  // The sum is made in 64 bits so that it cannot wrap before the clamp. Length 5 at offset 0 gives
  // 6; length 3 in a 3-byte stream gives 4, clamped to 3.
  std::uint64_t next = static_cast<std::uint64_t>(rec.Offset) + rec.Length + (rec.Length & 1);
  return next > size ? size : static_cast<DWORD>(next);
}

namespace {

// The kind whose fixed part this record holds whole, or null.
const ODS_KIND* ConvertibleKind(const RT_RECORD& rec) {
  const ODS_KIND* k = ODSKindOfKey(rec.Key);
  // The key alone is ambiguous: a long header with signature 0x0081 has the same Key as byte
  // record 0x81, so the header form must match too.
  if (!k || k->Header != rec.Header || rec.Length < ODSLength(k->Type)) return nullptr;
  return k;
}

}  // namespace

DWORD RTHostLength(const RT_RECORD& rec) {
  const ODS_KIND* k = ConvertibleKind(rec);
  return k ? rec.Length - ODSLength(k->Type) + k->HostLength : rec.Length;
}

void RTRecordToHost(const RT_RECORD& rec, BYTE* host) {
  const ODS_KIND* k = ConvertibleKind(rec);
  if (!k) {
    std::memcpy(host, rec.Data, rec.Length);
    return;
  }
  void* p = const_cast<BYTE*>(rec.Data);
  // ODSReadMemory advances the pointer it is given, so it works on the local `p`, and the tail
  // below is located from rec.Data.
  ODSReadMemory(&p, k->Type, host, 1);
  WORD canonical = ODSLength(k->Type);
  std::memcpy(host + k->HostLength, rec.Data + canonical, rec.Length - canonical);
}

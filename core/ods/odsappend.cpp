// Records appended in stored form, with their headers filled in by kind.
#include "odsappend.h"

#include <cstdint>

// Fills in the caller's host header, then appends the converted fixed part, the tail and any pad
// byte to the output. The length is checked before anything is written, so a false return leaves
// both host and out unchanged. The tail must not point into out, which may reallocate.
bool ODSAppendRecord(std::vector<BYTE>& out, WORD type, void* host, const void* tail, DWORD tailLen) {
  const ODS_KIND* k = ODSKindOfType(type);
  if (!k) return false;
  // Summed in 64 bits, so a tailLen near the DWORD limit cannot wrap and pass the checks below.
  std::uint64_t length = static_cast<std::uint64_t>(ODSLength(type)) + tailLen;
  switch (k->Header) {
    case RTHeader::Byte:
      if (length > 0xFE) return false;  // 0x00 and 0xFF would read as other headers
      static_cast<BSIG*>(host)->Signature = static_cast<BYTE>(k->Key);
      static_cast<BSIG*>(host)->Length = static_cast<BYTE>(length);
      break;
    case RTHeader::Word:
      if (length > 0xFFFF) return false;
      static_cast<WSIG*>(host)->Signature = k->Key;
      static_cast<WSIG*>(host)->Length = static_cast<WORD>(length);
      break;
    case RTHeader::Long:
      if (length > 0xFFFFFFFFu) return false;
      static_cast<LSIG*>(host)->Signature = k->Key;
      static_cast<LSIG*>(host)->Length = static_cast<DWORD>(length);
      break;
    case RTHeader::None:
      return false;
  }
  std::size_t at = out.size();
  out.resize(at + ODSLength(type));
  void* p = out.data() + at;
  ODSWriteMemory(&p, type, host, 1);
  if (tailLen) out.insert(out.end(), static_cast<const BYTE*>(tail), static_cast<const BYTE*>(tail) + tailLen);
  // The header's length excludes the pad: a text record of 8 + 3 bytes stores 11 and occupies 12.
  if (length & 1) out.push_back(0);
  return true;
}

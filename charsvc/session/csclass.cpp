// Per-class lookups on a session's tables (properties, case, pitch, accent
// stripping, non-spacing marks) and the ASCII run counters.
#include <cstring>

#include "cslookup.h"
#include "tlb_format.h"

namespace {
constexpr std::uint32_t kPropRoom = 2;
// Double-byte and EUC-TW keys are read only with room for 3 and 4 bytes; a
// property lookup gives them that room so that their characters have
// properties too (it still reads a u16).
constexpr std::uint32_t kPropRoomDbcs = 3;
constexpr std::uint32_t kPropRoomEucTw = 4;

std::uint32_t prop_room(CSID cs) {
  if (cs == CSID_EUCTW) return kPropRoomEucTw;
  return KNLINT_CSTOGRPMAP(cs) != 0 ? kPropRoomDbcs : kPropRoom;
}
}

std::uint16_t KNLINT_props_direct(const QNO_INFO* s, const std::uint8_t* p) {
  const std::uint8_t* table = KNL_table(s, tlb::kClassProperties);
  if (!table || !p) return 0;
  std::uint8_t v[4] = {};
  std::uint32_t size = prop_room(s->charset), status = 0;
  const std::uint8_t* src = p;
  KNLINT_lookup(&src, kLkModeNoCombine, table, v, &size, &status, s, 0);
  if (status > kLkCombined || size == 0) return 0;
  return size == 1 ? v[0] : tlb::tlb_get_u16(v);
}

// Reading a character's key costs tens of instructions; walking the
// property table's chain of subtables for it costs thousands.  The answer
// depends only on the key, the bytes it took and what the memo compares,
// so it is kept by them.
std::uint16_t wpSTRIGetProps(const QNO_INFO* s, const std::uint8_t* p) {
  const std::uint8_t* table = KNL_table(s, tlb::kClassProperties);
  if (!table || !p) return 0;
  std::uint32_t key = 0, read = 0;
  if (!KNLINT_plain_key(s, p, prop_room(s->charset), &key, &read)) return KNLINT_props_direct(s, p);
  std::uint16_t value = 0;
  if (KNL_props_memo_find(s, table, key, read, &value)) return value;
  value = KNLINT_props_direct(s, p);
  KNL_props_memo_keep(s, key, read, value);
  return value;
}

std::uint16_t wpSTRIToXTableLookup(const QNO_INFO* s, const std::uint8_t* table, const std::uint8_t* p) {
  const std::uint16_t self = s->charset == CSID_UCS2 ? tlb::tlb_get_u16(p) : p[0];
  if (!table) return self;
  std::uint8_t v[8] = {};
  std::uint32_t size = sizeof v, status = 0;
  const std::uint8_t* src = p;
  KNLINT_lookup(&src, kLkModeNoCombine, table, v, &size, &status, s, 0);
  if (status > kLkCombined || size == 0) return self;
  if (s->charset == CSID_UCS2) return tlb::tlb_get_u16(v);
  // A KMBCS value of several bytes is a character that no single byte
  // holds: the byte stays what it was.
  const std::uint8_t kind = table[tlb::kHdrDescriptor + tlb::kDescOutputKind];
  if (size > 1 && kind >= tlb::kOutKmbcs1 && kind <= tlb::kOutKmbcs3) return self;
  return v[0];
}

std::uint16_t wpSTRIStripAccLookup(const QNO_INFO* s, const std::uint8_t* p) {
  const std::uint16_t self = s->charset == CSID_UCS2 ? tlb::tlb_get_u16(p) : p[0];
  const std::uint16_t v = wpSTRIToXTableLookup(s, KNL_table(s, tlb::kClassStripAccents), p);
  return v ? v : self;
}

std::uint16_t KNLINT_unicode_isnonspacing(const std::uint8_t* p, const std::uint8_t* table) {
  if (!table) return 0;
  std::uint8_t v[8] = {};
  std::uint32_t size = sizeof v, status = 0;
  KNLINT_lookup_key(table + tlb::kHdrDescriptor, tlb::tlb_get_u16(p), v, &size, &status, 0, false, p, 2);
  if (status > kLkCombined || size == 0) return 0;
  return size == 1 ? v[0] : tlb::tlb_get_u16(v);
}

std::uint32_t KNLINT_ascii_bytesINT(const std::uint8_t* p, std::uint32_t len, bool stopAtNul) {
  std::uint32_t n = 0;
  for (; n < len; ++n) {
    const std::uint8_t b = p[n];
    if (b == 0 && stopAtNul) break;
    if (!(b == 0 || (b >= 0x20 && b <= 0x7F) || KNLINT_is_tab_cr_lf(b))) break;
  }
  return n;
}

std::uint32_t KNLINT_UNI_ascii_bytesINT(const std::uint16_t* p, std::uint32_t len, bool inBytes, bool stopAtNul,
                                        std::uint16_t* other) {
  const std::uint32_t units = inBytes ? len / 2 : len;
  std::uint32_t n = 0;
  if (other) *other = 0;
  for (; n < units; ++n) {
    std::uint16_t u;
    std::memcpy(&u, p + n, sizeof u);
    if (u == 0 && stopAtNul) break;
    if (!(u == 0 || (u >= 0x20 && u <= 0x7F) || u == 0x09 || u == 0x0A || u == 0x0D)) {
      if (other) *other = u;
      break;
    }
  }
  return inBytes ? 2 * n : n;
}

std::uint32_t wpSTRIGetUnalignedULong(const void* p) { return tlb::tlb_get_u32(p); }
void wpSTRISetUnalignedULong(void* p, std::uint32_t v) { tlb::tlb_put_u32(p, v); }

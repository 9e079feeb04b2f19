// Comparison of session text by code values and by collation weights (see
// cscompare.h).
#include "cscompare.h"

#include <cstring>

#include "cscollwalk.h"
#include "cssession.h"
#include "tlb_format.h"

namespace {

// strncmp reads at most this many bytes (a count of -1 so compares whole
// strings).
constexpr std::uint32_t kByteCountMask = 0x7FFFFFF;

// The C library's difference, kept in 16 bits without changing its sign.
std::int16_t to_i16(int r) {
  // A plain cast could turn the order round: 40000 would become -25536, while clamping gives 32767
  // and keeps the sign.
  if (r > INT16_MAX) return INT16_MAX;
  if (r < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(r);
}

// A shorter string sorts before its own extension, because its terminator 0 is below any other
// unit: "ab" against "abc" gives -1 at the third unit.
std::int16_t compare_units(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i, a += 2, b += 2) {
    const std::uint16_t ua = tlb::tlb_get_u16(a), ub = tlb::tlb_get_u16(b);
    if (ua != ub) return ua < ub ? -1 : 1;
    // The units are equal here, so a zero means that both strings end together.
    if (ua == 0) break;
  }
  return 0;
}

}  // namespace

wpkSTRStatus wpSTRnCmp(wpSTRSession session, const char* a, const char* b, std::int32_t n, std::int16_t* result) {
  const QNO_INFO* s = KNL_session(session);
  if (!s || !a || !b || !result) return wpkSTRFailure;
  // kCmpWhole (-1) becomes 0xFFFFFFFF, in effect no limit for UCS-2; the byte branch masks it to
  // 0x7FFFFFF.
  const auto count = static_cast<std::uint32_t>(n);
  if (s->charset == CSID_UCS2)
    *result = compare_units(reinterpret_cast<const std::uint8_t*>(a), reinterpret_cast<const std::uint8_t*>(b), count);
  else
    *result = to_i16(std::strncmp(a, b, count & kByteCountMask));
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRCmp(wpSTRSession session, const char* a, const char* b, std::int16_t* result) {
  return wpSTRnCmp(session, a, b, kCmpWhole, result);
}

wpkSTRStatus wpSTRnEqual(wpSTRSession session, const char* a, const char* b, std::uint16_t flags, std::uint32_t n,
                         std::int16_t* result) {
  QNO_INFO* s = KNL_session(session);
  if (!s || !a || !b || !result) return wpkSTRFailure;
  *result = 0;
  // Nothing to compare counts as equal, and the collate function is not called.
  if (n == 0) return wpkSTRSuccess;
  wptSTRCollateDataTag data;
  KNLINT_collate_data(s, flags, &data);
  const auto* ua = reinterpret_cast<const std::uint8_t*>(a);
  const auto* ub = reinterpret_cast<const std::uint8_t*>(b);
  // The collate function also receives this function's address. If it calls back with kCollBuiltIn
  // set, the call goes to the walk below instead of recursing into the collate function.
  if (s->callbacks && s->callbacks->collate && !(flags & kCollBuiltIn))
    return s->callbacks->collate(s, ua, ub, &data, n, result, reinterpret_cast<void*>(&wpSTRnEqual), 0,
                                 s->callbacks->collateParam);
  // The fast array is allowed here, though the walk uses it only if collFlagB is set too. With
  // alwaysStopAtNul false, kCollCounted can carry a UCS-2 or KMBCS comparison past terminators.
  return KNLINT_collate_walk(s, data, ua, ub, n, CollWalkRules{true, false, false}, result);
}

wpkSTRStatus wpSTREqual(wpSTRSession session, const char* a, const char* b, std::uint16_t flags,
                        std::int16_t* result) {
  return wpSTRnEqual(session, a, b, flags, kEqualWhole, result);
}

// Numbers in session text (see csnumber.h).
#include "csnumber.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "cslookup.h"
#include "cssession.h"
#include "tlb_format.h"

namespace {

constexpr std::uint16_t kHalfPitchFrom = 0x2000;  // units below have no half-pitch form
constexpr std::uint16_t kFirstNonAscii = 0x80;
constexpr std::size_t kMaxDecimalPoint = 8;       // bytes of a locale's decimal point we take
constexpr int kMinBase = 2, kMaxBase = 36;         // the bases strtoul reads

// The locale's decimal point (the C library reads numbers by it).
const char* DecimalPoint() {
  const char* dp = std::localeconv()->decimal_point;
  return dp != nullptr && dp[0] != 0 && std::strlen(dp) <= kMaxDecimalPoint ? dp : ".";
}

// UCS-2 text folded into ASCII: units 0x2000 and above through the
// half-pitch table, the separator (when given) as the decimal point; the
// copy ends at the first unit that is still not ASCII.  unitOf[i] is the
// source unit of folded byte i (the decimal point may take several bytes).
struct Folded {
  char text[kNumberMaxChars * kMaxDecimalPoint + 1];
  std::uint16_t unitOf[kNumberMaxChars * kMaxDecimalPoint + 1];
};

std::uint16_t HalfPitch(const QNO_INFO* s, std::uint16_t u) {
  const std::uint8_t* table = KNL_table(s, tlb::kClassToHalfPitch);
  if (table == nullptr || u < kHalfPitchFrom) return u;
  std::uint8_t key[2];
  tlb::tlb_put_u16(key, u);
  std::uint8_t v[8] = {};
  std::uint32_t size = sizeof v, status = kLkUnmapped;
  KNLINT_lookup_key(table + tlb::kHdrDescriptor, u, v, &size, &status, 0, false, key, sizeof key);
  if (status > kLkCombined || size == 0) return u;
  return size == 1 ? v[0] : tlb::tlb_get_u16(v);
}

void Fold(const QNO_INFO* s, const std::uint8_t* text, bool withSeparator, std::uint16_t separator, Folded* f) {
  const char* dp = DecimalPoint();
  std::size_t n = 0;
  for (std::uint16_t i = 0; i < kNumberMaxChars; ++i) {
    const std::uint16_t u = tlb::tlb_get_u16(text + 2 * i);
    if (u == 0) break;
    if (withSeparator && u == separator) {
      for (const char* c = dp; *c != 0; ++c) f->unitOf[n] = i, f->text[n++] = *c;
      continue;
    }
    const std::uint16_t a = HalfPitch(s, u);
    if (a == 0 || a >= kFirstNonAscii) break;
    f->unitOf[n] = i;
    f->text[n++] = static_cast<char>(a);
  }
  f->text[n] = 0;
  f->unitOf[n] = f->unitOf[n > 0 ? n - 1 : 0] + (n > 0 ? 1 : 0);
}

std::int32_t SaturatedI32(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// strtoul as a 32-bit C library reads it: a negated value wraps within 32
// bits, a magnitude beyond them saturates.
std::uint32_t StrToU32(const char* text, char** end, int base) {
  if (base != 0 && (base < kMinBase || base > kMaxBase)) {
    *end = const_cast<char*>(text);
    return 0;
  }
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  errno = 0;
  const unsigned long long v = std::strtoull(text, end, base);
  if (errno == ERANGE) return UINT32_MAX;
  if (!negative) return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
  const unsigned long long magnitude = 0ULL - v;
  return magnitude > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(0U - static_cast<std::uint32_t>(magnitude));
}

wpkSTRStatus ReadInteger(wpSTRSession session, const char* text, std::int32_t* value) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || text == nullptr || value == nullptr) return wpkSTRFailure;
  if (s->charset != CSID_UCS2) {
    *value = SaturatedI32(text);
    return wpkSTRSuccess;
  }
  Folded f;
  Fold(s, reinterpret_cast<const std::uint8_t*>(text), false, 0, &f);
  *value = SaturatedI32(f.text);
  return wpkSTRSuccess;
}

}  // namespace

wpkSTRStatus wpSTRAtoi(wpSTRSession session, const char* text, std::int32_t* value) {
  return ReadInteger(session, text, value);
}

wpkSTRStatus wpSTRAtol(wpSTRSession session, const char* text, std::int32_t* value) {
  return ReadInteger(session, text, value);
}

wpkSTRStatus wpSTRAtof(wpSTRSession session, const char* text, double* value, std::uint16_t separator) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || text == nullptr || value == nullptr) return wpkSTRFailure;
  if (s->charset == CSID_UCS2) {
    Folded f;
    Fold(s, reinterpret_cast<const std::uint8_t*>(text), true, separator, &f);
    *value = std::strtod(f.text, nullptr);
    return wpkSTRSuccess;
  }
  // A copy with the separator replaced by the locale's decimal point.
  const char* dp = DecimalPoint();
  const std::size_t dpLen = std::strlen(dp), len = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(len * dpLen + 1));
  if (copy == nullptr) return wpkSTROutOfMemory;
  std::size_t n = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (static_cast<unsigned char>(text[i]) == separator) {
      std::memcpy(copy + n, dp, dpLen);
      n += dpLen;
    } else {
      copy[n++] = text[i];
    }
  }
  copy[n] = 0;
  *value = std::strtod(copy, nullptr);
  std::free(copy);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRStrToUl(wpSTRSession session, const char* text, const char** end, std::int32_t base,
                          std::uint32_t* value) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || text == nullptr || value == nullptr) return wpkSTRFailure;
  if (s->charset != CSID_UCS2) {
    char* stop = nullptr;
    *value = StrToU32(text, &stop, base);
    if (end != nullptr) *end = stop;
    return wpkSTRSuccess;
  }
  Folded f;
  Fold(s, reinterpret_cast<const std::uint8_t*>(text), false, 0, &f);
  char* stop = nullptr;
  *value = StrToU32(f.text, &stop, base);
  if (end != nullptr) *end = text + 2 * std::size_t(f.unitOf[stop - f.text]);
  return wpkSTRSuccess;
}

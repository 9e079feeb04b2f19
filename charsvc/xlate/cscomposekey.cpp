// Compose keys of KMBCS sessions (see cscomposekey.h).
#include "cscomposekey.h"

#include <cstring>

#include "cslookup.h"
#include "tlb_format.h"

namespace {

constexpr std::uint32_t kMaxGroup = 0x1F;       // group bytes are 0x01..0x1F
constexpr std::uint32_t kMaxCode = 0xFFFF;      // a lead-byte pair
constexpr std::uint32_t kMaxByte = 0xFF;
constexpr std::uint32_t kMaxKeyChars = 2;
constexpr std::uint32_t kValueRoom = 16;

bool IsKmbcs(CSID c) { return c == CSID_KMBCS || c == CSID_KMBCS_VAR; }

// Writes the n bytes of the character and a NUL.
wpkSTRStatus PutComposed(const std::uint8_t* v, std::uint32_t n, std::uint8_t* out, std::uint32_t* outSize) {
  const std::uint32_t room = *outSize;
  *outSize = n;
  if (n + 1 > room) return wpkSTROutputTooSmall;
  std::memcpy(out, v, n);
  out[n] = 0;
  return wpkSTRSuccess;
}

// "GROUP-CODE": true with both numbers when the whole key has that shape.
bool ScanGroupCode(const std::uint8_t* key, std::uint32_t* group, std::uint32_t* code) {
  const std::uint8_t* p = key;
  if (!KNLINT_scanchar(&p, kMaxGroup, group) || *p != '-') return false;
  ++p;
  return KNLINT_scanchar(&p, kMaxCode, code) && *p == 0;
}

// The bytes of the character a group and a code name; 0x614 when they name
// none (no group byte, a NUL byte, a pair whose first byte is no lead byte).
wpkSTRStatus GroupCodeForm(const QNO_INFO* s, std::uint32_t group, std::uint32_t code, std::uint8_t form[3],
                           std::uint32_t* n) {
  const std::uint8_t g = static_cast<std::uint8_t>(group);
  if (g == 0 || KNLINT_is_tab_cr_lf(g) || code == 0) return wpkSTRBadCompose;
  form[0] = g;
  if (!KNLINT_is_double_group(g)) {
    if (code > kMaxByte) return wpkSTRBadCompose;
    form[1] = static_cast<std::uint8_t>(code);
    *n = 2;
    return wpkSTRSuccess;
  }
  if (code <= kMaxByte) {
    // A single byte of a double-byte group: group, group, byte.
    form[1] = g;
    form[2] = static_cast<std::uint8_t>(code);
  } else {
    form[1] = static_cast<std::uint8_t>(code >> 8);
    form[2] = static_cast<std::uint8_t>(code);
    if (form[2] == 0 || !KNLINT_is_leadbyte(form + 1, KNL_table(s, tlb::kClassLeadByte), g)) return wpkSTRBadCompose;
  }
  *n = 3;
  return wpkSTRSuccess;
}

// One or two characters of the key through the compose table.
wpkSTRStatus ComposeByTable(QNO_INFO* s, const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outSize) {
  const std::uint8_t* table = KNL_table(s, tlb::kClassComposeKeys);
  if (table == nullptr) return wpkSTRNoTable;
  const std::uint8_t* leadTable = KNL_table(s, tlb::kClassLeadByte);
  std::uint32_t length = 0, chars = 0;
  for (std::uint32_t n; (n = KNLINT_kmbcs_size(key + length, s->optGroup, leadTable)) != 0; ++chars) {
    if (chars == kMaxKeyChars) return wpkSTRBadCompose;
    length += n;
  }
  if (chars == 0) return wpkSTRBadCompose;
  std::uint8_t v[kValueRoom];
  std::uint32_t size = sizeof v, status = kLkUnmapped;
  const std::uint8_t* q = key;
  const std::uint32_t read = chars == 1 ? KNLINT_lookup(&q, kLkModeNoCombine, table, v, &size, &status, s, 0)
                                        : KNLINT_lookup(&q, 0, table, v, &size, &status, s, kLkCombineNext);
  if (status > kLkCombined || read != length) return wpkSTRBadCompose;
  if (size == 0 || v[0] == 0) return wpkSTRNotComposable;
  return PutComposed(v, size, out, outSize);
}

}  // namespace

bool KNLINT_scanchar(const std::uint8_t** p, std::uint32_t limit, std::uint32_t* value) {
  const std::uint8_t* q = *p;
  std::uint32_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    if (v > limit) return false;  // checked per digit, so v never overflows
  }
  if (q == *p) return false;
  *p = q;
  *value = v;
  return true;
}

wpkSTRStatus KNL_compose_key(QNO_INFO* s, const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outSize) {
  if (s == nullptr || key == nullptr || out == nullptr || outSize == nullptr || !IsKmbcs(s->charset))
    return wpkSTRFailure;
  std::uint32_t group = 0, code = 0;
  if (!ScanGroupCode(key, &group, &code)) return ComposeByTable(s, key, out, outSize);
  std::uint8_t form[3];
  std::uint32_t n = 0;
  const wpkSTRStatus st = GroupCodeForm(s, group, code, form, &n);
  if (st != wpkSTRSuccess) return st;
  std::uint8_t shortest[3];
  const std::uint32_t size = KNLINT_put_kmbcs_shortest(form, n, s->optGroup, shortest, sizeof shortest);
  return PutComposed(shortest, size, out, outSize);
}

// Per-character conversions of one session's text (see cscharconv.h).
// UCS-2 text is converted unit by unit through the session's tables; byte
// sessions convert only their one-byte characters, so that the trail byte
// of a double-byte character is never taken for a letter.
#include "cscharconv.h"

#include <cstring>

#include "cslookup.h"
#include "cssession.h"
#include "tlb_format.h"

namespace {

constexpr std::uint16_t kHalfPitchFrom = 0x2000;  // below this no unit has a half-pitch form
constexpr std::uint16_t kFirstNonAscii = 0x80;
constexpr std::uint16_t kComposeUnpaired = 0xFFFF;  // the second key unit of a single-character key
constexpr std::uint16_t kNotComposable = 0xFFFF;    // a compose table's "no such character"
constexpr std::uint32_t kComposeRoom = 8;
constexpr std::uint32_t kMaxHexDigits = 4;

// The unit a class table gives for one unit, never combined with the next;
// the unit itself when the table has none (or gives 0 and keepOnZero).
std::uint16_t MapUnit(const std::uint8_t* table, std::uint16_t unit, bool keepOnZero) {
  // A session without this table leaves its text as it is: the null check hands the unit back, so
  // callers pass the result of KNL_table straight in.
  if (table == nullptr) return unit;
  std::uint8_t key[2];
  tlb::tlb_put_u16(key, unit);
  std::uint8_t v[8] = {};
  std::uint32_t size = sizeof v, status = kLkUnmapped;
  KNLINT_lookup_key(table + tlb::kHdrDescriptor, unit, v, &size, &status, 0, false, key, sizeof key);
  // Any status above kLkCombined, or an empty value, counts as no mapping and keeps the unit. size
  // goes in as the room in v and comes back as the length of the value.
  if (status > kLkCombined || size == 0) return unit;
  // A one-byte value is widened to a unit; reading it as two bytes would depend on what lies
  // behind it in v.
  const std::uint16_t mapped = size == 1 ? v[0] : tlb::tlb_get_u16(v);
  // Zero ends UCS-2 text, so with keepOnZero a mapping to 0 leaves the character in place instead
  // of cutting the text there.
  return mapped == 0 && keepOnZero ? unit : mapped;
}

std::uint8_t AsciiUpper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 0x20) : c; }
std::uint8_t AsciiLower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 0x20) : c; }

// What one step does to a character.
enum class Step { kHalf, kFull, kUpper, kLower, kStripAccents };

// Units below 0x80 change case by arithmetic and never reach the case tables: 'a' 0x61 less 0x20
// gives 'A' 0x41. The range checks for half pitch and accents likewise skip the lookup and return
// the unit.
std::uint16_t ConvertUnit(const QNO_INFO* s, Step step, std::uint16_t u) {
  switch (step) {
    case Step::kHalf:
      return u >= kHalfPitchFrom ? MapUnit(KNL_table(s, tlb::kClassToHalfPitch), u, false) : u;
    case Step::kFull:
      return MapUnit(KNL_table(s, tlb::kClassToFullPitch), u, false);
    case Step::kUpper:
      return u < kFirstNonAscii ? AsciiUpper(static_cast<std::uint8_t>(u)) : MapUnit(KNL_table(s, tlb::kClassToUpper), u, false);
    case Step::kLower:
      return u < kFirstNonAscii ? AsciiLower(static_cast<std::uint8_t>(u)) : MapUnit(KNL_table(s, tlb::kClassToLower), u, false);
    case Step::kStripAccents:
      return u >= kFirstNonAscii ? MapUnit(KNL_table(s, tlb::kClassStripAccents), u, true) : u;
  }
  return u;
}

// One byte character of a byte session.
std::uint8_t ConvertByte(const QNO_INFO* s, Step step, const std::uint8_t* p) {
  const std::uint8_t b = p[0];
  switch (step) {
    case Step::kHalf:
    case Step::kFull:
      // Pitch steps change nothing in a byte session; ConvertText still runs through them, which
      // copies the text when the buffers differ.
      return b;
    case Step::kUpper:
      return b < kFirstNonAscii ? AsciiUpper(b) : static_cast<std::uint8_t>(wpSTRIToXTableLookup(s, KNL_table(s, tlb::kClassToUpper), p));
    case Step::kLower:
      return b < kFirstNonAscii ? AsciiLower(b) : static_cast<std::uint8_t>(wpSTRIToXTableLookup(s, KNL_table(s, tlb::kClassToLower), p));
    case Step::kStripAccents:
      return b < kFirstNonAscii ? b : static_cast<std::uint8_t>(wpSTRIStripAccLookup(s, p));
  }
  return b;
}

// Size of the character at p of a byte session, never past its NUL.
std::uint32_t ByteCharSize(const QNO_INFO* s, const std::uint8_t* p) {
  const std::uint8_t b = p[0];
  if (s->charset == CSID_KMBCS || s->charset == CSID_KMBCS_VAR) {
    // Printable ASCII, tab, CR and LF stand alone. The remaining control bytes can open a longer
    // KMBCS character, so they are sized together with the bytes from 0x80 up.
    if ((b >= 0x20 && b < kFirstNonAscii) || KNLINT_is_tab_cr_lf(b)) return 1;
    const std::uint32_t n = KNLINT_sizenonascii(p, s->optGroup, KNL_table(s, tlb::kClassLeadByte));
    // A size of 0 becomes 1 because ConvertText advances by this result and would otherwise stay
    // on the same byte forever.
    return n == 0 ? 1 : n;
  }
  if (b < kFirstNonAscii) return 1;
  const std::uint8_t group = KNLINT_CSTOGRPMAP(s->charset);
  // The test of p[1] keeps a lead byte at the very end of the text one byte long; a size of 2
  // would carry the caller past the NUL.
  if (group != 0 && p[1] != 0 && KNLINT_is_leadbyte(p, KNL_table(s, tlb::kClassLeadByte), group)) return 2;
  return 1;
}

// Converts the text from source into out (which may be source) by one step.
void ConvertText(const QNO_INFO* s, Step step, std::uint8_t* out, const std::uint8_t* source) {
  if (s->charset == CSID_UCS2) {
    std::size_t i = 0;
    for (;; i += 2) {
      // Each unit is read before its own position is written and the length never changes, which
      // is what lets out and source be the same buffer.
      const std::uint16_t u = tlb::tlb_get_u16(source + i);
      if (u == 0) break;
      tlb::tlb_put_u16(out + i, ConvertUnit(s, step, u));
    }
    tlb::tlb_put_u16(out + i, 0);
    return;
  }
  std::size_t i = 0;
  while (source[i] != 0) {
    const std::uint32_t n = ByteCharSize(s, source + i);
    if (n == 1) {
      out[i] = ConvertByte(s, step, source + i);
    } else if (out != source) {
      // Multi-byte characters pass through unconverted, so they need copying only when the output
      // is a separate buffer.
      std::memmove(out + i, source + i, n);
    }
    i += n;
  }
  out[i] = 0;
}

bool IsHexDigit(std::uint16_t u) {
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
// Valid only for units IsHexDigit accepts. Setting bit 0x20 folds upper case to lower: 'B' 0x42
// becomes 0x62, and 0x62 - 0x61 + 10 is 11.
std::uint16_t HexValue(std::uint16_t u) {
  if (u <= '9') return static_cast<std::uint16_t>(u - '0');
  return static_cast<std::uint16_t>((u | 0x20) - 'a' + 10);
}

void PutComposed(char* out, std::uint16_t unit) {
  tlb::tlb_put_u16(out, unit);
  tlb::tlb_put_u16(out + 2, 0);
}

}  // namespace

wpkSTRStatus wpSTRHalf(wpSTRSession session, char* out, const char* source) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || out == nullptr || source == nullptr) return wpkSTRFailure;
  ConvertText(s, Step::kHalf, reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(source));
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRFull(wpSTRSession session, char* out, const char* source) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || out == nullptr || source == nullptr) return wpkSTRFailure;
  ConvertText(s, Step::kFull, reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(source));
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRConv(wpSTRSession session, char* out, const char* source, std::uint8_t flags) {
  const QNO_INFO* s = KNL_session(session);
  if (s == nullptr || out == nullptr || source == nullptr) return wpkSTRFailure;
  auto* o = reinterpret_cast<std::uint8_t*>(out);
  const auto* from = reinterpret_cast<const std::uint8_t*>(source);
  // Each step reads what the step before wrote.
  auto run = [&](Step step) {
    ConvertText(s, step, o, from);
    // From here on the source is the output buffer, so later steps convert in place. It also
    // records that a step ran, which the copy below tests.
    from = o;
  };
  // Half pitch wins when both pitch flags are set, as upper case does over lower.
  if ((flags & kConvHalfPitch) != 0) run(Step::kHalf);
  else if ((flags & kConvFullPitch) != 0) run(Step::kFull);
  if ((flags & kConvUpper) != 0) run(Step::kUpper);
  else if ((flags & kConvLower) != 0) run(Step::kLower);
  if ((flags & kConvStripAccents) != 0) run(Step::kStripAccents);
  if (from != o) {
    // No step ran: the output is a copy of the source.
    std::size_t n = 0;
    if (s->charset == CSID_UCS2) {
      while (tlb::tlb_get_u16(from + n) != 0) n += 2;
      // Counts the two-byte terminator, so that the copy ends the output as well.
      n += 2;
    } else {
      n = std::strlen(source) + 1;
    }
    std::memmove(o, from, n);
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRComposeKey(wpSTRSession session, const char* key, char* out, std::uint16_t mode) {
  QNO_INFO* s = KNL_session(session);
  if (s == nullptr || key == nullptr || out == nullptr || s->charset != CSID_UCS2) return wpkSTRFailure;
  if (mode == kComposeByTable) {
    const std::uint8_t* table = KNL_table(s, tlb::kClassComposeKeys);
    // The table is checked before the key, so a session without one reports wpkSTRNoTable even for
    // a malformed key.
    if (table == nullptr) return wpkSTRNoTable;
    std::uint16_t units[2] = {tlb::tlb_get_u16(key), 0};
    if (units[0] == 0) return wpkSTRBadCompose;
    // Each unit is read only after the one before it proved nonzero, so a short key is never read
    // beyond its terminator. A third nonzero unit makes the key too long.
    units[1] = tlb::tlb_get_u16(key + 2);
    if (units[1] == 0) units[1] = kComposeUnpaired;
    else if (tlb::tlb_get_u16(key + 4) != 0) return wpkSTRBadCompose;
    // Room for two units and a zero unit that ends the pair. A single character u is looked up as
    // u, 0xFFFF.
    std::uint8_t pair[6] = {};
    tlb::tlb_put_u16(pair, units[0]);
    tlb::tlb_put_u16(pair + 2, units[1]);
    const std::uint8_t* q = pair;
    std::uint8_t v[kComposeRoom] = {};
    std::uint32_t size = sizeof v, status = kLkUnmapped;
    KNLINT_lookup(&q, 0, table, v, &size, &status, s, kLkCombineNext);
    if (status > kLkCombined || size == 0) return wpkSTRBadCompose;
    const std::uint16_t unit = size == 1 ? v[0] : tlb::tlb_get_u16(v);
    if (unit == kNotComposable) return wpkSTRNotComposable;
    PutComposed(out, unit);
    return wpkSTRSuccess;
  }
  if (mode == kComposeByHex) {
    std::uint16_t value = 0;
    std::uint32_t digits = 0;
    for (std::uint16_t u; (u = tlb::tlb_get_u16(key + 2 * digits)) != 0; ++digits) {
      // A fifth digit is refused before it is shifted in, so value never loses its top digit.
      if (!IsHexDigit(u) || digits == kMaxHexDigits) return wpkSTRBadCompose;
      // For the key "00E9" value goes 0, 0, 0xE, 0xE9.
      value = static_cast<std::uint16_t>(value << 4 | HexValue(u));
    }
    if (digits == 0) return wpkSTRBadCompose;
    // One to three valid digits are well formed but name no unit, hence a different status from a
    // bad digit or an empty key.
    if (digits < kMaxHexDigits) return wpkSTRNotComposable;
    PutComposed(out, value);
    return wpkSTRSuccess;
  }
  return wpkSTRBadCompose;
}

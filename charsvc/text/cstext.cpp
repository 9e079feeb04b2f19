// Length, classification, stepping and copying of session text (see
// cstext.h).
#include "cstext.h"

#include <algorithm>
#include <cstring>

#include "cskind.h"
#include "cslookup.h"
#include "cssession.h"
#include "tlb_format.h"

namespace {

using Kind = STRKind;

Kind kind_of(const QNO_INFO* s) { return KNL_kind(s); }

// Bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative and fail
// range tests such as b >= 0x80.
const std::uint8_t* bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }

std::uint16_t unit_at(const char* p) { return KNL_unit(p); }

// The caller chooses the group: the charset's own group in a double-byte session, the optimization
// group in KMBCS.
bool dbcs_lead(const QNO_INFO* s, const std::uint8_t* p, std::uint8_t group) {
  return KNLINT_is_leadbyte(p, KNL_table(s, tlb::kClassLeadByte), group);
}

// Size of the character at p in a byte session (1 at a NUL), never past
// the NUL that ends the text.
std::uint32_t char_size(const QNO_INFO* s, Kind k, const std::uint8_t* p) {
  const std::uint8_t b = p[0];
  if (k == Kind::KMBCS) {
    if (b == 0 || (b >= 0x20 && b <= 0x7F) || KNLINT_is_tab_cr_lf(b)) return 1;
    // A size of 0 is raised to 1, since wpSTRLen and wpSTRNext advance by this value and would
    // otherwise stand still.
    return std::max<std::uint32_t>(1, KNLINT_sizenonascii(p, s->optGroup, KNL_table(s, tlb::kClassLeadByte)));
  }
  if (k == Kind::DBCS) {
    if (b == 0 || (b >= 0x20 && b <= 0x7F)) return 1;
    // A lead byte directly before the terminator counts as one byte, so a character cut short
    // never carries a walk past the end.
    return dbcs_lead(s, p, KNLINT_CSTOGRPMAP(s->charset)) && p[1] != 0 ? 2 : 1;
  }
  return k == Kind::UCS2 ? 2 : 1;
}

// Counts 16-bit units, so a surrogate pair counts as two; the terminator is not included.
std::uint32_t unit_len(const char* p) {
  std::uint32_t n = 0;
  while (unit_at(p + 2 * n) != 0) ++n;
  return n;
}

// ASCII classes of the default locale.
bool a_upper(std::uint32_t c) { return c >= 'A' && c <= 'Z'; }
bool a_lower(std::uint32_t c) { return c >= 'a' && c <= 'z'; }
bool a_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool a_space(std::uint32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool a_cntrl(std::uint32_t c) { return c < 0x20 || c == 0x7F; }
// This leaves 0x21 to 0x7E without letters and digits; the space and DEL are not punctuation.
bool a_punct(std::uint32_t c) { return c > 0x20 && c < 0x7F && !a_upper(c) && !a_lower(c) && !a_digit(c); }
bool a_xdigit(std::uint32_t c) { return a_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Property classes (UCS-2) and bits (other sessions).
constexpr std::uint16_t kPropUpper = 1, kPropLower = 2, kPropDigit = 7, kPropSpace = 16, kPropOpenPunct = 10;
// These bits can be combined, so they are tested with a mask, while a UCS-2 property is one class
// number compared for equality. kBitPunct is four bits, 0x800 + 0x10 + 0x08 + 0x01, and one of
// them is enough.
constexpr std::uint16_t kBitUpper = 0x4000, kBitLower = 0x200, kBitDigit = 0x400, kBitSpace = 0x1000, kBitPunct = 0x819;

// Class 10, kPropOpenPunct, is in the set, so an opening mark also counts as punctuation.
bool punct_class(std::uint16_t p) {
  return p == 3 || p == 5 || p == 6 || p == 9 || p == 10 || p == 11 || p == 12;
}

// The character at p as a classification sees it.
struct Char {
  // When true, value is the character itself; when false, ucs2 tells whether value is a class
  // number or a set of bits.
  bool ascii;
  std::uint32_t value;  // the ASCII value, or the property value
  bool ucs2;
};

Char classify(const QNO_INFO* s, const char* p) {
  const Kind k = kind_of(s);
  if (k == Kind::UCS2) {
    const std::uint16_t u = unit_at(p);
    if (u < 0x80) return {true, u, true};
    return {false, wpSTRIGetProps(s, bytes(p)), true};
  }
  const std::uint8_t b = bytes(p)[0];
  // In KMBCS the bytes 0x01 to 0x14, with tab, LF and CR among them, go to the property lookup
  // like the bytes from 0x80 up. In the other byte sessions everything below 0x80 is ASCII.
  const bool ascii = k == Kind::KMBCS ? (b >= 0x15 && b <= 0x7F) || b == 0 : b < 0x80;
  if (ascii) return {true, b, false};
  return {false, wpSTRIGetProps(s, bytes(p)), false};
}

// The first two bytes at p as one little-endian value, without reading
// past a terminating NUL.
std::uint16_t two_bytes(const QNO_INFO* s, const char* p) {
  if (kind_of(s) == Kind::UCS2) return unit_at(p);
  const std::uint8_t b0 = bytes(p)[0];
  // The second byte is read only when the first is not zero; 0x12 followed by 0x34 gives 0x3412.
  return b0 == 0 ? 0 : static_cast<std::uint16_t>(b0 | (bytes(p)[1] << 8));
}

wpkSTRStatus yes(bool b) { return b ? wpkSTRTrue : 0; }

// Shared frame of the simple tests. Exactly one of the three callables runs: ascii gets a
// character value, ucs2 a property class, other a set of property bits. A bad session or a null p
// gives 0, which the caller cannot tell from a plain "false".
template <typename A, typename U, typename O>
wpkSTRStatus predicate(wpSTRSession h, const char* p, A ascii, U ucs2, O other) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return 0;
  const Char c = classify(s, p);
  if (c.ascii) return yes(ascii(c.value));
  return yes(c.ucs2 ? ucs2(static_cast<std::uint16_t>(c.value)) : other(static_cast<std::uint16_t>(c.value)));
}

void put_unit(char* p, std::uint16_t u) { KNL_put_unit(p, u); }

}  // namespace

wpkSTRStatus wpSTRLen(wpSTRSession h, const char* str, std::uint32_t* chars) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !chars) return wpkSTRFailure;
  const Kind k = kind_of(s);
  if (k == Kind::UCS2) {
    *chars = unit_len(str);
  } else if (k == Kind::SBCS) {
    *chars = static_cast<std::uint32_t>(std::strlen(str));
  } else {
    // Only a walk can count characters of mixed size: a two-byte character followed by 'a' takes
    // three bytes and gives n = 2. The walk ends exactly on the terminator because char_size never
    // steps over it.
    std::uint32_t n = 0;
    for (const std::uint8_t* p = bytes(str); *p; ++n) p += char_size(s, k, p);
    *chars = n;
  }
  return wpkSTRSuccess;
}

// The terminator is included, unlike in wpSTRLen: "ab" gives 6 in a UCS-2 session and 3 in a byte
// session.
wpkSTRStatus wpSTRLenBytes(wpSTRSession h, const char* str, std::uint32_t* out) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !out) return wpkSTRFailure;
  *out = kind_of(s) == Kind::UCS2 ? 2 * (unit_len(str) + 1) : static_cast<std::uint32_t>(std::strlen(str)) + 1;
  return wpkSTRSuccess;
}

// Turns a count of n characters into bytes, without a terminator. With fixed-size characters the
// text is not read, so str may be null there; KMBCS and double-byte sessions need it.
wpkSTRStatus wpSTRnLenBytes(wpSTRSession h, const char* str, std::uint32_t n, std::uint32_t* out) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !out) return wpkSTRFailure;
  const Kind k = kind_of(s);
  if (k == Kind::UCS2) {
    *out = 2 * n;
  } else if (k == Kind::SBCS) {
    *out = n;
  } else {
    if (!str) return wpkSTRFailure;
    std::uint32_t total = 0;
    // total is both the sum and the offset of the next character. A zero byte counts as one
    // character and does not stop the walk, so str must really hold n characters.
    for (std::uint32_t i = 0; i < n; ++i) total += char_size(s, k, bytes(str) + total);
    *out = total;
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRSizeofNull(wpSTRSession h, std::uint16_t* size) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !size) return wpkSTRFailure;
  *size = kind_of(s) == Kind::UCS2 ? 2 : 1;
  return wpkSTRSuccess;
}

// At the terminator the pointer stays where it is and the result is still success, so a loop must
// test for the end itself; wpSTRPrevExt uses the unmoved pointer as its stop signal.
wpkSTRStatus wpSTRNext(wpSTRSession h, const char** p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p) return wpkSTRFailure;
  const Kind k = kind_of(s);
  if (k == Kind::UCS2) {
    if (unit_at(*p) != 0) *p += 2;
  } else if (**p != 0) {
    *p += char_size(s, k, bytes(*p));
  }
  return wpkSTRSuccess;
}

// Steps back one unit or one byte with no lower limit, so the caller must know that the text began
// earlier. In KMBCS and double-byte sessions this may land inside a character; wpSTRPrevExt finds
// the character's start.
wpkSTRStatus wpSTRPrev(wpSTRSession h, const char** p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return wpkSTRFailure;
  *p -= kind_of(s) == Kind::UCS2 ? 2 : 1;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRPrevExt(wpSTRSession h, const char* start, const char** p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !start) return wpkSTRFailure;
  // At or before the start there is nothing to step over: the pointer is left alone and the call
  // succeeds.
  if (*p <= start) return wpkSTRSuccess;
  const Kind k = kind_of(s);
  switch (k) {
    // The limit matters when *p is a single byte past start, where two bytes back would lie before
    // the text.
    case Kind::UCS2: *p = std::max(start, *p - 2); break;
    case Kind::SBCS: *p -= 1; break;
    case Kind::KMBCS:
    case Kind::DBCS: {
      // Walks forward from the start: looking back two bytes at a lead
      // byte can land inside a character (a trail byte may be a lead byte).
      const char* q = start;
      // Start of the last character that begins before *p. With two-byte characters at offsets 0
      // and 2 and *p at 4, q goes 0, 2, 4 and last ends at 2. If *p lies inside a character, last
      // is that character's own start. The cost grows with the distance from start.
      const char* last = start;
      while (q < *p) {
        last = q;
        const char* before = q;
        wpSTRNext(h, &q);
        if (q == before) break;  // the terminator: the pointer lies past the text
      }
      *p = last;
      break;
    }
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRIsalpha(wpSTRSession h, const char* p) {
  return predicate(h, p, [](std::uint32_t c) { return a_upper(c) || a_lower(c); },
                   [](std::uint16_t v) { return v == kPropUpper || v == kPropLower; },
                   [](std::uint16_t v) { return (v & (kBitUpper | kBitLower)) != 0; });
}
wpkSTRStatus wpSTRIsalnum(wpSTRSession h, const char* p) {
  return predicate(h, p, [](std::uint32_t c) { return a_upper(c) || a_lower(c) || a_digit(c); },
                   [](std::uint16_t v) { return v == kPropUpper || v == kPropLower || v == kPropDigit; },
                   [](std::uint16_t v) { return (v & (kBitUpper | kBitLower | kBitDigit)) != 0; });
}
wpkSTRStatus wpSTRIsdigit(wpSTRSession h, const char* p) {
  return predicate(h, p, a_digit, [](std::uint16_t v) { return v == kPropDigit; },
                   [](std::uint16_t v) { return (v & kBitDigit) != 0; });
}
wpkSTRStatus wpSTRIslower(wpSTRSession h, const char* p) {
  return predicate(h, p, a_lower, [](std::uint16_t v) { return v == kPropLower; },
                   [](std::uint16_t v) { return (v & kBitLower) != 0; });
}
wpkSTRStatus wpSTRIsupper(wpSTRSession h, const char* p) {
  return predicate(h, p, a_upper, [](std::uint16_t v) { return v == kPropUpper; },
                   [](std::uint16_t v) { return (v & kBitUpper) != 0; });
}
wpkSTRStatus wpSTRIsspace(wpSTRSession h, const char* p) {
  return predicate(h, p, a_space, [](std::uint16_t v) { return v == kPropSpace; },
                   [](std::uint16_t v) { return (v & kBitSpace) != 0; });
}
wpkSTRStatus wpSTRIspunct(wpSTRSession h, const char* p) {
  return predicate(h, p, a_punct, punct_class, [](std::uint16_t v) { return (v & kBitPunct) != 0; });
}
// Only the ASCII forms count; full-width digits and letters give false.
wpkSTRStatus wpSTRIsxdigit(wpSTRSession h, const char* p) {
  return predicate(h, p, a_xdigit, [](std::uint16_t) { return false; }, [](std::uint16_t) { return false; });
}
wpkSTRStatus wpSTRIsascii(wpSTRSession h, const char* p) {
  return predicate(h, p, [](std::uint32_t) { return true; }, [](std::uint16_t) { return false; },
                   [](std::uint16_t) { return false; });
}
// Does not use predicate, because outside ASCII the test is on the code value and not on a
// property. The terminator is ASCII and below 0x20, so it gives true.
wpkSTRStatus wpSTRIscntrl(wpSTRSession h, const char* p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return 0;
  const Char c = classify(s, p);
  if (c.ascii) return yes(a_cntrl(c.value));
  const std::uint16_t v = two_bytes(s, p);
  return yes(v >= 0x80 && v <= 0x9F);
}
wpkSTRStatus wpSTRIsforcebrk(wpSTRSession h, const char* p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return 0;
  // No ASCII character is a break by itself. In UCS-2 the range below takes in ideographs such as
  // 0x4E00 but not kana such as 0x3042.
  if (classify(s, p).ascii) return 0;
  const std::uint16_t v = two_bytes(s, p);
  return yes(v >= 0x3400 && v <= 0x9FFF);
}
wpkSTRStatus wpSTRIsleadbyte(wpSTRSession h, const char* p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return 0;
  const std::uint8_t* b = bytes(p);
  const Kind k = kind_of(s);
  if (k == Kind::UCS2 || classify(s, p).ascii) return 0;
  if (k == Kind::KMBCS) {
    // Without a double-byte optimization group, no bare byte in KMBCS text can begin a pair.
    if (!KNLINT_is_double_group(s->optGroup)) return 0;
    // ASCII has already left, so this drops the remaining low bytes, which are not lead bytes of
    // the optimization group themselves.
    if (b[0] < 0x20 && !KNLINT_is_tab_cr_lf(b[0])) return 0;
    return yes(dbcs_lead(s, b, s->optGroup));
  }
  const std::uint8_t g = KNLINT_CSTOGRPMAP(s->charset);
  // Group 0 means there is no group to look up a lead byte in.
  if (g == 0) return 0;
  return yes(dbcs_lead(s, b, g));
}
wpkSTRStatus wpSTRIsopenpunct(wpSTRSession h, const char* p) {
  const QNO_INFO* s = KNL_session(h);
  // Other sessions give false. There is no ASCII shortcut here: an ASCII unit is judged by its
  // property class too.
  if (!s || !p || kind_of(s) != Kind::UCS2) return 0;
  return yes(wpSTRIGetProps(s, bytes(p)) == kPropOpenPunct);
}

wpkSTRStatus wpSTRCpy(wpSTRSession h, char* dst, const char* src) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !dst || !src) return wpkSTRFailure;
  // The + 1 copies the terminator, and the size is computed as size_t so that doubling a long
  // length cannot wrap at 32 bits where size_t is wider. memmove allows the buffers to overlap;
  // strcpy in the byte branch does not.
  if (kind_of(s) == Kind::UCS2) std::memmove(dst, src, 2 * (std::size_t(unit_len(src)) + 1));
  else std::strcpy(dst, src);
  return wpkSTRSuccess;
}

// Here n counts bytes or UCS-2 units, not characters, so a multi-byte character can be cut. As
// with strncpy, a source of n or more leaves dst without a terminator, and a shorter one is filled
// up with zeros: "ab" with n = 4 writes a, b, 0, 0.
wpkSTRStatus wpSTRnCpy(wpSTRSession h, char* dst, const char* src, std::uint32_t n) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !dst || !src) return wpkSTRFailure;
  if (kind_of(s) != Kind::UCS2) {
    std::strncpy(dst, src, n);
    return wpkSTRSuccess;
  }
  std::uint32_t i = 0;
  for (; i < n && unit_at(src + 2 * i) != 0; ++i) put_unit(dst + 2 * i, unit_at(src + 2 * i));
  for (; i < n; ++i) put_unit(dst + 2 * i, 0);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRCat(wpSTRSession h, char* dst, const char* src) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !dst || !src) return wpkSTRFailure;
  // Copying onto the old terminator joins the texts and brings the new terminator along. dst must
  // already be terminated and have room for both.
  if (kind_of(s) == Kind::UCS2) return wpSTRCpy(h, dst + 2 * std::size_t(unit_len(dst)), src);
  std::strcat(dst, src);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRnCat(wpSTRSession h, char* dst, const char* src, std::uint32_t n) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !dst || !src) return wpkSTRFailure;
  if (kind_of(s) != Kind::UCS2) {
    std::strncat(dst, src, n);
    return wpkSTRSuccess;
  }
  char* end = dst + 2 * std::size_t(unit_len(dst));
  std::uint32_t i = 0;
  for (; i < n && unit_at(src + 2 * i) != 0; ++i) put_unit(end + 2 * i, unit_at(src + 2 * i));
  // Written outside the limit n, so unlike wpSTRnCpy the result is always terminated; dst needs
  // room for its old length plus n plus 1.
  put_unit(end + 2 * i, 0);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRTerm(wpSTRSession h, char* p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p) return wpkSTRFailure;
  p[0] = 0;
  if (kind_of(s) == Kind::UCS2) p[1] = 0;
  return wpkSTRSuccess;
}

namespace {
// Most characters in one block: the byte count is a u16.
constexpr std::uint32_t kRunLenMaxCompressed = 0xFFFF;
// A raw character takes two bytes, so 32767 characters make 65534 bytes, the largest even count
// that fits.
constexpr std::uint32_t kRunLenMaxRaw = 0xFFFF / 2;

// memcpy reads the unit without demanding an aligned address.
std::uint16_t src_unit(const std::uint16_t* p) {
  std::uint16_t u;
  std::memcpy(&u, p, sizeof u);
  return u;
}
}  // namespace

// Produces one block per call and moves *source behind the characters taken; call it again until
// *count is 0. Three units 0x00xx followed by five 0x30xx give first a raw block of 6 bytes, then
// a compressed one with count 5 and flags 0x3001.
wpkSTRStatus wpSTRRunLenEncode(std::uint8_t* out, const std::uint16_t** source, std::uint32_t bufferSize,
                               std::uint16_t* count, std::uint16_t* flags) {
  if (!out || !source || !*source || !count || !flags) return wpkSTRFailure;
  const std::uint16_t* src = *source;
  // The room is counted in decoded units for both block forms: a bufferSize of 10 allows 5
  // characters even when compressed. Below 2 no character fits and *source does not move.
  const std::uint32_t room = bufferSize / 2;
  // Scan runs of one high byte until one of kRunLenMinRun or more, or the end.
  std::uint32_t runStart = 0, i = 0;
  bool firstRun = true;
  while (src_unit(src + i) != 0) {
    const std::uint16_t high = src_unit(src + i) & 0xFF00;
    runStart = i;
    while (src_unit(src + i) != 0 && (src_unit(src + i) & 0xFF00) == high) ++i;
    const bool endsHere = src_unit(src + i) == 0;
    // A short run followed by more text is passed over and becomes part of a raw block. The first
    // run is compressed at any length if the text ends with it, as nothing else would share the
    // block.
    if (i - runStart >= kRunLenMinRun || endsHere) {
      if (firstRun || i - runStart >= kRunLenMinRun) break;
      runStart = i;  // the source ends after short runs: all of it is raw
      break;
    }
    firstRun = false;
  }
  // runStart is still 0 only if the first run ended the scan, so all i units share one high byte.
  // An empty source is sent to the raw branch, which reports a count of 0.
  if (src_unit(src) != 0 && runStart == 0) {
    const std::uint32_t n = std::min({i, room, kRunLenMaxCompressed});
    for (std::uint32_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(src_unit(src + k));
    *count = static_cast<std::uint16_t>(n);
    *flags = static_cast<std::uint16_t>((src_unit(src) & 0xFF00) | kRunLenCompressed);
    *source = src + n;
    return wpkSTRSuccess;
  }
  // Everything before runStart is raw; a long run found there is left for the next call, which
  // compresses it.
  const std::uint32_t n = std::min({runStart, room, kRunLenMaxRaw});
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint16_t u = src_unit(src + k);
    out[2 * k] = static_cast<std::uint8_t>(u);
    out[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  *count = static_cast<std::uint16_t>(2 * n);
  *flags = 0;
  *source = src + n;
  return wpkSTRSuccess;
}

// out needs room for one unit more than the block holds, because a terminator is added after every
// block. To join blocks, decode the next one over that terminator.
wpkSTRStatus wpSTRRunLenDecode(std::uint16_t* out, const std::uint8_t* block, std::uint16_t count,
                               std::uint16_t flags) {
  if (!out || (!block && count)) return wpkSTRFailure;
  std::uint32_t n = 0;
  if (flags & kRunLenCompressed) {
    for (; n < count; ++n) {
      const std::uint16_t u = static_cast<std::uint16_t>((flags & 0xFF00) | block[n]);
      std::memcpy(out + n, &u, sizeof u);
    }
  } else {
    // count is in bytes, two to a unit; an odd last byte is ignored.
    for (; n < count / 2u; ++n) {
      const std::uint16_t u = static_cast<std::uint16_t>(block[2 * n] | (block[2 * n + 1] << 8));
      std::memcpy(out + n, &u, sizeof u);
    }
  }
  const std::uint16_t zero = 0;
  std::memcpy(out + n, &zero, sizeof zero);
  return wpkSTRSuccess;
}

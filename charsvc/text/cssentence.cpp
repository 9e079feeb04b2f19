// Movement by sentence through session text (see cssentence.h).
#include "cssentence.h"

#include <algorithm>
#include <cstring>

#include "cslookup.h"
#include "csnav.h"

namespace {

// Whether a sentence mark ends a sentence wherever it stands, or only when
// white space follows it.
constexpr std::uint8_t kEndsAlways = 0;
constexpr std::uint8_t kEndsBeforeSpace = 1;

struct UnitMark {
  std::uint16_t unit;
  std::uint8_t flag;
};
// Sentence marks of UCS-2 text, ascending.
constexpr UnitMark psListEOS[] = {
    {0x0021, kEndsAlways}, {0x002E, kEndsBeforeSpace}, {0x003F, kEndsAlways}, {0x00A1, kEndsAlways},
    {0x00BF, kEndsAlways}, {0x01C3, kEndsAlways}, {0x037E, kEndsAlways}, {0x055C, kEndsAlways},
    {0x055E, kEndsAlways}, {0x0589, kEndsBeforeSpace}, {0x061F, kEndsAlways}, {0x06D4, kEndsAlways},
    {0x203C, kEndsAlways}, {0x2762, kEndsAlways}, {0x2763, kEndsAlways}, {0x3002, kEndsBeforeSpace},
    {0xFE52, kEndsBeforeSpace}, {0xFE56, kEndsAlways}, {0xFE57, kEndsAlways}, {0xFF01, kEndsAlways},
    {0xFF0E, kEndsAlways}, {0xFF1F, kEndsAlways}, {0xFF61, kEndsBeforeSpace},
};

struct ByteMark {
  std::uint8_t bytes[3];
  std::uint8_t size;
  std::uint8_t flag;
};
// Sentence marks of KMBCS text: ASCII, Latin-1 and Arabic by group, and the
// marks of the Japanese, Korean and both Chinese groups.  The Japanese
// ideographic full stop is the two bytes 10 A1 (a character cut short).
constexpr ByteMark pcListEOS[] = {
    {{'!'}, 1, kEndsAlways},
    {{'.'}, 1, kEndsBeforeSpace},
    {{'?'}, 1, kEndsAlways},
    {{0x01, 0x13}, 2, kEndsAlways},
    {{0x01, 0xAD}, 2, kEndsAlways},
    {{0x01, 0xA8}, 2, kEndsAlways},
    {{0x04, 0x9A}, 2, kEndsAlways},
    {{0x10, 0xA1}, 2, kEndsBeforeSpace},
    {{0x10, 0x81, 0x42}, 3, kEndsBeforeSpace},
    {{0x10, 0x81, 0x44}, 3, kEndsBeforeSpace},
    {{0x10, 0x81, 0x48}, 3, kEndsAlways},
    {{0x10, 0x81, 0x49}, 3, kEndsAlways},
    {{0x11, 0xA1, 0xA3}, 3, kEndsBeforeSpace},
    {{0x11, 0xA3, 0xA1}, 3, kEndsAlways},
    {{0x11, 0xA3, 0xAE}, 3, kEndsBeforeSpace},
    {{0x11, 0xA3, 0xBF}, 3, kEndsAlways},
    {{0x12, 0xA1, 0x43}, 3, kEndsBeforeSpace},
    {{0x12, 0xA1, 0x44}, 3, kEndsBeforeSpace},
    {{0x12, 0xA1, 0x48}, 3, kEndsAlways},
    {{0x12, 0xA1, 0x49}, 3, kEndsAlways},
    {{0x12, 0xA1, 0x4F}, 3, kEndsBeforeSpace},
    {{0x12, 0xA1, 0x53}, 3, kEndsAlways},
    {{0x12, 0xA1, 0x54}, 3, kEndsAlways},
    {{0x13, 0xA1, 0xA3}, 3, kEndsBeforeSpace},
    {{0x13, 0xA3, 0xA1}, 3, kEndsAlways},
    {{0x13, 0xA3, 0xAE}, 3, kEndsBeforeSpace},
    {{0x13, 0xA3, 0xBF}, 3, kEndsAlways},
    {{0x13, 0xA9, 0x71}, 3, kEndsBeforeSpace},
    {{0x13, 0xA9, 0x74}, 3, kEndsAlways},
    {{0x13, 0xA9, 0x75}, 3, kEndsAlways},
};

const UnitMark* unit_mark(std::uint16_t u) {
  // The list is ascending: a binary search, and none below its first mark.
  if (u < psListEOS[0].unit) return nullptr;
  const UnitMark* end = psListEOS + sizeof psListEOS / sizeof psListEOS[0];
  const UnitMark* m = std::lower_bound(psListEOS, end, u, [](const UnitMark& a, std::uint16_t b) { return a.unit < b; });
  return m != end && m->unit == u ? m : nullptr;
}

// Most bytes of a KMBCS character: a group byte and two more.
constexpr std::uint32_t kMaxKmbcsChar = 3;

// The mark that the KMBCS character of size bytes at p is, or null.  A bare
// byte 0x80-0xFF (with its trail byte in a double-byte group) is the
// character of the session's optimization group.
const ByteMark* byte_mark(const QNO_INFO* s, const char* p, std::uint32_t size) {
  std::uint8_t c[kMaxKmbcsChar + 1];
  std::uint32_t len = 0;
  if (static_cast<std::uint8_t>(p[0]) >= 0x80) c[len++] = s->optGroup;
  if (len + size > kMaxKmbcsChar) return nullptr;
  std::memcpy(c + len, p, size);
  len += size;
  for (const ByteMark& m : pcListEOS)
    if (m.size == len && std::memcmp(c, m.bytes, len) == 0) return &m;
  return nullptr;
}

// The text being scanned: its end is its terminator, or n characters in
// counted mode, where a zero byte is a character like any other.
struct Scan {
  wpSTRSession h;
  const QNO_INFO* s;
  STRKind kind;
  bool counted;
  std::uint32_t n;

  bool at_end(const char* p) const { return counted ? n == 0 : nav_at_end(kind, p); }
  // Size of the character at p in bytes.
  std::uint32_t size_at(const char* p) const {
    if (kind == STRKind::UCS2) return 2;
    if (*p == 0) return 1;
    const char* q = p;
    wpSTRNext(h, &q);
    return static_cast<std::uint32_t>(q - p);
  }
  void step(const char** p) {
    *p += size_at(*p);
    if (counted) --n;
  }
  // Whether the character after the one at p lies in the text and is white space.
  bool space_follows(const char* p) const {
    if (counted ? n < 2 : nav_at_end(kind, p)) return false;
    return nav_space(h, p + size_at(p));
  }
  // Whether the character at p ends a sentence.
  bool ends_sentence(const char* p) const {
    std::uint8_t flag;
    if (kind == STRKind::UCS2) {
      const UnitMark* m = unit_mark(KNL_unit(p));
      if (!m) return false;
      flag = m->flag;
    } else {
      const ByteMark* m = byte_mark(s, p, size_at(p));
      if (!m) return false;
      flag = m->flag;
    }
    return flag == kEndsAlways || space_follows(p);
  }
  // Whether a sentence may start at p: a letter, digit or character without
  // property in UCS-2 text, an alphanumeric character in KMBCS text.
  bool starts_sentence(const char* p) const {
    if (kind != STRKind::UCS2) return nav_alnum(h, p);
    const std::uint16_t v = wpSTRIGetProps(s, reinterpret_cast<const std::uint8_t*>(p));
    return v == 1 || v == 2 || v == 7 || v == 0;
  }
};

Scan scan_of(wpSTRSession h, const QNO_INFO* s, std::uint32_t n, std::uint8_t flags) {
  const bool counted = (flags & kSentenceCounted) != 0 && n != kSentenceWhole;
  return {h, s, KNL_kind(s), counted, counted ? n : kSentenceWhole};
}

}  // namespace

wpkSTRStatus wpSTRnNextSentence(wpSTRSession h, const char** where, std::uint32_t n, std::uint8_t flags) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !where || !*where) return wpkSTRFailure;
  Scan t = scan_of(h, s, n, flags);
  if (t.kind != STRKind::UCS2 && t.kind != STRKind::KMBCS) return wpkSTRFailure;
  const char* p = *where;
  bool found = false;
  while (!found && !t.at_end(p)) {
    found = t.ends_sentence(p);
    t.step(&p);
  }
  if (found)
    while (!t.at_end(p) && !t.starts_sentence(p)) t.step(&p);
  const bool more = t.counted ? t.n != 0 : !nav_at_end(t.kind, p);
  if (!found || !more) return wpkSTRNotFound;
  *where = p;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRnEndOfSentence(wpSTRSession h, const char** where, std::uint32_t n, std::uint8_t flags) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !where || !*where) return wpkSTRFailure;
  const char* const start = *where;
  const char* p = start;
  const wpkSTRStatus st = wpSTRnNextSentence(h, &p, n, flags);
  if (st == wpkSTRSuccess) {
    // Back over the white space before the next sentence.
    do nav_prev(h, start, &p);
    while (p != start && nav_space(h, p));
    *where = p;
    return wpkSTRSuccess;
  }
  if (st != wpkSTRNotFound) return st;
  // No further sentence: the last character of the text, or the n-th one
  // from the start; never before the start nor past the terminator.
  Scan t = scan_of(h, s, n, flags);
  const std::uint32_t wanted = n == kSentenceWhole ? kSentenceWhole : (n == 0 ? 0 : n - 1);
  const char* last = start;
  p = start;
  for (std::uint32_t i = 0; i < wanted && !t.at_end(p); ++i) {
    t.step(&p);
    if (!t.at_end(p)) last = p;
  }
  *where = n == kSentenceWhole || !t.counted ? last : p;
  return wpkSTRSuccess;
}

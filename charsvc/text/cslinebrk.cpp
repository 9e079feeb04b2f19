// Line breaking of session text (see cslinebrk.h).
#include "cslinebrk.h"

#include "cslookup.h"
#include "csnav.h"

namespace {

// ASCII characters that may not end a line, and that may not start one,
// as bytes for byte sessions and as units for UCS-2 sessions.
constexpr char pucNotEOL[] = "([{";
constexpr char pucNotSOL[] = "!\"'),-.:;?]}";
constexpr std::uint16_t pusNotEOL[] = {0x28, 0x5B, 0x7B, 0};
constexpr std::uint16_t pusNotSOL[] = {0x21, 0x22, 0x27, 0x29, 0x2C, 0x2D, 0x2E, 0x3A, 0x3B, 0x3F, 0x5D, 0x7D, 0};

bool in_units(const std::uint16_t* list, std::uint16_t u) {
  for (; *list; ++list)
    if (*list == u) return true;
  return false;
}
// ASCII units that go on a word in the counted line break: neither white
// space nor under a kinsoku rule (no ASCII unit breaks by itself).  The
// same answers as the per-character calls, in one look-up.
struct AsciiWordUnits {
  bool go_on[0x80] = {};
  AsciiWordUnits() {
    for (std::uint16_t u = 1; u < 0x80; ++u) {
      const bool space = u == ' ' || (u >= 0x09 && u <= 0x0D);
      go_on[u] = !space && wpSTRGetKinsokuUniValue(u) == kKinsokuNone;
    }
  }
};
const AsciiWordUnits kAsciiWord;

bool in_bytes(const char* list, char b) {
  for (; *list; ++list)
    if (*list == b) return true;
  return false;
}

struct Ucs2Text {
  wpSTRSession h;
  const QNO_INFO* s;

  std::uint16_t unit(const char* p) const { return KNL_unit(p); }
  std::uint16_t props(const char* p) const { return wpSTRIGetProps(s, reinterpret_cast<const std::uint8_t*>(p)); }

  // A character after which a line may always break: one without property,
  // or kana, Hangul, CJK, half-width katakana and full-width letters and digits.
  bool break_anywhere(const char* p) const {
    if (props(p) == 0) return true;
    const std::uint16_t u = unit(p);
    auto in = [u](std::uint16_t lo, std::uint16_t hi) { return u >= lo && u <= hi; };
    return in(0xFF61, 0xFF9F) || in(0x3041, 0x3093) || in(0x30A1, 0x30F6) || in(0x3131, 0x318E) ||
           in(0x3400, 0xD7FF) || in(0xFF10, 0xFF19) || in(0xFF21, 0xFF3A) || in(0xFF41, 0xFF5A);
  }
  bool word_char(const char* p) const { return nav_wordchar(h, p) && nav_rule(p) == kKinsokuNone; }
  bool no_end(const char* p) const {
    const std::uint16_t u = unit(p);
    if (u < 0x80) return in_units(pusNotEOL, u);
    return props(p) == 10 || nav_rule(p) == kKinsokuNotEOL;
  }
  // withProps: closing punctuation by property counts as well.
  bool no_start(const char* p, bool withProps) const {
    const std::uint16_t u = unit(p);
    if (u < 0x80) return in_units(pusNotSOL, u);
    if (withProps && (props(p) == 11 || props(p) == 9)) return true;
    return nav_rule(p) == kKinsokuNotSOL;
  }
};

wpkSTRStatus line_break_ucs2(const Ucs2Text& t, const char** where) {
  const char* const start = *where;
  const char* p = start;
  if (t.break_anywhere(p)) {
    // Characters that may not be parted (an opening mark and what follows,
    // a character and a closing mark after it) are taken together.
    while (t.unit(p) != 0) {
      const bool holds = nav_rule(p) == kKinsokuNotEOL || nav_rule(p + 2) == kKinsokuNotSOL;
      p += 2;
      if (!holds) break;
    }
  } else if (nav_alnum(t.h, p)) {
    if (nav_forcebrk(t.h, p)) p += 2;
    else
      while (t.word_char(p)) p += 2;
    if (t.unit(p) == 0) return wpkSTRNotFound;
  } else {
    while (t.no_end(p)) p += 2;
    if (t.unit(p) == 0) return wpkSTRNotFound;
    if (nav_wordchar(t.h, p))
      while (t.word_char(p)) p += 2;
    else
      p += 2;
  }
  if (!(nav_alnum(t.h, p) && nav_rule(p) == kKinsokuNone))
    while (t.no_start(p, true)) p += 2;
  if (t.unit(p) == 0 || p == start) return wpkSTRNotFound;
  *where = p;
  return wpkSTRSuccess;
}

wpkSTRStatus line_break_bytes(wpSTRSession h, const char** where) {
  const char* const start = *where;
  const char* p = start;
  while (*p && in_bytes(pucNotEOL, *p)) ++p;
  if (nav_wordchar(h, p))
    while (*p && nav_wordchar(h, p)) wpSTRNext(h, &p);
  else
    wpSTRNext(h, &p);
  while (*p && in_bytes(pucNotSOL, *p)) ++p;
  if (*p == 0 || p == start) return wpkSTRNotFound;
  *where = p;
  return wpkSTRSuccess;
}

wpkSTRStatus line_break_ext_ucs2(const Ucs2Text& t, const char** where, std::uint32_t n) {
  const char* const start = *where;
  const char* p = start;
  bool done = false, afterBracket = false;
  auto consume = [&] {
    p += 2;
    --n;
  };
  auto space_follows = [&] { return n >= 2 && (t.unit(p + 2) == 0 || nav_space(t.h, p + 2)); };
  while (n > 0 && !done && t.unit(p) != 0) {
    if (t.break_anywhere(p)) {
      while (n > 0 && t.unit(p) != 0) {
        const std::uint32_t rule = nav_rule(p);
        consume();
        if (rule != kKinsokuNotEOL && n != 0 && nav_rule(p) != kKinsokuNotSOL) {
          done = true;
          break;
        }
      }
    } else if (nav_alnum(t.h, p) && nav_rule(p) == kKinsokuNone) {
      if (nav_forcebrk(t.h, p)) {
        consume();
      } else {
        for (;;) {
          // Runs of ASCII in one step; other characters one by one.
          std::uint16_t u;
          while (n > 0 && (u = t.unit(p)) < 0x80 && kAsciiWord.go_on[u]) consume();
          if (n == 0 || t.unit(p) == 0 || t.unit(p) < 0x80) break;
          if (nav_space(t.h, p) || nav_forcebrk(t.h, p) || nav_rule(p) != kKinsokuNone) break;
          consume();
        }
        // A word after an opening bracket keeps its closing marks.
        if (afterBracket) break;
      }
    } else {
      const std::uint16_t u = t.unit(p);
      const bool space = nav_space(t.h, p);
      if (u < 0x80) {
        if (in_units(pusNotEOL, u)) {
          afterBracket = true;
        } else {
          afterBracket = false;
          if (space || space_follows()) done = true;
        }
      } else if (space || space_follows() || nav_rule(p) != kKinsokuNotEOL) {
        done = true;
      }
      if (!space) consume();
    }
  }
  if (n == 0) return wpkSTRNotFound;
  if (t.unit(p) == 0 || nav_space(t.h, p)) {
    *where = p;
    return wpkSTRSuccess;
  }
  while (n > 0 && t.unit(p) != 0 && !nav_alnum(t.h, p) && t.no_start(p, false)) consume();
  if (n == 0) return wpkSTRNotFound;
  if (t.unit(p) == 0 || p != start) {
    *where = p;
    return wpkSTRSuccess;
  }
  return wpkSTRNotFound;
}

wpkSTRStatus line_break_ext_bytes(wpSTRSession h, const char** where, std::uint32_t n) {
  const char* const start = *where;
  const char* p = start;
  bool stop = false;
  auto step = [&] {
    wpSTRNext(h, &p);
    --n;
  };
  auto at_break = [&] { return *p == 0 || nav_space(h, p); };
  while (n > 0 && !stop && *p) {
    while (n > 0 && *p && in_bytes(pucNotEOL, *p)) {
      ++p;
      --n;
    }
    if (n == 0) break;
    if (nav_alnum(h, p) && nav_forcebrk(h, p)) {
      step();
    } else if (nav_alnum(h, p)) {
      while (n > 0 && *p && nav_wordchar(h, p)) step();
      stop = at_break();
    } else if (at_break()) {
      stop = true;
    } else {
      step();
      stop = at_break();
    }
  }
  while (*p && in_bytes(pucNotSOL, *p)) ++p;
  if (n == 0) return wpkSTRNotFound;
  if (*p == 0 || p != start) {
    *where = p;
    return wpkSTRSuccess;
  }
  return wpkSTRNotFound;
}

}  // namespace

wpkSTRStatus wpSTRLineBrk(wpSTRSession h, const char** p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p) return wpkSTRFailure;
  if (KNL_kind(s) == STRKind::UCS2) return line_break_ucs2({h, s}, p);
  return line_break_bytes(h, p);
}

wpkSTRStatus wpSTRnLineBrkExt(wpSTRSession h, const char** p, std::uint32_t n) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p) return wpkSTRFailure;
  if (KNL_kind(s) == STRKind::UCS2) return line_break_ext_ucs2({h, s}, p, n);
  return line_break_ext_bytes(h, p, n);
}

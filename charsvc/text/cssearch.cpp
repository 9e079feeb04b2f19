// Searches in session text (see cssearch.h).
#include "cssearch.h"

#include <cstring>

#include "cscompare.h"
#include "cskind.h"
#include "cstext.h"

namespace {

// Each entry point resolves the session, rejects null arguments and then branches on the session's
// kind: UCS-2 text is walked here in 16-bit units, while other text goes to the C library byte by
// byte, so a multibyte character is not matched as a whole. The set search and the tokenizer are
// built on the two span functions and turn their counts into pointers. The tokenizer also keeps
// its position between calls, so the calls for one text must finish before another text is
// started.
bool is_ucs2(const QNO_INFO* s) { return KNL_kind(s) == STRKind::UCS2; }

// Units before the terminator of a UCS-2 text.
std::uint32_t units_of(const char* p) {
  std::uint32_t n = 0;
  while (KNL_unit(p + 2 * n) != 0) ++n;
  return n;
}

// The first occurrence of unit u in a UCS-2 text, its terminator for u = 0.
const char* find_unit(const char* p, std::uint16_t u) {
  for (;; p += 2) {
    const std::uint16_t c = KNL_unit(p);
    // Testing for a match before the terminator is what lets u = 0 return the terminator's address
    // instead of null.
    if (c == u) return p;
    if (c == 0) return nullptr;
  }
}

// The continuation of wpSTRTok: one per process, shared by every session.
char* g_tokenNext = nullptr;

}  // namespace

wpkSTRStatus wpSTRChr(wpSTRSession h, const char** str, const char* ch) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !*str || !ch) return wpkSTRFailure;
  if (is_ucs2(s)) *str = find_unit(*str, KNL_unit(ch));
  else *str = std::strchr(*str, *ch);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRrChr(wpSTRSession h, const char** str, const char* ch) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !*str || !ch) return wpkSTRFailure;
  if (!is_ucs2(s)) {
    *str = std::strrchr(*str, *ch);
    return wpkSTRSuccess;
  }
  const std::uint16_t u = KNL_unit(ch);
  const char* start = *str;
  // The backward scan starts on the terminator and steps before it compares, so three units are
  // tested at offsets 4, 2, 0 and an empty text is never read backwards.
  const char* p = start + 2 * std::size_t(units_of(start));
  if (u == 0) {
    *str = p;
    return wpkSTRSuccess;
  }
  *str = nullptr;
  while (p > start) {
    p -= 2;
    if (KNL_unit(p) == u) {
      *str = p;
      break;
    }
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRcSpn(wpSTRSession h, const char* str, const char* reject, std::uint32_t* count) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !reject || !count) return wpkSTRFailure;
  if (!is_ucs2(s)) {
    *count = static_cast<std::uint32_t>(std::strcspn(str, reject));
    return wpkSTRSuccess;
  }
  std::uint32_t n = 0;
  for (std::uint16_t u; (u = KNL_unit(str + 2 * std::size_t(n))) != 0 && !find_unit(reject, u);) ++n;
  *count = n;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRSpn(wpSTRSession h, const char* str, const char* accept, std::uint32_t* count) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !accept || !count) return wpkSTRFailure;
  if (!is_ucs2(s)) {
    *count = static_cast<std::uint32_t>(std::strspn(str, accept));
    return wpkSTRSuccess;
  }
  std::uint32_t n = 0;
  // The zero test must come first: find_unit would match a zero unit with the terminator of
  // accept, and the count would run past the end of str.
  for (std::uint16_t u; (u = KNL_unit(str + 2 * std::size_t(n))) != 0 && find_unit(accept, u);) ++n;
  *count = n;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRStr(wpSTRSession h, const char** str, const char* needle) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !*str || !needle) return wpkSTRFailure;
  if (!is_ucs2(s)) {
    *str = std::strstr(*str, needle);
    return wpkSTRSuccess;
  }
  const std::uint32_t needleUnits = units_of(needle);
  if (needleUnits == 0) return wpkSTRSuccess;
  const std::uint32_t hayUnits = units_of(*str);
  // The loop checks the lengths before subtracting because the counts are unsigned and 2 - 3 would
  // wrap. Five units of text and a needle of two give i from 0 to 3.
  const char* found = nullptr;
  // Only positions where the whole needle lies inside the text are tried.
  for (std::uint32_t i = 0; hayUnits >= needleUnits && i <= hayUnits - needleUnits && !found; ++i) {
    const char* at = *str + 2 * std::size_t(i);
    if (KNL_unit(at) != KNL_unit(needle)) continue;
    // Starting from a nonzero order means that a comparison that stores no result counts as a
    // mismatch.
    std::int16_t order = 1;
    wpSTRnCmp(h, at, needle, static_cast<std::int32_t>(needleUnits), &order);
    if (order == 0) found = at;
  }
  *str = found;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRPbrk(wpSTRSession h, const char** str, const char* set) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !*str || !set) return wpkSTRFailure;
  std::uint32_t n = 0;
  wpSTRcSpn(h, *str, set, &n);
  const char* at = *str + (is_ucs2(s) ? 2 * std::size_t(n) : n);
  // The span stops at a member of set or at the terminator, and only this test tells them apart.
  const bool atEnd = is_ucs2(s) ? KNL_unit(at) == 0 : *at == 0;
  *str = atEnd ? nullptr : at;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRTok(wpSTRSession h, char** str, const char* delimiters) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !str || !delimiters) return wpkSTRFailure;
  char* p = *str ? *str : g_tokenNext;
  if (!p) return wpkSTRNotFound;
  const std::size_t unit = is_ucs2(s) ? 2 : 1;
  std::uint32_t n = 0;
  wpSTRSpn(h, p, delimiters, &n);
  p += unit * n;
  if (unit == 2 ? KNL_unit(p) == 0 : *p == 0) {
    *str = nullptr;
    g_tokenNext = nullptr;
    return wpkSTRNotFound;
  }
  wpSTRcSpn(h, p, delimiters, &n);
  char* end = p + unit * n;
  // In "a,,b" split at ",", the first comma is overwritten and the continuation points at the
  // second, which the next call's leading span skips.
  if (unit == 2 ? KNL_unit(end) != 0 : *end != 0) {
    wpSTRTerm(h, end);
    g_tokenNext = end + unit;
  } else {
    // The continuation stays on the terminator, so the next call finds no token and clears it.
    g_tokenNext = end;
  }
  *str = p;
  return wpkSTRSuccess;
}

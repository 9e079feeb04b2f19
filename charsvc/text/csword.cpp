// Movement by word through session text (see csword.h).
#include "csword.h"

#include "csnav.h"

namespace {

// Moves over the word at p and the gap after it, within n characters when
// counted (the step over a break-by-itself character is not counted).
// Returns the place reached and lowers *n by the steps taken.
const char* over_word_and_gap(wpSTRSession h, STRKind k, const char* p, std::uint32_t* n, bool counted) {
  if (nav_forcebrk(h, p)) {
    nav_next(h, k, &p);
    return p;
  }
  auto room = [&] { return !counted || *n > 0; };
  auto step = [&] {
    nav_next(h, k, &p);
    if (counted) --*n;
  };
  while (room() && nav_wordchar(h, p)) step();
  if (nav_forcebrk(h, p)) return p;
  while (room() && !nav_at_end(k, p) && !nav_alnum(h, p)) step();
  return p;
}

}  // namespace

wpkSTRStatus wpSTRNextWord(wpSTRSession h, const char** p) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p) return wpkSTRFailure;
  const STRKind k = KNL_kind(s);
  std::uint32_t unused = 0;
  const char* q = over_word_and_gap(h, k, *p, &unused, false);
  if (nav_at_end(k, q)) return wpkSTRNotFound;
  *p = q;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRnNextWordExt(wpSTRSession h, const char** p, std::uint32_t n) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p) return wpkSTRFailure;
  const char* q = over_word_and_gap(h, KNL_kind(s), *p, &n, true);
  if (n == 0) return wpkSTRNotFound;
  *p = q;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRPrevWord(wpSTRSession h, const char** p, const char* start) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !p || !*p || !start || *p < start) return wpkSTRFailure;
  const char* q = *p;
  bool gap = false;
  if (nav_forcebrk(h, q) && q != start) {
    nav_prev(h, start, &q);
    gap = true;
  } else {
    while (q != start && nav_wordchar(h, q)) nav_prev(h, start, &q);
  }
  while (q != start && !nav_alnum(h, q)) {
    nav_prev(h, start, &q);
    gap = true;
  }
  if (nav_wordchar(h, q)) {
    for (;;) {
      if (q == start) break;
      const char* before = q;
      nav_prev(h, start, &before);
      if (!nav_wordchar(h, before)) break;
      q = before;
    }
  }
  if (q == *p || !nav_alnum(h, q) || !gap) return wpkSTRNotFound;
  *p = q;
  return wpkSTRSuccess;
}

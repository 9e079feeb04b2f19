// Character tests and steps shared by the word, sentence and line-break
// searches: the classification predicates as booleans, the kinsoku rule of
// a UCS-2 unit, and stepping by unit (UCS-2) or by character.
#pragma once

#include <cstdint>

#include "cskind.h"
#include "cskinsoku.h"
#include "cstext.h"

inline bool nav_alnum(wpSTRSession h, const char* p) { return wpSTRIsalnum(h, p) == wpkSTRTrue; }
inline bool nav_forcebrk(wpSTRSession h, const char* p) { return wpSTRIsforcebrk(h, p) == wpkSTRTrue; }
inline bool nav_space(wpSTRSession h, const char* p) { return wpSTRIsspace(h, p) == wpkSTRTrue; }
// Alphanumeric and not a break by itself: a character that continues a word.
inline bool nav_wordchar(wpSTRSession h, const char* p) { return nav_alnum(h, p) && !nav_forcebrk(h, p); }
// The kinsoku rule of the UCS-2 unit at p.
inline std::uint32_t nav_rule(const char* p) { return wpSTRGetKinsokuUniValue(KNL_unit(p)); }

// True at the terminator of the session's text.
inline bool nav_at_end(STRKind k, const char* p) { return k == STRKind::UCS2 ? KNL_unit(p) == 0 : *p == 0; }
// One character forward (a unit in UCS-2 sessions); stays at the terminator.
inline void nav_next(wpSTRSession h, STRKind k, const char** p) {
  if (k == STRKind::UCS2) {
    if (KNL_unit(*p) != 0) *p += 2;
  } else {
    wpSTRNext(h, p);
  }
}
// One whole character back, never before start.
inline void nav_prev(wpSTRSession h, const char* start, const char** p) { wpSTRPrevExt(h, start, p); }

// Movement by word through session text.  A word is a run of alphanumeric
// characters; a character that is a break by itself (a CJK ideograph) is a
// word of its own.  Each returns 0 with *p moved, or 0x608 with *p
// unchanged; 0x600 for a bad session or argument.
#pragma once

#include <cstdint>

#include "csdefs.h"

// The start of the next word after *p; 0x608 when the text ends first.
WPSTR_EXPORT wpkSTRStatus wpSTRNextWord(wpSTRSession s, const char** p);
// The start of the next word within n characters of *p; the terminator
// counts as a word start, reaching the end of the window does not.
WPSTR_EXPORT wpkSTRStatus wpSTRnNextWordExt(wpSTRSession s, const char** p, std::uint32_t n);
// The start of the word before the one at *p, never before start.
WPSTR_EXPORT wpkSTRStatus wpSTRPrevWord(wpSTRSession s, const char** p, const char* start);

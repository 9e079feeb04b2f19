// Movement by sentence through UCS-2 and KMBCS session text.  A sentence
// ends at a mark such as "!" or "?" wherever it stands, or at one such as
// "." when white space follows it.  n bounds the search when flags has
// kSentenceCounted and n is not kSentenceWhole: the text is then n
// characters long and terminators do not end it; otherwise the text ends
// at its terminator.
#pragma once

#include <cstdint>

#include "csdefs.h"

inline constexpr std::uint8_t kSentenceCounted = 0x10;
inline constexpr std::uint32_t kSentenceWhole = 0xFFFFFFFF;

// The start of the sentence after the one at *p: 0, or 0x608 when no
// further sentence starts in the text (*p unchanged); 0x600 for sessions
// other than UCS-2 and KMBCS.
WPSTR_EXPORT wpkSTRStatus wpSTRnNextSentence(wpSTRSession s, const char** p, std::uint32_t n, std::uint8_t flags);
// The last character of the sentence at *p (its last character that is not
// white space), or the last character of the text when no sentence follows;
// never before *p nor past the terminator.  0, or the failure of
// wpSTRnNextSentence.
WPSTR_EXPORT wpkSTRStatus wpSTRnEndOfSentence(wpSTRSession s, const char** p, std::uint32_t n, std::uint8_t flags);

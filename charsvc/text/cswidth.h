// Display width of session text: East Asian wide characters take two
// columns, every other character one.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Counted text length meaning "the whole text, up to its terminator".
inline constexpr std::uint32_t kWidthWholeText = 0xFFFFFFFFu;

// Columns that the first n characters of text occupy (n = kWidthWholeText:
// every character before the terminator); counted characters are walked
// as they are, a zero among them included.  UCS-2 and KMBCS sessions
// only: 0 columns in other sessions.  0, or 0x600 for a bad session or a
// null argument.
WPSTR_EXPORT wpkSTRStatus wpSTRGetTextWidth(wpSTRSession session, const char* text, std::uint32_t n, std::uint32_t* columns);

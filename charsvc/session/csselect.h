// Table selection: the candidates of the header list for a class, charset,
// revision, country and language, and the translation tables of a charset
// pair.
#pragma once

#include <cstdint>

#include "csdefs.h"

inline constexpr std::int32_t kFindAnyCharset = -2;
inline constexpr std::uint16_t kFindAnyRevision = 0;
inline constexpr std::uint16_t kFindHighestRevision = 0xFFFF;

// Fills candidates (room for count + 1 pointers) with the matching headers
// in file order, null-ended.  country and language point to two characters
// each (null or "**" = any).  0 when one is left, 0x612 when none, 0x611 at a
// header without the magic.
wpkSTRStatus KNL_find_tables(const std::uint8_t* headers, std::uint16_t headerSize, std::uint16_t count, int cls,
                             std::int32_t charset, std::uint16_t revision, const char* country, const char* language,
                             const std::uint8_t** candidates);

// The class-1 tables (highest revision first kept when asked) whose two
// charsets both belong to the pair, in either order; 0x612 when none.
wpkSTRStatus KNL_find_xlate_tables(const std::uint8_t* headers, std::uint16_t headerSize, std::uint16_t count,
                                   CSID a, CSID b, std::uint16_t revision, const char* country, const char* language,
                                   const std::uint8_t** candidates);

// Keeps the candidates whose country list holds "**" (when the country is
// "**") and whose language list holds "**" (when the language is "**").
void KNLINT_generic_filter(const std::uint8_t** candidates, const char* country, const char* language);

// True when the table library holds a translation table between a and b.
bool KNLINT_have_xlate_table(CSID a, CSID b);

// True when the 3-character-entry list (24 bytes, terminated) holds the two
// characters of code.
bool KNLINT_list_holds(const char* list, const char* code);

// Charset detection: a guess at the charset of 8-bit mail text from its
// bytes and the reader's locale (Japanese, Korean and both Chinese), and
// the JIS X 0208 to Shift-JIS pair arithmetic the Japanese guess uses.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Telephone country codes and the language that choose a branch.
inline constexpr std::uint32_t kCountryTaiwan = 886;
inline constexpr std::uint32_t kCountryKorea = 82;
inline constexpr std::uint32_t kCountryChina = 86;

// Guesses the charset of length bytes of text (also ending at a zero byte,
// except in the Traditional Chinese guess); country and language (two
// letters) may be null.  0 with *charset written (US-ASCII when nothing is
// recognised); 0x600 for a null charset, or a null text with a length.
WPSTR_EXPORT wpkSTRStatus wpSTRGetCharSetFromText(const char* text, std::uint32_t length, const std::uint32_t* country,
                                     const char* language, std::uint32_t* charset);

// Traditional Chinese guess: CSID_EUCTW when an EUC-TW plane sequence
// occurs, else CSID_BIG5 for any non-empty text, CSID_ASCII for an empty one.
// 0, or 0x600 for a null charset or a null text with a length.
wpkSTRStatus TwCharSetFromText(const char* text, std::uint32_t length, std::uint32_t* charset);

// The Shift-JIS byte pair of the JIS pair (j1, j2), bytes kept modulo 256;
// defined for any byte values.
void JisToSjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t out[2]);

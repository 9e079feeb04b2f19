// Locale names and language ids: the platform locale table and the Windows
// language table, the lookups over them and the two exported conversions.
#pragma once

#include <cstdint>

#include "csdefs.h"

struct wptSTRCharSettag {
  std::uint16_t csid;
  std::uint16_t reserved;  // set to 0 with the id
};

// Modes of wpSTRConvLangID.
inline constexpr std::uint16_t kLangIdToISO = 1;
inline constexpr std::uint16_t kLangISOToId = 2;
inline constexpr std::uint16_t kLangCtryToPlatform = 5;
inline constexpr std::uint16_t kLangLangToPlatform = 6;
inline constexpr std::uint16_t kLangPlatformToCtry = 7;
inline constexpr std::uint16_t kLangPlatformToLang = 8;
inline constexpr std::uint16_t kCsidConvNothing = 2;   // direction of wpSTRCsidConv that does nothing

// ISO country / language of a platform locale name, or null.
WPSTR_EXPORT const char* wpSTRIPlatformCtry2ISO(const char* name);
WPSTR_EXPORT const char* wpSTRIPlatformLang2ISO(const char* name);
// Platform name of the first row with that ISO country / language, or null.
WPSTR_EXPORT const char* wpSTRIISOCtry2Platform(const char* country);
WPSTR_EXPORT const char* wpSTRIISOLang2Platform(const char* language);
// The charset of a platform locale name (second word 0); 0x608 when unknown.
WPSTR_EXPORT wpkSTRStatus wpSTRIConvCSIDFromPlat(wptSTRCharSettag* cs, const char* name);
// Nothing to do here: 0.
WPSTR_EXPORT wpkSTRStatus wpSTRIConvCSIDToPlat(wptSTRCharSettag* cs, const char* name);
// Country and language (two characters and a terminator each) of a Windows
// language id.
WPSTR_EXPORT void wpSTRICvtWinLang(std::uint16_t langId, char country[3], char language[3]);
// The id of the last entry matching country + language; unchanged when none.
WPSTR_EXPORT void wpSTRICvtWinLang2LangID(std::uint16_t* langId, const char* country, const char* language);
// The charset of a platform locale kept when the table library can translate
// it to UCS-2 or KMBCS; else {31, 0} and 0x612 (0x608 for an unknown name).
WPSTR_EXPORT wpkSTRStatus wpSTRCsidConv(wptSTRCharSettag* cs, const char* name, std::uint16_t direction);
// Conversions between language ids, ISO codes and platform names; always 0.
// Lookups that find nothing write an empty text.
WPSTR_EXPORT wpkSTRStatus wpSTRConvLangID(std::uint16_t* langId, char* out, char* country, char* language, std::uint16_t mode);

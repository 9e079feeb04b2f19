// The session's configuration: the current and the default record, the
// string sessions that convert its texts, the exported query, set and
// reset by selector, the internal getters of the raw stored values, and
// the code tables between the caller's and the rich-text codes.
#pragma once

#include <cstdint>

#include "charsets.h"
#include "cvsresult.h"
#include "wpcvs.h"

inline constexpr std::uint32_t kCVSConfigVersion = 133;
inline constexpr std::uint32_t kCVSSoftwareVersion = 41207;
inline constexpr std::uint16_t kCVSCharSetQFormat = CSID_KMBCS;  // the rich-text charset by default
inline constexpr std::uint32_t kEOLMaxBytes = 9;          // with the terminator, in the application charset
inline constexpr std::uint32_t kWorkPathMaxBytes = 1025;  // with the terminator, in the application charset
inline constexpr std::uint32_t kStyleTextSlotBytes = 100;
inline constexpr std::uint32_t kStyleTextPairs = 11;
inline constexpr std::uint32_t kStyleTextCount = 2 * kStyleTextPairs;
inline constexpr std::uint32_t kMarginCount = 6;
inline constexpr std::uint32_t kStyleColorCount = 8;
inline constexpr std::uint32_t kColorStyleCount = 16;
inline constexpr std::uint32_t kLocaleCodeBytes = 3;  // two letters and NUL

using cvsConfigFont = wpCVSFont;

// Texts are UCS-2, long enough for the longest value a set accepts.
struct cvsConfigRecord {
  std::uint32_t version;
  std::uint32_t softwareVersion;
  std::uint16_t charSetRichText;
  std::uint16_t charSetApp;
  std::uint32_t textLenMax;
  char16_t eolString[kEOLMaxBytes];
  std::uint32_t colorSupport;
  std::uint32_t plainTextSupport;
  std::uint32_t richTextSupport;
  std::uint16_t margins[kMarginCount];
  std::uint32_t fontPlainText[2];
  cvsConfigFont fontRichText;  // rich-text codes
  std::uint32_t styleAsColor[kStyleColorCount];
  char16_t styleAsText[kStyleTextCount][kStyleTextSlotBytes];
  std::uint32_t colorAsStyle[kColorStyleCount];  // rich-text codes
  std::uint16_t delStrikeOut;
  std::uint16_t includeDataType;
  std::uint32_t memRWTimeout;
  char16_t workPath[kWorkPathMaxBytes];
  char country[kLocaleCodeBytes];
  char language[kLocaleCodeBytes];
};

// Creates and destroys the configuration object (session open and close).
wpkCVSResult cvsConfigInit(std::uint32_t hSession, std::uint32_t* hConfig);
wpkCVSResult cvsConfigDeinit(std::uint32_t hConfig);

// Getters of the raw stored values (UCS-2 texts, rich-text codes).
wpkCVSResult cvsConfigGetVersion(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetSoftwareVersion(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetCharSetRichText(std::uint32_t hSession, std::uint16_t* value);
wpkCVSResult cvsConfigGetCharSetApp(std::uint32_t hSession, std::uint16_t* value);
wpkCVSResult cvsConfigGetTextLenMax(std::uint32_t hSession, std::uint32_t* value);
// At least kEOLMaxBytes units.
wpkCVSResult cvsConfigGetEOLString(std::uint32_t hSession, char16_t* value);
wpkCVSResult cvsConfigGetColorSupport(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetRichTextSupport(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetPghDefMargins(std::uint32_t hSession, std::uint16_t value[kMarginCount]);
wpkCVSResult cvsConfigGetFontPlainText(std::uint32_t hSession, std::uint32_t value[2]);
wpkCVSResult cvsConfigGetFontRichText(std::uint32_t hSession, cvsConfigFont* value);
wpkCVSResult cvsConfigGetStyleAsColor(std::uint32_t hSession, std::uint32_t value[kStyleColorCount]);
wpkCVSResult cvsConfigGetStyleAsText(std::uint32_t hSession, char16_t value[kStyleTextCount][kStyleTextSlotBytes]);
wpkCVSResult cvsConfigGetColorAsStyle(std::uint32_t hSession, std::uint32_t value[kColorStyleCount]);
wpkCVSResult cvsConfigGetDelStrikeOut(std::uint32_t hSession, std::uint16_t* value);
wpkCVSResult cvsConfigGetIncludeDataType(std::uint32_t hSession, std::uint16_t* value);
wpkCVSResult cvsConfigGetMemRWTimeout(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetPlainTextSupport(std::uint32_t hSession, std::uint32_t* value);
wpkCVSResult cvsConfigGetCountry(std::uint32_t hSession, char value[kLocaleCodeBytes]);
wpkCVSResult cvsConfigGetLanguage(std::uint32_t hSession, char value[kLocaleCodeBytes]);
// At least kWorkPathMaxBytes units.
wpkCVSResult cvsConfigGetWorkPath(std::uint32_t hSession, char16_t* value);

// Code conversions between the caller's and the rich-text codes: 0, or 8
// for a code not in the table.
wpkCVSResult cvsConfigFontFaceMapToInternal(const std::uint32_t* in, std::uint32_t* out);
wpkCVSResult cvsConfigFontFaceMapToExternal(const std::uint32_t* in, std::uint32_t* out);
wpkCVSResult cvsConfigStyleMapToInternal(const std::uint32_t* in, std::uint32_t* out);
wpkCVSResult cvsConfigStyleMapToExternal(const std::uint32_t* in, std::uint32_t* out);
wpkCVSResult cvsConfigColorMapToInternal(const std::uint32_t* in, std::uint32_t* out);
wpkCVSResult cvsConfigColorMapToExternal(const std::uint32_t* in, std::uint32_t* out);

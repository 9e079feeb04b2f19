// The guess at the charset of 8-bit text (a service of the modules): plain
// ASCII (folded lines too) is US-ASCII, anything else is left to the charset services'
// detection with the language's country code and language id.
#include "csdefs.h"
#include "csdetect.h"
#include "mtai18n.h"

int MTAi18nGetWPCharSet(const std::uint8_t* text, std::uint32_t length, std::uint32_t countryCode,
                        const char* languageID, std::int32_t* CSID) {
  if (CSID == nullptr) return MTAi18nE_NotMine;
  *CSID = 0;
  if (text == nullptr && length > 0) return MTAi18nE_NotMine;
  // Headers arrive folded: CR and LF are ASCII here as TAB is.
  std::uint32_t i = 0;
  while (i < length && (text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || (text[i] >= 0x20 && text[i] <= 0x7F)))
    ++i;
  if (i == length) {
    *CSID = CSID_ASCII;
    return MTAi18nE_Success;
  }
  std::uint32_t guess = 0;
  if (wpSTRGetCharSetFromText(reinterpret_cast<const char*>(text), length, &countryCode, languageID, &guess) != 0)
    return MTAi18nE_NotMine;
  *CSID = static_cast<std::int32_t>(guess);
  return MTAi18nE_Success;
}

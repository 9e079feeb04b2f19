// The colour object of a session's conversions: the colour settings read
// from the configuration (with the tables adjusted to the plain colour),
// the default font, the run attribute of the current part, and the calls
// of the renderer and the text converters on it: font to escape and style
// texts, whether a font change is new, escape to font, escapes to runs and
// runs back.  Also the style-text object: before and after texts that
// grow as styles nest.
#pragma once

#include <cstdint>

#include "cvscolorcode.h"
#include "cvsresult.h"
#include "wpcvs.h"

struct cvsColorBody {
  std::uint32_t session;
  std::uint32_t commandObject;  // enriched-text commands, in enriched output only; else 0
  std::uint32_t ucs2Session;
  std::uint8_t runAttribute;
  cvsColorSettings settings;
};

// Style-text object: UCS-2 before and after texts, NUL-terminated.
struct cvsColorText {
  std::uint32_t charset;
  char16_t* before;
  std::uint32_t beforeLength, beforeCapacity;  // characters, capacity with the NUL
  char16_t* after;
  std::uint32_t afterLength, afterCapacity;
};

// Creates the colour object from the session's configuration; frees it.
wpkCVSResult cvsColorInit(std::uint32_t hSession, std::uint32_t* hColour);
wpkCVSResult cvsColorDeinit(std::uint32_t hColour);
// *font = the default font id; the working colour-as-style table restored.
wpkCVSResult cvsColorReset(std::uint32_t hColour, std::uint32_t* font);
// *font = the default font id.
wpkCVSResult cvsColorSetFontCCDefault(std::uint32_t hColour, std::uint32_t* font);
// The default font's colour becomes the rich-text form of an external colour.
wpkCVSResult cvsColorSetDefaultTextColor(std::uint32_t hColour, std::uint32_t colour);
// The escape of a font (empty when none, kColorEscBufUnits units) and,
// when texts is not null, its style texts; 1 for null arguments.  In
// enriched output no escape, and the style texts are the font's enriched
// commands (11 when the object was made without enriched output).
wpkCVSResult cvsColorFontIDToColorCode(std::uint32_t hColour, const std::uint32_t* font, bool enriched,
                                       char16_t* escape, cvsColorText* texts);
// Whether the change is new and, when it is, the new font's escape and texts.
wpkCVSResult cvsColorNewFontIDToColorCode(std::uint32_t hColour, const std::uint32_t* current,
                                          const std::uint32_t* next, bool enriched, bool* isNew, char16_t* escape,
                                          cvsColorText* texts);
// The escape at text (n characters) as a font; *length 0 when none.
wpkCVSResult cvsColorCodeToFontID(std::uint32_t hColour, const char16_t* text, std::uint32_t n,
                                  std::uint32_t* font, bool pageLine, std::uint32_t* length);
// A line's escapes as run data, from the object's run attribute on.
wpkCVSResult cvsColorEscLineToRunLen(std::uint32_t hColour, const char16_t* text, std::uint32_t n,
                                     std::u16string* line, std::string* runs);
// The run attribute of a new part: the plain colours'; *attribute gets it.
wpkCVSResult cvsColorRunLenInit(std::uint32_t hColour, std::uint8_t* attribute);
// UCS-2 text and its runs back to text with escapes.
wpkCVSResult cvsColorRunLenToEsc(std::uint32_t hColour, std::u16string_view text,
                                 std::span<const std::uint8_t> runs, std::u16string* result);

// The style-text object: init empty, free, empty again, and add a style's
// pair (before appended, after put in front so nesting closes in reverse).
wpkCVSResult cvsColorTextInit(std::uint32_t charset, cvsColorText* obj);
wpkCVSResult cvsColorTextDeinit(cvsColorText* obj);
wpkCVSResult cvsColorTextReset(cvsColorText* obj);
wpkCVSResult cvsColorTextStrCat(const char16_t* before, const char16_t* after, cvsColorText* obj);

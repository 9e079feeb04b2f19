// The colour object over the session's configuration and the style-text
// object; the escape arithmetic itself is in cvscolorcode.
#include "cvscolor.h"

#include <cstring>

#include "charsets.h"
#include "cmem.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsmime.h"
#include "cvsobject.h"

namespace {

// Keeps one session's colour settings in a locked object and uses them to turn fonts into escapes
// or enriched commands, escapes into fonts or runs, and runs back into text. Creation reads the
// configuration and adjusts its tables; the calls that use the object then go through WithColor,
// which locks the body, works on it and unlocks it. They share state there: a page colour line
// changes the working style table until a reset or the next page line, and the run attribute
// passes from one line to the next. The style-text functions need no colour object and work on
// buffers held by the caller's structure.
constexpr std::uint32_t kRichTextEnriched = 2;
constexpr std::uint32_t kColorCommandsSupport = 3;  // colour support: enriched colour commands
constexpr std::uint16_t kMIMECommandTextBytes = 51;  // one command's text with its NUL
constexpr std::uint32_t kMIMECommandTextUnits = kMIMECommandTextBytes / 2;
constexpr std::uint32_t kFixedFace = 4;              // the face written as fixed-width text
constexpr std::uint32_t kPointsPerSizeStep = 2;      // one "smaller" or "bigger" per 2 points

// Reads the settings, builds the default font id and adjusts the tables
// to the plain colour.  Every text is terminated within its slot.
wpkCVSResult ReadSettings(std::uint32_t session, cvsColorSettings* s) {
  cvsConfigFont font{};
  wpkCVSResult r = cvsConfigGetColorSupport(session, &s->colorSupport);
  if (r == wpkCVSOK) r = cvsConfigGetRichTextSupport(session, &s->richTextSupport);
  if (r == wpkCVSOK) r = cvsConfigGetEOLString(session, s->eolString);
  if (r == wpkCVSOK) r = cvsConfigGetFontPlainText(session, s->plainColors);
  if (r == wpkCVSOK) r = cvsConfigGetFontRichText(session, &font);
  if (r == wpkCVSOK) r = cvsConfigGetColorAsStyle(session, s->colorAsStyle);
  if (r == wpkCVSOK) r = cvsConfigGetStyleAsColor(session, s->styleAsColor);
  if (r == wpkCVSOK) r = cvsConfigGetStyleAsText(session, s->styleTexts);
  // The first failed read stops the later ones and is returned before any table is adjusted.
  if (r != wpkCVSOK) return r;
  // The terminator is forced before the length is counted, so the count ends within the array even
  // when the configured text fills it.
  s->eolString[kEOLMaxBytes - 1] = 0;
  s->eolLength = 0;
  while (s->eolString[s->eolLength]) ++s->eolLength;
  for (auto& text : s->styleTexts) text[kStyleTextSlotBytes - 1] = 0;
  // Style and colour each take one byte of a font id, so only the low byte is kept for later
  // comparison with ids.
  s->defaultAttributes = font.style & 0xFF;
  s->defaultColor = font.color & 0xFF;
  s->defaultFontId = cvsFontMake(font.face, font.style, font.color, font.pointSize);
  // Both adjustments need the default attributes and the first plain digit, which must be set by
  // now. They pair that digit with the default style in each direction.
  cvsColorAdjustColorAsStyle(s->colorAsStyle, s->defaultAttributes, s->plainColors[0]);
  cvsColorAdjustStyleAsColor(s->styleAsColor, s->defaultAttributes, s->plainColors[0]);
  // Copied after the adjustment, so the working table starts equal to the adjusted table and not
  // to the configured one.
  std::memcpy(s->workColorAsStyle, s->colorAsStyle, sizeof s->workColorAsStyle);
  return wpkCVSOK;
}

// Serves as the object's clean-up and as the undo step of a failed ColorInit, so it tests each
// handle before releasing it. A released handle is set to 0, which keeps a second call from
// releasing it again.
wpkCVSResult ColorDeinit(void* p, void*) {
  auto* b = static_cast<cvsColorBody*>(p);
  if (b->commandObject) cvsMIMEEnd(b->commandObject);
  b->commandObject = 0;
  if (b->ucs2Session) cvsCharSetFree(b->session, b->ucs2Session);
  b->ucs2Session = 0;
  return wpkCVSOK;
}

// The data pointer is the address of the session id given to cvsColorInit. The settings are read
// first because they decide whether enriched commands are needed; FontToMIMECommands takes a
// command object of 0 as the sign that they are not.
wpkCVSResult ColorInit(void* p, void* data) {
  auto* b = static_cast<cvsColorBody*>(p);
  b->session = *static_cast<const std::uint32_t*>(data);
  wpkCVSResult r = ReadSettings(b->session, &b->settings);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_UCS2, &b->ucs2Session);
  if (r == wpkCVSOK && b->settings.richTextSupport == kRichTextEnriched)
    r = cvsMIMEBegin(b->session, &b->commandObject);
  // The object may hold the character-set session already when the command object fails, so what
  // was acquired is released here.
  if (r != wpkCVSOK) ColorDeinit(p, nullptr);
  return r;
}

// Runs `work` on the colour object's body with its block locked.
template <typename F>
wpkCVSResult WithColor(std::uint32_t hColour, F work) {
  // The unlock is a plain call after the work, so the work must come back with a result code and
  // not throw. The run converters turn a failed allocation into a code for this reason to hold.
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hColour, &p); r != wpkCVSOK) return r;
  wpkCVSResult r = work(static_cast<cvsColorBody*>(p));
  cvsObjectMemUnlock(hColour);
  return r;
}

// The style texts of a font that is not rendered as enriched text.
wpkCVSResult FontStyleTexts(const cvsColorSettings& s, std::uint32_t font, bool escapeMade, cvsColorText* texts) {
  const std::uint32_t attrs = cvsFontAttributes(font);
  // A pair number indexes two neighbouring texts: pair 3 uses entry 6 before the text and entry 7
  // after it.
  auto add = [&](std::uint32_t pair) { return cvsColorTextStrCat(s.styleTexts[2 * pair], s.styleTexts[2 * pair + 1], texts); };
  wpkCVSResult r = cvsColorTextReset(texts);
  if (r == wpkCVSOK && (attrs & kFontAttrStruck)) r = add(kStylePairStruck);
  // An escape already shows the basic style through its first digit, so the style's own texts are
  // added only when none was written. The struck, lowered and raised texts are added either way.
  if (r == wpkCVSOK && !escapeMade) r = add(attrs & kFontStyleMask);
  // Lowered wins when a font carries both attributes; the two are never added together.
  if (r == wpkCVSOK && (attrs & kFontAttrLowered)) r = add(kStylePairLowered);
  else if (r == wpkCVSOK && (attrs & kFontAttrRaised)) r = add(kStylePairRaised);
  return r;
}

// Adds an enriched command to the style texts: its text before, its
// closing in front of the after texts.
wpkCVSResult AddMIMECommand(std::uint32_t hMIME, std::uint32_t command, cvsColorText* texts) {
  char16_t open[kMIMECommandTextUnits], close[kMIMECommandTextUnits];
  wpkCVSResult r = cvsMIMECommandToString(hMIME, command, kMIMECommandTextBytes, open);
  // The close flag on the same command number gives the closing text, so the two always match.
  if (r == wpkCVSOK) r = cvsMIMECommandToString(hMIME, command | kMIMEClose, kMIMECommandTextBytes, close);
  return r == wpkCVSOK ? cvsColorTextStrCat(open, close, texts) : r;
}

// The style texts of a font in enriched output: its face, size,
// attributes and, with colour commands, its colour as enriched commands.
wpkCVSResult FontToMIMECommands(const cvsColorBody* b, std::uint32_t font, cvsColorText* texts) {
  if (b->commandObject == 0) return wpkCVSNotSupported;  // the session was not set up for enriched output
  const std::uint32_t h = b->commandObject;
  // The order of the additions below is the nesting order: fixed face outermost, then size,
  // attributes, position and colour.
  wpkCVSResult r = cvsColorTextReset(texts);
  if (r == wpkCVSOK && (font & 0xFF) == kFixedFace) r = AddMIMECommand(h, kMIMEFixed, texts);
  const std::uint32_t size = font >> 24, defaultSize = b->settings.defaultFontId >> 24;
  // Integer division drops an odd point: a default of 12 and a font of 17 differ by 5 and give two
  // "bigger" commands, while a difference of 1 gives none.
  const std::uint32_t steps = (size < defaultSize ? defaultSize - size : size - defaultSize) / kPointsPerSizeStep;
  for (std::uint32_t i = 0; i < steps && r == wpkCVSOK; ++i)
    r = AddMIMECommand(h, size < defaultSize ? kMIMESmaller : kMIMEBigger, texts);
  const std::uint32_t attrs = cvsFontAttributes(font);
  const struct {
    std::uint32_t attribute, command;
  } attributeCommands[] = {{kFontAttrBold, kMIMEBold},
                           {kFontAttrItalic, kMIMEItalic},
                           {kFontAttrUnderline, kMIMEUnderline},
                           {kFontAttrStruck, kMIMEStrike}};
  for (const auto& a : attributeCommands)
    if (r == wpkCVSOK && (attrs & a.attribute)) r = AddMIMECommand(h, a.command, texts);
  if (r == wpkCVSOK && (attrs & kFontAttrLowered)) r = AddMIMECommand(h, kMIMELowered, texts);
  else if (r == wpkCVSOK && (attrs & kFontAttrRaised)) r = AddMIMECommand(h, kMIMERaised, texts);
  const std::uint32_t colour = cvsFontColor(font);
  // A colour without a name (16 and above) gets no colour command: the text
  // is still rendered, as plain output renders it without an escape.
  if (r == wpkCVSOK && b->settings.colorSupport == kColorCommandsSupport && colour != b->settings.defaultColor &&
      colour < kMIMEColorCount) {
    // "<color><param>name</param>" before, "</color>" after.
    char16_t param[kMIMECommandTextUnits], name[kMIMECommandTextUnits], paramEnd[kMIMECommandTextUnits];
    r = AddMIMECommand(h, kMIMEColor, texts);
    if (r == wpkCVSOK) r = cvsMIMECommandToString(h, kMIMEParam, kMIMECommandTextBytes, param);
    if (r == wpkCVSOK) r = cvsMIMEFontColorToString(h, colour, kMIMECommandTextBytes, name);
    if (r == wpkCVSOK) r = cvsMIMECommandToString(h, kMIMEParam | kMIMEClose, kMIMECommandTextBytes, paramEnd);
    // The parameter parts go into the before text only, in this order, after the colour command's
    // opening. The empty after text leaves the closing side with just the colour command's end.
    for (const char16_t* part : {param, name, paramEnd})
      if (r == wpkCVSOK) r = cvsColorTextStrCat(part, u"", texts);
  }
  return r;
}

wpkCVSResult FontToCode(const cvsColorBody* b, std::uint32_t font, bool enriched, char16_t* escape,
                        cvsColorText* texts) {
  // Emptied first, so the caller gets a terminated escape in enriched output too.
  escape[0] = 0;
  // Enriched output writes no escapes; its style texts are commands.
  if (enriched) return texts ? FontToMIMECommands(b, font, texts) : wpkCVSOK;
  // The escape has to be made before the style texts, because they depend on whether it came out
  // empty.
  cvsColorFontEscape(b->settings, font, escape);
  return texts ? FontStyleTexts(b->settings, font, escape[0] != 0, texts) : wpkCVSOK;
}

// Grows a style-text buffer to hold `units` characters and the NUL.
wpkCVSResult Reserve(char16_t** buffer, std::uint32_t* capacity, std::uint32_t units) {
  // The count leaves out the NUL, hence the extra one. Even a request for 0 characters makes an
  // empty buffer get room for its terminator.
  if (units + 1 <= *capacity) return wpkCVSOK;
  // Capacity doubles from its present value: a capacity of 4 and a request for 9 characters need
  // 10 places and give 16. Repeated additions therefore seldom reallocate.
  std::uint32_t grown = *capacity ? *capacity : 1;
  while (grown < units + 1) grown *= 2;
  // The new address goes to a local first; the caller's pointer and capacity change only after
  // success.
  void* p = nullptr;
  const int status = *buffer ? cnMemRealloc(*buffer, grown * 2, &p) : cnMemAlloc(grown * 2, &p, kMemZeroInit);
  // A failed allocation must not be reported as success, so a status that maps to OK becomes out
  // of memory.
  if (status != 0) return cvsMapCMemError(status) == wpkCVSOK ? wpkCVSOutOfMemory : cvsMapCMemError(status);
  *buffer = static_cast<char16_t*>(p);
  *capacity = grown;
  return wpkCVSOK;
}

// A null text counts as empty, which lets cvsColorTextStrCat take a null for either side.
std::uint32_t Units(const char16_t* text) {
  std::uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace

// The handle is cleared before the session is checked, so a null session leaves 0 in it.
wpkCVSResult cvsColorInit(std::uint32_t hSession, std::uint32_t* hColour) {
  if (!hColour) return wpkCVSFailed;
  *hColour = 0;
  if (hSession == 0) return wpkCVSNullSession;
  return cvsObjectInit(hSession, kCVSClassColorText, sizeof(cvsColorBody), ColorInit, &hSession, hColour);
}

wpkCVSResult cvsColorDeinit(std::uint32_t hColour) {
  if (hColour == 0) return wpkCVSNullSession;
  return cvsObjectDeinit(kCVSClassColorText, hColour, ColorDeinit, nullptr);
}

// Drops the effect of an earlier page colour line. The font is the current default, including a
// colour set by cvsColorSetDefaultTextColor, not the one first configured.
wpkCVSResult cvsColorReset(std::uint32_t hColour, std::uint32_t* font) {
  if (!font) return wpkCVSFailed;
  return WithColor(hColour, [&](cvsColorBody* b) {
    *font = b->settings.defaultFontId;
    std::memcpy(b->settings.workColorAsStyle, b->settings.colorAsStyle, sizeof b->settings.workColorAsStyle);
    return wpkCVSOK;
  });
}

// Unlike cvsColorReset, this leaves the working table alone, so the last page colour line stays in
// force.
wpkCVSResult cvsColorSetFontCCDefault(std::uint32_t hColour, std::uint32_t* font) {
  if (!font) return wpkCVSFailed;
  return WithColor(hColour, [&](cvsColorBody* b) {
    *font = b->settings.defaultFontId;
    return wpkCVSOK;
  });
}

wpkCVSResult cvsColorSetDefaultTextColor(std::uint32_t hColour, std::uint32_t colour) {
  std::uint32_t internal = 0;
  // The colour is mapped before the object is locked, so a colour that cannot be mapped changes
  // nothing.
  if (wpkCVSResult r = cvsConfigColorMapToInternal(&colour, &internal); r != wpkCVSOK) return r;
  return WithColor(hColour, [&](cvsColorBody* b) {
    b->settings.defaultColor = internal & 0xFF;
    // Only the third byte of the id is replaced: 0x0C000001 with internal colour 3 becomes
    // 0x0C030001, with face, style and size kept.
    b->settings.defaultFontId = (b->settings.defaultFontId & 0xFF00FFFFu) | (internal & 0xFF) << 16;
    return wpkCVSOK;
  });
}

wpkCVSResult cvsColorFontIDToColorCode(std::uint32_t hColour, const std::uint32_t* font, bool enriched,
                                       char16_t* escape, cvsColorText* texts) {
  if (!font || !escape) return wpkCVSFailed;
  return WithColor(hColour, [&](cvsColorBody* b) { return FontToCode(b, *font, enriched, escape, texts); });
}

// Passing texts also widens the test, since a change seen only in the style texts then counts as
// new. When the change is not new, the escape is empty and the texts keep their former content.
wpkCVSResult cvsColorNewFontIDToColorCode(std::uint32_t hColour, const std::uint32_t* current,
                                          const std::uint32_t* next, bool enriched, bool* isNew, char16_t* escape,
                                          cvsColorText* texts) {
  if (!current || !next || !isNew || !escape) return wpkCVSFailed;
  return WithColor(hColour, [&](cvsColorBody* b) {
    escape[0] = 0;
    *isNew = cvsColorIsNewFont(b->settings, *current, *next, texts != nullptr);
    return *isNew ? FontToCode(b, *next, enriched, escape, texts) : wpkCVSOK;
  });
}

// The font is written only when an escape is found, so callers must look at the length first. A
// page line also changes how later escapes on this object are read.
wpkCVSResult cvsColorCodeToFontID(std::uint32_t hColour, const char16_t* text, std::uint32_t n,
                                  std::uint32_t* font, bool pageLine, std::uint32_t* length) {
  if (!font || !length || (!text && n)) return wpkCVSFailed;
  return WithColor(hColour, [&](cvsColorBody* b) {
    cvsColorCodeToFont(b->settings, text, n, pageLine, font, length);
    return wpkCVSOK;
  });
}

wpkCVSResult cvsColorEscLineToRunLen(std::uint32_t hColour, const char16_t* text, std::uint32_t n,
                                     std::u16string* line, std::string* runs) {
  return WithColor(hColour, [&](cvsColorBody* b) {
    // The run attribute is passed by address and keeps the last escape's value, so a line without
    // an escape goes on in the colour of the line before. Lines must come in order, after
    // cvsColorRunLenInit.
    return cvsColorEscLineToRuns(b->ucs2Session, text, n, &b->runAttribute, line, runs);
  });
}

wpkCVSResult cvsColorRunLenInit(std::uint32_t hColour, std::uint8_t* attribute) {
  return WithColor(hColour, [&](cvsColorBody* b) {
    const auto& plain = b->settings.plainColors;
    // Same packing as the escapes use in run data: plain digits 1 and 7 give 1 * 16 + 7 = 23.
    b->runAttribute = static_cast<std::uint8_t>((plain[0] & 7) * 16 + (plain[1] & 15));
    if (attribute) *attribute = b->runAttribute;
    return wpkCVSOK;
  });
}

wpkCVSResult cvsColorRunLenToEsc(std::uint32_t hColour, std::u16string_view text,
                                 std::span<const std::uint8_t> runs, std::u16string* result) {
  return WithColor(hColour, [&](cvsColorBody* b) {
    return cvsColorRunsToEsc(b->settings, b->ucs2Session, text, runs, result);
  });
}

// The structure is overwritten without freeing, so it must be new or already emptied by
// cvsColorTextDeinit.
wpkCVSResult cvsColorTextInit(std::uint32_t charset, cvsColorText* obj) {
  if (!obj) return wpkCVSFailed;
  *obj = cvsColorText{};
  obj->charset = charset;
  wpkCVSResult r = Reserve(&obj->before, &obj->beforeCapacity, 0);
  if (r == wpkCVSOK) r = Reserve(&obj->after, &obj->afterCapacity, 0);
  if (r != wpkCVSOK) cvsColorTextDeinit(obj);
  return r == wpkCVSOK ? cvsColorTextReset(obj) : r;
}

// Also works after a half-finished init, where only one buffer exists. Clearing the structure
// makes a repeated call free nothing.
wpkCVSResult cvsColorTextDeinit(cvsColorText* obj) {
  if (!obj) return wpkCVSFailed;
  if (obj->before) cnMemFree(obj->before);
  if (obj->after) cnMemFree(obj->after);
  *obj = cvsColorText{};
  return wpkCVSOK;
}

// The buffers and their capacities are kept for the next font; only the texts become empty.
wpkCVSResult cvsColorTextReset(cvsColorText* obj) {
  if (!obj || !obj->before || !obj->after) return wpkCVSFailed;
  obj->before[0] = obj->after[0] = 0;
  obj->beforeLength = obj->afterLength = 0;
  return wpkCVSOK;
}

// Adding "<b>" and "</b>", then "<i>" and "</i>", gives "<b><i>" before and "</i></b>" after.
wpkCVSResult cvsColorTextStrCat(const char16_t* before, const char16_t* after, cvsColorText* obj) {
  if (!obj || !obj->before || !obj->after) return wpkCVSFailed;
  const std::uint32_t nb = Units(before), na = Units(after);
  // Room is made on both sides before either text is written, so a failure leaves both texts as
  // they were.
  wpkCVSResult r = Reserve(&obj->before, &obj->beforeCapacity, obj->beforeLength + nb);
  if (r == wpkCVSOK) r = Reserve(&obj->after, &obj->afterCapacity, obj->afterLength + na);
  if (r != wpkCVSOK) return r;
  if (nb) std::memcpy(obj->before + obj->beforeLength, before, nb * 2);
  obj->beforeLength += nb;
  obj->before[obj->beforeLength] = 0;
  // The old closings move back by the new length, together with their NUL. The ranges can overlap,
  // which memmove allows and memcpy does not.
  std::memmove(obj->after + na, obj->after, (obj->afterLength + 1) * 2);
  if (na) std::memcpy(obj->after, after, na * 2);
  obj->afterLength += na;
  return wpkCVSOK;
}

// The configuration object of a session: defaults, query, set and reset
// by selector, internal getters and the code tables.
#include "cvsconfig.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "charsets.h"
#include "cvscharsets.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"
#include "cvsresobj.h"
#include "cvssession.h"
#include "cvsstr.h"

namespace {

// Holds a session's settings as a current record and a record of defaults, and lets clients query,
// set and reset them by selector number. The exported calls check the selector and size, lock the
// configuration object and pass on to QueryValue, SetValue or ResetValue. Client values use
// external codes and the application charset, while the record holds internal codes and UCS-2, so
// fonts, styles and texts are translated on the way in and out. Changes to charset, locale, work
// path or time-out also reach the charset cache, the work files or the session. The charset cache
// must exist before this object is created and outlive it.
constexpr std::uint32_t kSelectorFirst = 1;
constexpr std::uint32_t kSelectorLast = 23;
constexpr std::uint32_t kColorCodeMax = 15;
constexpr std::uint32_t kColorNone = 255;

// Resource texts of the defaults.
constexpr std::uint32_t kResEOL = 0;
constexpr std::uint32_t kResStyleBefore[] = {8, 9, 10};  // pairs 8, 9, 10
constexpr std::uint32_t kResStyleAfter = 11;
constexpr std::uint32_t kFirstResourceStylePair = 8;

// The three str handles are references taken from the charset cache and must be given back through
// cvsCharSetFree. The defaults are filled in once by ConfigInit and afterwards only read; both
// records use the internal form.
struct ConfigBody {
  std::uint32_t session;
  std::uint32_t strUCS2;
  std::uint32_t strApp;
  std::uint32_t strASCII;
  cvsConfigRecord current;
  cvsConfigRecord defaults;
};

// Sizes by selector: the least query size and the exact set size.
constexpr std::uint16_t kNotSettable = 0xFFFF;
// Marks a text whose given size is not compared; SetValue isn't told that size and goes by the
// field's own limit.
constexpr std::uint16_t kMeasured = 0;
struct SelectorSize {
  std::uint16_t query;
  std::uint16_t set;
};
// The index is the selector, so the row order matters. A new selector needs a row here, a higher
// kSelectorLast and a case in QueryValue, SetValue and ResetValue as far as it supports them.
constexpr SelectorSize aSelectorSize[kSelectorLast + 1] = {
    {0, kNotSettable},                             // 0: none
    {4, kNotSettable},                             // 1 version
    {4, kNotSettable},                             // 2 software version
    {2, kNotSettable},                             // 3 Q format charset
    {2, 2},                                        // 4 rich-text charset
    {2, 2},                                        // 5 application charset
    {0, kNotSettable},                             // 6 all
    {4, 4},                                        // 7 text length limit
    {kEOLMaxBytes, kMeasured},                     // 8 end of line
    {4, 4},                                        // 9 colour support
    {4, 4},                                        // 10 rich-text support
    {2 * kMarginCount, 2 * kMarginCount},          // 11 margins
    {8, 8},                                        // 12 plain-text font
    {sizeof(cvsConfigFont), sizeof(cvsConfigFont)},  // 13 rich-text font
    {4 * kStyleColorCount, 4 * kStyleColorCount},  // 14 style as colour
    {kStyleTextCount * kStyleTextSlotBytes, kStyleTextCount * kStyleTextSlotBytes},  // 15 style as text
    {4 * kColorStyleCount, 4 * kColorStyleCount},  // 16 colour as style
    {2, 2},                                        // 17 delete struck-out
    {2, 2},                                        // 18 include data type
    {4, 4},                                        // 19 lock time-out
    {kWorkPathMaxBytes, kMeasured},                // 20 work path
    {kLocaleCodeBytes, kMeasured},                 // 21 country
    {kLocaleCodeBytes, kMeasured},                 // 22 language
    {4, 4},                                        // 23 plain-text support
};
static_assert(sizeof(cvsConfigFont) == 16);

struct CodePair {
  std::uint32_t external;
  std::uint32_t internal;
};
// Face codes differ between client and record: external 3 is stored as 4, and external 4 is
// refused because it has no row.
constexpr CodePair aFontFaceMap[] = {{1, 0}, {2, 1}, {3, 4}};
// Both columns are equal, so this table serves as a list of permitted codes: 8 and 16 pass, 9 to
// 15 do not.
constexpr CodePair aStyleMap[] = {{0, 0}, {1, 1}, {2, 2},   {3, 3},   {4, 4},    {5, 5},
                                  {6, 6}, {7, 7}, {8, 8}, {16, 16}, {32, 32}, {255, 255}};
// Each of 0 to 15 occurs once in both columns, so the mapping can be reversed without loss. 255 is
// absent, so a rich-text font can't have the "none" colour that ColorCodeValid admits elsewhere.
constexpr CodePair aColorMap[] = {{0, 0},  {1, 10}, {2, 9},  {3, 13},  {4, 8},   {5, 11}, {6, 12}, {7, 15},
                                  {8, 14}, {9, 4},  {10, 3}, {11, 7}, {12, 2}, {13, 5}, {14, 6}, {15, 1}};

// Searches the table in either direction. In aColorMap, external 3 gives internal 13, and internal
// 13 gives 3 again. A null pointer or an unlisted code returns wpkCVSOutOfRange and leaves *out
// untouched.
template <std::size_t N>
wpkCVSResult MapCode(const CodePair (&table)[N], bool toInternal, const std::uint32_t* in, std::uint32_t* out) {
  if (!in || !out) return wpkCVSOutOfRange;
  for (const CodePair& p : table) {
    if ((toInternal ? p.external : p.internal) == *in) {
      *out = toInternal ? p.internal : p.external;
      return wpkCVSOK;
    }
  }
  return wpkCVSOutOfRange;
}

bool ColorCodeValid(std::uint32_t c) { return c <= kColorCodeMax || c == kColorNone; }

// Copies a UCS-2 text into a field of `units`, cut to fit.
void CopyUnits(char16_t* to, std::size_t units, const char16_t* from) {
  std::size_t n = 0;
  // Leaves room for the terminator: with 4 units, "abcd" becomes "abc". A null source gives an
  // empty text; units must be at least 1.
  for (; from && from[n] && n + 1 < units; ++n) to[n] = from[n];
  to[n] = 0;
}

wpkCVSResult ResourceText(std::uint32_t session, std::uint32_t id, char16_t* to, std::size_t units) {
  const char16_t* text = nullptr;
  wpkCVSResult r = cvsResourceStrGet(session, id, &text);
  if (r == wpkCVSOK) CopyUnits(to, units, text);
  return r;
}

wpkCVSResult BuildDefaults(std::uint32_t session, cvsConfigRecord* d) {
  // Fields not assigned below keep the value 0, such as the text length limit, the support levels
  // and the two switches. Style texts outside pairs 8 to 10 stay empty.
  std::memset(d, 0, sizeof *d);
  d->version = kCVSConfigVersion;
  d->softwareVersion = kCVSSoftwareVersion;
  d->charSetRichText = CSID_KMBCS;
  d->charSetApp = CSID_ASCII;
  // These satisfy the order that SetValue demands of the first four margins: 2 and 2 are not above
  // 75, and 75 is not above 80.
  const std::uint16_t margins[kMarginCount] = {2, 2, 75, 80, 1440, 1440};
  std::memcpy(d->margins, margins, sizeof margins);
  d->fontPlainText[0] = 7;
  d->fontPlainText[1] = 0;
  // The values are in internal form, since they skip the mapping that SetValue applies. The last
  // one is the point size.
  d->fontRichText = cvsConfigFont{4, 0, 0, 10};
  const std::uint32_t styleAsColor[kStyleColorCount] = {7, 1, 2, 3, 4, 5, 6, 0};
  std::memcpy(d->styleAsColor, styleAsColor, sizeof styleAsColor);
  // The listed style colours swap 0 and 7 and leave 1 to 6 alone, so the table is its own inverse
  // and can be reused for the opposite direction. Colours beyond it get 255, a code that aStyleMap
  // accepts when the setting is queried.
  for (std::uint32_t i = 0; i < kColorStyleCount; ++i) d->colorAsStyle[i] = i < kStyleColorCount ? styleAsColor[i] : 255;
  d->memRWTimeout = kCVSWaitForever;
  std::memcpy(d->country, "US", kLocaleCodeBytes);
  std::memcpy(d->language, "**", kLocaleCodeBytes);
  wpkCVSResult r = ResourceText(session, kResEOL, d->eolString, kEOLMaxBytes);
  for (std::uint32_t i = 0; r == wpkCVSOK && i < std::size(kResStyleBefore); ++i) {
    // Pair p occupies slots 2p and 2p + 1, the text before and the text after. Pair 8 fills slots
    // 16 and 17, pair 10 slots 20 and 21; the text after is the same for the three pairs.
    std::uint32_t pair = kFirstResourceStylePair + i;
    r = ResourceText(session, kResStyleBefore[i], d->styleAsText[2 * pair], kStyleTextSlotBytes);
    if (r == wpkCVSOK) r = ResourceText(session, kResStyleAfter, d->styleAsText[2 * pair + 1], kStyleTextSlotBytes);
  }
  return r;
}

// Gives back the sessions that are set, last first.
void GiveBack(std::uint32_t session, std::initializer_list<std::uint32_t*> held) {
  // Takes the addresses so that the handles can be cleared, which keeps a session from being given
  // back twice. Handles that are 0 are skipped.
  for (auto it = std::rbegin(held); it != std::rend(held); ++it) {
    if (**it) cvsCharSetFree(session, **it);
    **it = 0;
  }
}

wpkCVSResult ConfigInit(void* p, void* data) {
  auto* body = static_cast<ConfigBody*>(p);
  body->session = *static_cast<std::uint32_t*>(data);
  wpkCVSResult r = cvsCharSetGet(body->session, CSID_UCS2, &body->strUCS2);
  if (r == wpkCVSOK) r = cvsCharSetGet(body->session, CSID_ASCII, &body->strASCII);
  // Same charset and locale as strASCII, so the cache hands out the same session with a second
  // reference. The two are therefore given back separately.
  if (r == wpkCVSOK) r = cvsCharSetGet(body->session, CSID_ASCII, &body->strApp);
  if (r == wpkCVSOK) r = BuildDefaults(body->session, &body->defaults);
  if (r == wpkCVSOK) body->current = body->defaults;
  // A failure at the first get leaves the later handles unwritten, so this cleanup depends on the
  // body starting out zeroed.
  if (r != wpkCVSOK) GiveBack(body->session, {&body->strUCS2, &body->strASCII, &body->strApp});
  return r;
}

wpkCVSResult ConfigDeinit(void* p, void*) {
  auto* body = static_cast<ConfigBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  // Goes on after an error so that the remaining references are still given back; the first error
  // is returned.
  for (std::uint32_t* s : {&body->strApp, &body->strASCII, &body->strUCS2}) {
    if (*s) {
      wpkCVSResult f = cvsCharSetFree(body->session, *s);
      if (r == wpkCVSOK) r = f;
    }
    *s = 0;
  }
  return r;
}

wpkCVSResult ConfigLock(std::uint32_t session, std::uint16_t mode, std::uint32_t* h, ConfigBody** body) {
  void* p = nullptr;
  wpkCVSResult r = cvsSessionObjectLock(session, kCVSClassConfig, mode, h, &p);
  *body = static_cast<ConfigBody*>(p);
  return r;
}

wpkCVSResult ConfigUnlock(std::uint32_t h, ConfigBody* body) { return cvsObjectUnlock(h, body); }

// Runs `read` on the current record under the read lock.
template <typename F>
wpkCVSResult ReadConfig(std::uint32_t session, void* out, F read) {
  // Internal getters report a null target as wpkCVSFailed, whereas the exported calls use
  // wpkCVSNullPointer.
  if (!out) return wpkCVSFailed;
  std::uint32_t h = 0;
  ConfigBody* body = nullptr;
  wpkCVSResult r = ConfigLock(session, kCVSLockRead, &h, &body);
  if (r != wpkCVSOK) return r;
  // The record may be used only while the lock is held, so the callback has to copy what it needs.
  read(body->current);
  return ConfigUnlock(h, body);
}

// UCS-2 text of the record into the application charset.
wpkCVSResult TextOut(const ConfigBody* b, const char16_t* text, std::uint32_t units, void* out, std::uint32_t size) {
  // The record's length is in UCS-2 units of two bytes, the client's size in bytes. An
  // out-of-memory result from the translation is passed on as a size error.
  wpkCVSResult r = cvsStrXlateText(b->strApp, b->strUCS2, text, units * 2, out, size);
  return r == wpkCVSOutOfMemory ? wpkCVSBadSize : r;
}

// Application-charset text of at most `maxBytes` (with terminator) into UCS-2.
wpkCVSResult TextIn(const ConfigBody* b, const void* text, std::uint32_t maxBytes, char16_t* out, std::uint32_t units) {
  wpkCVSResult r = cvsStrXlateText(b->strUCS2, b->strApp, text, maxBytes, out, units * 2);
  return r == wpkCVSOutOfMemory ? wpkCVSBadSize : r;
}

// Exchanges the application string session for one of `charset` under the
// current locale and tells the work files.
wpkCVSResult ExchangeAppCharSet(ConfigBody* b, std::uint16_t charset) {
  std::uint32_t fresh = 0;
  // The new session is taken before the old one is returned, so a failure leaves strApp usable. If
  // the charset is unchanged, the cache hands out the same session again, and its count goes from
  // 1 to 2 and back to 1.
  wpkCVSResult r = cvsCharSetGet(b->session, charset, &fresh);
  if (r != wpkCVSOK) return r;
  // The work files are told before strApp changes; if they refuse, the new reference is returned
  // and nothing in the body has changed. The caller stores the charset number in the record.
  r = cvsFilesUpdateCharSetApp(b->session, charset);
  if (r != wpkCVSOK) {
    cvsCharSetFree(b->session, fresh);
    return r;
  }
  cvsCharSetFree(b->session, b->strApp);
  b->strApp = fresh;
  return wpkCVSOK;
}

// The locale of the record into the charset cache, and new application
// and UCS-2 string sessions under it.
wpkCVSResult UpdateCountryLanguageAndCharSets(ConfigBody* b) {
  // This must come first: cvsCharSetGet opens and looks up sessions under the cache's locale, so
  // getting them earlier would return sessions of the old one. The caller has already put the new
  // codes into b->current.
  wpkCVSResult r = cvsCharSetCountryLanguage(b->session, b->current.country, b->current.language);
  if (r != wpkCVSOK) return r;
  std::uint32_t app = 0, ucs2 = 0;
  r = cvsCharSetGet(b->session, b->current.charSetApp, &app);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_UCS2, &ucs2);
  if (r == wpkCVSOK) r = cvsFilesUpdateCharSetApp(b->session, b->current.charSetApp);
  // The new handles are kept in locals until everything has succeeded, so the body's own handles
  // are still valid on this path. GiveBack skips one that was not obtained.
  if (r != wpkCVSOK) {
    GiveBack(b->session, {&app, &ucs2});
    return r;
  }
  GiveBack(b->session, {&b->strApp, &b->strUCS2});
  b->strApp = app;
  b->strUCS2 = ucs2;
  return wpkCVSOK;
}

// A charset is available when the string services have tables for it.
wpkCVSResult CheckAvailable(const ConfigBody* b, std::uint16_t charset) {
  return cvsCharSetSupportCheck(b->session, charset);
}

wpkCVSResult SetLocaleCode(ConfigBody* b, const void* value, char* field) {
  // The terminator must lie within the field size, which bounds the strcpy below.
  if (!std::memchr(value, 0, kLocaleCodeBytes)) return wpkCVSBadSize;
  char saved[kLocaleCodeBytes];
  std::memcpy(saved, field, kLocaleCodeBytes);
  // Clears the rest of the field, because a query copies out the full kLocaleCodeBytes and not
  // just the text.
  std::memset(field, 0, kLocaleCodeBytes);
  std::strcpy(field, static_cast<const char*>(value));
  // The update reads the code from the record, so the field is written before the call and put
  // back if it fails.
  wpkCVSResult r = UpdateCountryLanguageAndCharSets(b);
  if (r != wpkCVSOK) std::memcpy(field, saved, kLocaleCodeBytes);
  return r;
}

// Reads through memcpy because the client's buffer need not be aligned for T. The index counts in
// elements: for a 32-bit T, index 3 reads bytes 12 to 15.
template <typename T>
T ValueAt(const void* value, std::size_t index = 0) {
  T v;
  std::memcpy(&v, static_cast<const char*>(value) + index * sizeof(T), sizeof v);
  return v;
}

// Expects the write lock and a selector and size already checked by wpCVSSetConfig. The cases
// check or translate the complete value before they store it, so a refused value leaves the
// setting as it was.
wpkCVSResult SetValue(ConfigBody* b, std::uint32_t selector, const void* value) {
  cvsConfigRecord& c = b->current;
  switch (selector) {
    case wpkCVSSELCharSetRichText: {
      auto cs = ValueAt<std::uint16_t>(value);
      // Availability is tested first, so a charset without tables returns that error even if it
      // would be refused below anyway. Of the available ones only CSID_KMBCS is stored.
      wpkCVSResult r = CheckAvailable(b, cs);
      if (r != wpkCVSOK) return r;
      if (cs == CSID_UCS2) return wpkCVSNotSupported;
      if (cs != CSID_KMBCS) return wpkCVSOutOfRange;
      c.charSetRichText = cs;
      return wpkCVSOK;
    }
    case wpkCVSSELCharSetApp: {
      auto cs = ValueAt<std::uint16_t>(value);
      wpkCVSResult r = CheckAvailable(b, cs);
      if (r == wpkCVSOK) r = ExchangeAppCharSet(b, cs);
      if (r == wpkCVSOK) c.charSetApp = cs;
      return r;
    }
    case wpkCVSSELTextLenMax: c.textLenMax = ValueAt<std::uint32_t>(value); return wpkCVSOK;
    case wpkCVSSELEOLString: {
      char16_t eol[kEOLMaxBytes];
      // Translated into a local buffer, so that a failed translation doesn't damage the current
      // end-of-line text.
      wpkCVSResult r = TextIn(b, value, kEOLMaxBytes, eol, kEOLMaxBytes);
      if (r == wpkCVSOK) std::memcpy(c.eolString, eol, sizeof eol);
      return r;
    }
    case wpkCVSSELColorSupport:
    case wpkCVSSELRichTextSupport:
    case wpkCVSSELPlainTextSupport: {
      auto v = ValueAt<std::uint32_t>(value);
      // The highest level accepted is 3 for colour, 2 for rich text and 1 for plain text.
      std::uint32_t max = selector == wpkCVSSELColorSupport ? 3 : selector == wpkCVSSELRichTextSupport ? 2 : 1;
      if (v > max) return wpkCVSOutOfRange;
      (selector == wpkCVSSELColorSupport ? c.colorSupport
       : selector == wpkCVSSELRichTextSupport ? c.richTextSupport : c.plainTextSupport) = v;
      return wpkCVSOK;
    }
    case wpkCVSSELPghDefMargins: {
      std::uint16_t m[kMarginCount];
      std::memcpy(m, value, sizeof m);
      // The first two margins may not exceed the third, nor the third the fourth: 2, 2, 75, 80
      // passes, 2, 2, 90, 80 fails. The values after these four are stored unchecked.
      if (m[0] > m[2] || m[1] > m[2] || m[2] > m[3]) return wpkCVSOutOfRange;
      std::memcpy(c.margins, m, sizeof m);
      return wpkCVSOK;
    }
    // Both are arrays of colour codes, 0 to 15 or 255, and are stored as given, without the colour
    // mapping of the rich-text font. The loop checks the whole array before the copy, so one bad
    // code such as 16 rejects it all.
    case wpkCVSSELFontPlainText:
    case wpkCVSSELStyleAsColor: {
      std::uint32_t n = selector == wpkCVSSELFontPlainText ? 2 : kStyleColorCount;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!ColorCodeValid(ValueAt<std::uint32_t>(value, i))) return wpkCVSOutOfRange;
      std::memcpy(selector == wpkCVSSELFontPlainText ? c.fontPlainText : c.styleAsColor, value, n * 4);
      return wpkCVSOK;
    }
    case wpkCVSSELFontRichText: {
      auto in = ValueAt<cvsConfigFont>(value);
      cvsConfigFont f{0, 0, 0, in.pointSize};
      // The map functions return nonzero for an unlisted code, and the first one ends the test.
      // Face, style and colour must all map before the record is changed; the point size is taken
      // unchecked.
      if (cvsConfigFontFaceMapToInternal(&in.face, &f.face) || cvsConfigStyleMapToInternal(&in.style, &f.style) ||
          cvsConfigColorMapToInternal(&in.color, &f.color))
        return wpkCVSOutOfRange;
      c.fontRichText = f;
      return wpkCVSOK;
    }
    case wpkCVSSELStyleAsText: {
      // The record keeps as many UCS-2 units per slot as the client has bytes, hence the factor 2.
      // The single memcpy below depends on both arrays having the same layout.
      static_assert(sizeof c.styleAsText == kStyleTextCount * kStyleTextSlotBytes * 2);
      auto texts = new (std::nothrow) char16_t[kStyleTextCount][kStyleTextSlotBytes];
      if (!texts) return wpkCVSOutOfMemory;
      wpkCVSResult r = wpkCVSOK;
      // Client texts lie in slots of fixed width, text i starting at byte i * kStyleTextSlotBytes.
      // The loop stops at the first text that fails, and the record then keeps its old set.
      for (std::uint32_t i = 0; r == wpkCVSOK && i < kStyleTextCount; ++i)
        r = TextIn(b, static_cast<const char*>(value) + i * kStyleTextSlotBytes, kStyleTextSlotBytes, texts[i],
                   kStyleTextSlotBytes);
      if (r == wpkCVSOK) std::memcpy(c.styleAsText, texts, sizeof c.styleAsText);
      delete[] texts;
      return r;
    }
    case wpkCVSSELColorAsStyle: {
      std::uint32_t codes[kColorStyleCount];
      for (std::uint32_t i = 0; i < kColorStyleCount; ++i) {
        auto v = ValueAt<std::uint32_t>(value, i);
        // Codes are collected in a local array, so an unlisted style late in the list doesn't
        // leave the record half changed.
        if (cvsConfigStyleMapToInternal(&v, &codes[i])) return wpkCVSOutOfRange;
      }
      std::memcpy(c.colorAsStyle, codes, sizeof codes);
      return wpkCVSOK;
    }
    case wpkCVSSELDelStrikeOut:
    case wpkCVSSELIncludeDataType: {
      auto v = ValueAt<std::uint16_t>(value);
      if (v > 1) return wpkCVSOutOfRange;
      (selector == wpkCVSSELDelStrikeOut ? c.delStrikeOut : c.includeDataType) = v;
      return wpkCVSOK;
    }
    case wpkCVSSELMemRWTimeout: {
      auto ms = ValueAt<std::uint32_t>(value);
      // The session takes the new time-out first; the record follows only if it was accepted, so
      // the two agree.
      wpkCVSResult r = cvsSessionSetMemRWTimeout(b->session, ms);
      if (r == wpkCVSOK) c.memRWTimeout = ms;
      return r;
    }
    case wpkCVSSELWorkPath: {
      auto path = new (std::nothrow) char16_t[kWorkPathMaxBytes];
      if (!path) return wpkCVSOutOfMemory;
      wpkCVSResult r = TextIn(b, value, kWorkPathMaxBytes, path, kWorkPathMaxBytes);
      // The work files have to accept the path before it is recorded; the buffer is freed on
      // either outcome.
      if (r == wpkCVSOK) r = cvsFilesBuildFullWorkPath(b->session, path);
      if (r == wpkCVSOK) std::memcpy(c.workPath, path, sizeof c.workPath);
      delete[] path;
      return r;
    }
    case wpkCVSSELCountry: return SetLocaleCode(b, value, c.country);
    case wpkCVSSELLanguage: return SetLocaleCode(b, value, c.language);
    default: return wpkCVSBadSelector;
  }
}

// Expects a held lock and a size of at least the selector's minimum. Fixed-size values are copied
// at their own length, so the rest of a larger buffer is untouched; text selectors pass the real
// size on to the translation.
wpkCVSResult QueryValue(const ConfigBody* b, std::uint32_t selector, std::uint16_t size, void* out) {
  const cvsConfigRecord& c = b->current;
  auto put = [out](const void* from, std::size_t n) {
    std::memcpy(out, from, n);
    return wpkCVSOK;
  };
  switch (selector) {
    case wpkCVSSELVersion: return put(&c.version, 4);
    case wpkCVSSELSoftwareVersion: return put(&c.softwareVersion, 4);
    case wpkCVSSELCharSetQFormat: return put(&kCVSCharSetQFormat, 2);
    case wpkCVSSELCharSetRichText: return put(&c.charSetRichText, 2);
    case wpkCVSSELCharSetApp: return put(&c.charSetApp, 2);
    case wpkCVSSELTextLenMax: return put(&c.textLenMax, 4);
    case wpkCVSSELEOLString: return TextOut(b, c.eolString, kEOLMaxBytes, out, size);
    case wpkCVSSELColorSupport: return put(&c.colorSupport, 4);
    case wpkCVSSELRichTextSupport: return put(&c.richTextSupport, 4);
    case wpkCVSSELPghDefMargins: return put(c.margins, sizeof c.margins);
    case wpkCVSSELFontPlainText: return put(c.fontPlainText, sizeof c.fontPlainText);
    case wpkCVSSELFontRichText: {
      // The record holds internal codes, so they are mapped back to what the client would set: a
      // stored face of 4 is returned as 3.
      cvsConfigFont f{0, 0, 0, c.fontRichText.pointSize};
      if (cvsConfigFontFaceMapToExternal(&c.fontRichText.face, &f.face) ||
          cvsConfigStyleMapToExternal(&c.fontRichText.style, &f.style) ||
          cvsConfigColorMapToExternal(&c.fontRichText.color, &f.color))
        return wpkCVSOutOfRange;
      return put(&f, sizeof f);
    }
    case wpkCVSSELStyleAsColor: return put(c.styleAsColor, sizeof c.styleAsColor);
    case wpkCVSSELStyleAsText: {
      // The slots are cleared first so that no old buffer contents remain behind the shorter
      // texts. If a translation fails, the slots before it have already been filled.
      std::memset(out, 0, kStyleTextCount * kStyleTextSlotBytes);
      wpkCVSResult r = wpkCVSOK;
      for (std::uint32_t i = 0; r == wpkCVSOK && i < kStyleTextCount; ++i)
        r = TextOut(b, c.styleAsText[i], kStyleTextSlotBytes, static_cast<char*>(out) + i * kStyleTextSlotBytes,
                    kStyleTextSlotBytes);
      return r;
    }
    case wpkCVSSELColorAsStyle: {
      std::uint32_t codes[kColorStyleCount];
      // The full list is mapped before it is copied out, so the client's buffer stays unchanged if
      // a code has no external form.
      for (std::uint32_t i = 0; i < kColorStyleCount; ++i)
        if (cvsConfigStyleMapToExternal(&c.colorAsStyle[i], &codes[i])) return wpkCVSOutOfRange;
      return put(codes, sizeof codes);
    }
    case wpkCVSSELDelStrikeOut: return put(&c.delStrikeOut, 2);
    case wpkCVSSELIncludeDataType: return put(&c.includeDataType, 2);
    case wpkCVSSELMemRWTimeout: return put(&c.memRWTimeout, 4);
    case wpkCVSSELWorkPath: return TextOut(b, c.workPath, kWorkPathMaxBytes, out, size);
    case wpkCVSSELCountry: return put(c.country, kLocaleCodeBytes);
    case wpkCVSSELLanguage: return put(c.language, kLocaleCodeBytes);
    case wpkCVSSELPlainTextSupport: return put(&c.plainTextSupport, 4);
    default: return wpkCVSBadSelector;
  }
}

// Restores one field from the defaults, with what its change entails.
wpkCVSResult ResetValue(ConfigBody* b, std::uint32_t selector) {
  cvsConfigRecord& c = b->current;
  const cvsConfigRecord& d = b->defaults;
  switch (selector) {
    case wpkCVSSELAll: {
      // The work files' path and the session's lock time-out keep their
      // values: callers set selectors 20 and 19 again.
      cvsConfigRecord saved = c;
      // The defaults go in before the update because it reads locale and application charset from
      // the current record. The saved copy brings the record back if the update fails.
      c = d;
      wpkCVSResult r = UpdateCountryLanguageAndCharSets(b);
      if (r != wpkCVSOK) c = saved;
      return r;
    }
    case wpkCVSSELCharSetRichText: c.charSetRichText = d.charSetRichText; return wpkCVSOK;
    case wpkCVSSELCharSetApp: {
      // Takes the default charset as an argument, so the record's number can wait until the
      // exchange has succeeded.
      wpkCVSResult r = ExchangeAppCharSet(b, d.charSetApp);
      if (r == wpkCVSOK) c.charSetApp = d.charSetApp;
      return r;
    }
    case wpkCVSSELTextLenMax: c.textLenMax = d.textLenMax; return wpkCVSOK;
    case wpkCVSSELEOLString: std::memcpy(c.eolString, d.eolString, sizeof c.eolString); return wpkCVSOK;
    case wpkCVSSELColorSupport: c.colorSupport = d.colorSupport; return wpkCVSOK;
    case wpkCVSSELRichTextSupport: c.richTextSupport = d.richTextSupport; return wpkCVSOK;
    case wpkCVSSELPghDefMargins: std::memcpy(c.margins, d.margins, sizeof c.margins); return wpkCVSOK;
    case wpkCVSSELFontPlainText: std::memcpy(c.fontPlainText, d.fontPlainText, sizeof c.fontPlainText); return wpkCVSOK;
    case wpkCVSSELFontRichText: c.fontRichText = d.fontRichText; return wpkCVSOK;
    case wpkCVSSELStyleAsColor: std::memcpy(c.styleAsColor, d.styleAsColor, sizeof c.styleAsColor); return wpkCVSOK;
    case wpkCVSSELStyleAsText: std::memcpy(c.styleAsText, d.styleAsText, sizeof c.styleAsText); return wpkCVSOK;
    case wpkCVSSELColorAsStyle: std::memcpy(c.colorAsStyle, d.colorAsStyle, sizeof c.colorAsStyle); return wpkCVSOK;
    case wpkCVSSELDelStrikeOut: c.delStrikeOut = d.delStrikeOut; return wpkCVSOK;
    case wpkCVSSELIncludeDataType: c.includeDataType = d.includeDataType; return wpkCVSOK;
    case wpkCVSSELMemRWTimeout: c.memRWTimeout = d.memRWTimeout; return wpkCVSOK;  // the session's wait stays
    case wpkCVSSELWorkPath: {
      // As when setting a path, the work files are switched first and the record follows on
      // success.
      wpkCVSResult r = cvsFilesBuildFullWorkPath(b->session, d.workPath);
      if (r == wpkCVSOK) std::memcpy(c.workPath, d.workPath, sizeof c.workPath);
      return r;
    }
    case wpkCVSSELCountry:
    case wpkCVSSELLanguage: {
      // Just one of the two codes is replaced; the update then works with the new code and the
      // unchanged other one.
      cvsConfigRecord saved = c;
      std::memcpy(selector == wpkCVSSELCountry ? c.country : c.language,
                  selector == wpkCVSSELCountry ? d.country : d.language, kLocaleCodeBytes);
      wpkCVSResult r = UpdateCountryLanguageAndCharSets(b);
      if (r != wpkCVSOK) c = saved;
      return r;
    }
    case wpkCVSSELPlainTextSupport: c.plainTextSupport = d.plainTextSupport; return wpkCVSOK;
    default: return wpkCVSBadSelector;
  }
}

bool SelectorKnown(std::uint32_t selector) { return selector >= kSelectorFirst && selector <= kSelectorLast; }

}  // namespace

extern "C" {

// Selector and size are examined after the lock is taken, so an error from locking the session's
// object is reported before a bad selector.
wpkCVSResult wpCVSQueryConfig(std::uint32_t hSession, std::uint32_t selector, std::uint16_t size, void* buffer) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!buffer) return wpkCVSNullPointer;
  std::uint32_t h = 0;
  ConfigBody* body = nullptr;
  wpkCVSResult r = ConfigLock(hSession, kCVSLockRead, &h, &body);
  if (r != wpkCVSOK) return r;
  // The range test comes first and keeps the table index within 0 to 23. The "all" selector has no
  // value to return and is refused here.
  if (!SelectorKnown(selector) || selector == wpkCVSSELAll)
    r = wpkCVSBadSelector;
  else if (size < aSelectorSize[selector].query)
    r = wpkCVSBadSize;
  else
    r = QueryValue(body, selector, size, buffer);
  wpkCVSResult u = ConfigUnlock(h, body);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult wpCVSSetConfig(std::uint32_t hSession, std::uint32_t selector, std::uint16_t size, const void* value) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!value) return wpkCVSNullPointer;
  std::uint32_t h = 0;
  ConfigBody* body = nullptr;
  wpkCVSResult r = ConfigLock(hSession, kCVSLockWrite, &h, &body);
  if (r != wpkCVSOK) return r;
  // Read-only selectors and the "all" selector carry kNotSettable in the table and are refused as
  // bad selectors. Fixed-size values need the exact size, unlike a query, where a larger buffer is
  // accepted.
  if (!SelectorKnown(selector) || aSelectorSize[selector].set == kNotSettable)
    r = wpkCVSBadSelector;
  else if (aSelectorSize[selector].set != kMeasured && size != aSelectorSize[selector].set)
    r = wpkCVSBadSize;
  else
    r = SetValue(body, selector, value);
  // The lock is released on failure too. An error from the setting itself takes precedence over
  // one from the unlock.
  wpkCVSResult u = ConfigUnlock(h, body);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult wpCVSSetDefaultConfig(std::uint32_t hSession, std::uint32_t selector) {
  if (hSession == 0) return wpkCVSNullSession;
  // The three fixed values return wpkCVSReadOnly here, while wpCVSSetConfig answers
  // wpkCVSBadSelector for them. This is decided without a lock. The "all" selector is valid in
  // this call and resets the whole record.
  if (selector == wpkCVSSELVersion || selector == wpkCVSSELSoftwareVersion || selector == wpkCVSSELCharSetQFormat)
    return wpkCVSReadOnly;
  if (!SelectorKnown(selector)) return wpkCVSBadSelector;
  std::uint32_t h = 0;
  ConfigBody* body = nullptr;
  wpkCVSResult r = ConfigLock(hSession, kCVSLockWrite, &h, &body);
  if (r != wpkCVSOK) return r;
  r = ResetValue(body, selector);
  wpkCVSResult u = ConfigUnlock(h, body);
  return r == wpkCVSOK ? u : r;
}

}  // extern "C"

wpkCVSResult cvsConfigInit(std::uint32_t hSession, std::uint32_t* hConfig) {
  // The session handle goes in as the init data; ConfigInit copies it into the body, where later
  // calls to the cache and the work files find it.
  return cvsObjectInit(hSession, kCVSClassConfig, sizeof(ConfigBody), ConfigInit, &hSession, hConfig);
}

wpkCVSResult cvsConfigDeinit(std::uint32_t hConfig) {
  return cvsObjectDeinit(kCVSClassConfig, hConfig, ConfigDeinit, nullptr);
}

// The getters copy the field in its internal form, without the mapping or charset translation of
// wpCVSQueryConfig. For array fields sizeof covers the whole array although the parameter is an
// element pointer, so the caller must provide room for all elements: cvsConfigGetPghDefMargins
// writes every margin.
#define CVS_CONFIG_GETTER(name, type, field) \
  wpkCVSResult name(std::uint32_t s, type* v) { \
    return ReadConfig(s, v, [v](const cvsConfigRecord& c) { std::memcpy(v, &c.field, sizeof c.field); }); \
  }
CVS_CONFIG_GETTER(cvsConfigGetVersion, std::uint32_t, version)
CVS_CONFIG_GETTER(cvsConfigGetSoftwareVersion, std::uint32_t, softwareVersion)
CVS_CONFIG_GETTER(cvsConfigGetCharSetRichText, std::uint16_t, charSetRichText)
CVS_CONFIG_GETTER(cvsConfigGetCharSetApp, std::uint16_t, charSetApp)
CVS_CONFIG_GETTER(cvsConfigGetTextLenMax, std::uint32_t, textLenMax)
CVS_CONFIG_GETTER(cvsConfigGetEOLString, char16_t, eolString)
CVS_CONFIG_GETTER(cvsConfigGetColorSupport, std::uint32_t, colorSupport)
CVS_CONFIG_GETTER(cvsConfigGetRichTextSupport, std::uint32_t, richTextSupport)
CVS_CONFIG_GETTER(cvsConfigGetPghDefMargins, std::uint16_t, margins)
CVS_CONFIG_GETTER(cvsConfigGetFontPlainText, std::uint32_t, fontPlainText)
CVS_CONFIG_GETTER(cvsConfigGetFontRichText, cvsConfigFont, fontRichText)
CVS_CONFIG_GETTER(cvsConfigGetStyleAsColor, std::uint32_t, styleAsColor)
CVS_CONFIG_GETTER(cvsConfigGetColorAsStyle, std::uint32_t, colorAsStyle)
CVS_CONFIG_GETTER(cvsConfigGetDelStrikeOut, std::uint16_t, delStrikeOut)
CVS_CONFIG_GETTER(cvsConfigGetIncludeDataType, std::uint16_t, includeDataType)
CVS_CONFIG_GETTER(cvsConfigGetMemRWTimeout, std::uint32_t, memRWTimeout)
CVS_CONFIG_GETTER(cvsConfigGetPlainTextSupport, std::uint32_t, plainTextSupport)
CVS_CONFIG_GETTER(cvsConfigGetCountry, char, country)
CVS_CONFIG_GETTER(cvsConfigGetLanguage, char, language)
CVS_CONFIG_GETTER(cvsConfigGetWorkPath, char16_t, workPath)
#undef CVS_CONFIG_GETTER

wpkCVSResult cvsConfigGetStyleAsText(std::uint32_t s, char16_t v[kStyleTextCount][kStyleTextSlotBytes]) {
  // Copies all slots as UCS-2, twice the bytes that a client query of the same setting returns. It
  // stands apart from the macro because of its two-dimensional parameter.
  return ReadConfig(s, v, [v](const cvsConfigRecord& c) { std::memcpy(v, c.styleAsText, sizeof c.styleAsText); });
}

// The six map functions fix the table and the direction for MapCode, so they share its result
// codes and its handling of null pointers.
wpkCVSResult cvsConfigFontFaceMapToInternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aFontFaceMap, true, in, out);
}
wpkCVSResult cvsConfigFontFaceMapToExternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aFontFaceMap, false, in, out);
}
wpkCVSResult cvsConfigStyleMapToInternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aStyleMap, true, in, out);
}
wpkCVSResult cvsConfigStyleMapToExternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aStyleMap, false, in, out);
}
wpkCVSResult cvsConfigColorMapToInternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aColorMap, true, in, out);
}
wpkCVSResult cvsConfigColorMapToExternal(const std::uint32_t* in, std::uint32_t* out) {
  return MapCode(aColorMap, false, in, out);
}

// Plain text to rich text: the exported entry, the charset conversion and
// colour runs, the block loop, paragraphs from the described lines, and
// the records written for them.
#include "cvstext2rt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cdget.h"
#include "cdput.h"
#include "cmem.h"
#include "csdefs.h"
#include "cvscharsets.h"
#include "cvscolor.h"
#include "cvsconfig.h"
#include "cvsconvert.h"
#include "cvsmime2rt.h"
#include "cvsobject.h"
#include "cvspabids.h"
#include "cvsstr.h"
#include "cvstextlines.h"
#include "rtrecords.h"

namespace {

constexpr std::uint32_t kBlockChars = kTextBlockBytes / sizeof(char16_t);
constexpr std::uint32_t kWorkFileRichText = 2;
constexpr std::uint32_t kColourEscapes = 1, kColourRuns = 2;
constexpr std::uint32_t kColourCodeMax = 15;
constexpr std::uint16_t kJustifyLeft = 0, kJustifyNoWrap = 4;
constexpr std::int64_t kTwipsMax = 0xFFFF;
constexpr std::size_t kMarginIndentFirst = 0, kMarginIndentFirstLine = 1, kMarginLineWidth = 2,
                      kMarginLeft = 4, kMarginFirstLine = 5;
constexpr std::uint32_t kBlockReadBytes = 32768;  // when a whole body is read into memory

struct TextConverter {
  std::uint32_t session = 0;
  std::uint32_t hColour = 0;
  std::uint32_t writer = 0;
  cvsTextLineSettings settings;
  cvsTextLines lines;
  std::uint32_t current = 0;  // line index in the block
  std::uint32_t paraFirst = 0, paraLast = 0;
  bool forceNewDefinition = true;
  bool prose = false;
  bool definitionChanged = false;
  std::uint32_t font = 0;
  std::uint16_t firstFreeId = 0, currentId = 0;
  cvsPABIds ids;
  std::uint32_t paragraphs = 0;
  std::u16string run;
  RT_PABDEF def{};          // the paragraph's definition being built
  RT_PABDEF previousDef{};  // the definition written last
};

// Margins in twips: base + (indentation - indentBase) columns, kept
// within what a definition holds.
std::uint16_t IndentTwips(std::uint16_t base, std::uint16_t indentation, std::uint16_t indentBase) {
  const std::int64_t twips = static_cast<std::int64_t>(base) +
                             (static_cast<std::int64_t>(indentation) - indentBase) * kTextColumnTwips;
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(twips, 0, kTwipsMax));
}

void PABIDReset(TextConverter& c) {
  cvsPABIdsReset(&c.ids, c.firstFreeId);
  c.currentId = c.firstFreeId;
}

// The id of the paragraph's definition in currentId: an equal one's
// written before, or the next free one (*isNew: still to be written).
// Ids never start again: readers take the first definition of an id.
wpkCVSResult PABIDGetNext(TextConverter& c, bool* isNew) {
  return cvsPABIdsGet(&c.ids, c.def, &c.currentId, isNew);
}

wpkCVSResult Prologue(TextConverter& c, bool toFile) {
  wpkCVSResult r =
      cvsCDPutBegin(c.session, toFile ? kCDPutFile : kCDPutMemory, kWorkFileRichText, kCDPutModeRichText, &c.writer);
  if (r == wpkCVSOK) r = cvsColorInit(c.session, &c.hColour);
  std::uint32_t support = 0;
  if (r == wpkCVSOK) r = cvsConfigGetColorSupport(c.session, &support);
  if (r == wpkCVSOK && support != 0) {
    std::uint32_t plain[2] = {};
    r = cvsConfigGetFontPlainText(c.session, plain);
    // The plain colour may be "none" (255), which leaves the default.
    if (r == wpkCVSOK && plain[1] <= kColourCodeMax) r = cvsColorSetDefaultTextColor(c.hColour, plain[1]);
  }
  if (r == wpkCVSOK) r = cvsColorReset(c.hColour, &c.font);
  cvsTextLineSettings& s = c.settings;
  s.colourOn = support == kColourEscapes || support == kColourRuns;
  if (r == wpkCVSOK) r = cvsConfigGetPghDefMargins(c.session, s.margins);
  char16_t eol[kEOLMaxBytes] = {};
  if (r == wpkCVSOK) r = cvsConfigGetEOLString(c.session, eol);
  if (r == wpkCVSOK) {
    eol[kEOLMaxBytes - 1] = 0;
    cvsTextSetEOL(&s, eol);
  }
  std::uint32_t plainText = 0;
  if (r == wpkCVSOK) r = cvsConfigGetPlainTextSupport(c.session, &plainText);
  s.plainTextSupport = plainText != 0;
  if (r == wpkCVSOK) r = cvsCharSetGet(c.session, CSID_UCS2, &s.ucs2Session);
  if (r == wpkCVSOK) r = cvsCDPutGetFirstAvailablePABID(&c.firstFreeId);
  if (r == wpkCVSOK) r = cvsCDPutSetDefaultPABDef(c.session, &c.def);
  if (r == wpkCVSOK) {
    PABIDReset(c);
    c.def.PABID = c.currentId;
    c.previousDef = c.def;
    c.run.reserve(kTextRunChars + 1);
  }
  return r;
}

// Closes the writer into *result (on success only) and frees the rest.
wpkCVSResult Epilogue(TextConverter& c, wpkCVSResult r, cvsBFDesc* result) {
  if (c.writer) r = cvsCDPutFinish(c.session, c.writer, r, result);
  if (c.hColour) cvsColorDeinit(c.hColour);
  if (c.settings.ucs2Session) cvsCharSetFree(c.session, c.settings.ucs2Session);
  return r;
}

// Writes run[0, n) as a text record with the current font.
wpkCVSResult WriteRun(TextConverter& c, std::size_t n) {
  if (n == 0) return wpkCVSOK;
  const auto bytes = static_cast<std::uint16_t>(n * sizeof(char16_t));
  wpkCVSResult r = cvsCDPutText(c.writer, &c.font, c.run.data(), bytes, CSID_UCS2);
  c.run.erase(0, n);
  return r;
}

// A full run is written up to its last line-break opportunity (a line
// break inside the paragraph is one too); without any, all of it.
wpkCVSResult WriteFullRun(TextConverter& c) {
  const std::size_t lastBreak = c.run.rfind(u'\0');
  const std::size_t from = lastBreak == std::u16string::npos ? 0 : lastBreak + 1;
  const char16_t* base = c.run.c_str();
  const char* p = reinterpret_cast<const char*>(base + from);
  std::size_t cut = from;
  for (;;) {
    std::uint16_t found = 0;
    if (wpkCVSResult r = cvsStrLineBrk(c.settings.ucs2Session, &p, &found); r != wpkCVSOK) return r;
    const auto at = static_cast<std::size_t>(reinterpret_cast<const char16_t*>(p) - base);
    if (!found || at <= cut || at >= c.run.size()) break;
    cut = at;
  }
  return WriteRun(c, cut > 0 ? cut : c.run.size());
}

wpkCVSResult PutCharToCDTextRun(TextConverter& c, char16_t ch) {
  c.run.push_back(ch);
  return c.run.size() >= kTextRunChars ? WriteFullRun(c) : wpkCVSOK;
}

// A new font: the run so far keeps the old one.
wpkCVSResult ChangeFont(TextConverter& c, std::uint32_t font) {
  if (font == c.font) return wpkCVSOK;
  wpkCVSResult r = WriteRun(c, c.run.size());
  c.font = font;
  return r;
}

// A pen colour escape at p: *length 4 and the font changed, or 0.
wpkCVSResult ColourEscape(TextConverter& c, const char16_t* p, const char16_t* end, std::uint32_t* length) {
  *length = 0;
  std::uint32_t font = c.font;
  if (wpkCVSResult r = cvsColorCodeToFontID(c.hColour, p, static_cast<std::uint32_t>(end - p), &font, false, length);
      r != wpkCVSOK)
    return r;
  return *length ? ChangeFont(c, font) : wpkCVSOK;
}

// The text's first line, when it holds nothing but a page colour line,
// only sets the font.
wpkCVSResult PageColourLine(TextConverter& c, const cvsTextLine& line, bool* skip) {
  *skip = false;
  const auto n = static_cast<std::uint32_t>(line.textEnd - line.start);
  if (n != kColorEscLength) return wpkCVSOK;
  std::uint32_t length = 0, font = c.font;
  if (wpkCVSResult r = cvsColorCodeToFontID(c.hColour, line.start, n, &font, true, &length); r != wpkCVSOK) return r;
  if (length) {
    c.font = font;
    *skip = true;
  }
  return wpkCVSOK;
}

// The next paragraph from the current line: *found false when there is
// none in this block; *complete false when its last line was left for the
// next block.  Sets the paragraph's lines, prose flag and definition.
wpkCVSResult GetNextParagraph(TextConverter& c, bool final, bool* found, bool* complete) {
  const std::vector<cvsTextLine>& l = c.lines.line;
  const cvsTextLineSettings& s = c.settings;
  const std::uint32_t cur = c.current;
  *found = false;
  *complete = true;
  if (l[cur].endEntry) return wpkCVSOK;
  // The block's last line may go on in the next block.
  if (l[cur + 1].endEntry && !final && cur != c.lines.first) return wpkCVSOK;
  RT_PABDEF def = c.previousDef;
  std::uint32_t last = cur;
  bool prose = true;
  if (s.plainTextSupport) {
    def.FirstLineLeftMargin = IndentTwips(s.margins[kMarginFirstLine], l[cur].indentation, s.margins[kMarginIndentFirstLine]);
    def.LeftMargin = s.margins[kMarginLeft];
  } else {
    for (;;) {
      const cvsTextLine& a = l[last];
      const cvsTextLine& b = l[last + 1];
      if (b.endEntry || a.empty || b.empty || a.prose != b.prose) break;
      if (last + 1 >= cur + 2 && b.indentation != a.indentation) break;
      // A short line that ends a sentence where the next word would have fitted.
      if (a.prose && b.prose && a.sentenceEnd &&
          static_cast<std::uint32_t>(a.width) + b.firstWordWidth < s.margins[kMarginLineWidth])
        break;
      ++last;
    }
    bool allEmpty = true;
    for (std::uint32_t i = cur; i <= last; ++i) allEmpty = allEmpty && l[i].empty;
    if (!allEmpty) {
      def.FirstLineLeftMargin =
          IndentTwips(s.margins[kMarginFirstLine], l[cur].indentation, s.margins[kMarginIndentFirstLine]);
      def.LeftMargin = last == cur ? def.FirstLineLeftMargin
                                   : IndentTwips(s.margins[kMarginLeft], l[cur + 1].indentation,
                                                 s.margins[kMarginIndentFirst]);
    }
    prose = l[cur].prose || allEmpty;
  }
  def.Justification = prose ? kJustifyLeft : kJustifyNoWrap;
  c.definitionChanged = c.forceNewDefinition || def.LeftMargin != c.previousDef.LeftMargin ||
                        def.FirstLineLeftMargin != c.previousDef.FirstLineLeftMargin ||
                        def.Justification != c.previousDef.Justification;
  c.def = def;
  if (l[last + 1].endEntry && !final && last > cur) {
    --last;
    *complete = false;
  }
  c.paraFirst = cur;
  c.paraLast = last;
  c.prose = prose;
  *found = true;
  return wpkCVSOK;
}

// Writes the paragraph's lines; `isNew` starts its records, `complete`
// says whether its last line is the paragraph's last.
wpkCVSResult ParagraphToRichText(TextConverter& c, bool isNew, bool complete) {
  if (isNew) {
    if (wpkCVSResult r = cvsCDPutParagraph(c.writer); r != wpkCVSOK) return r;
    if (c.definitionChanged) {
      bool newDefinition = false;
      if (wpkCVSResult r = PABIDGetNext(c, &newDefinition); r != wpkCVSOK) return r;
      c.def.PABID = c.currentId;
      RT_PABDEF record = c.def;
      if (newDefinition)
        if (wpkCVSResult r = cvsCDPutPABDef(c.writer, &record); r != wpkCVSOK) return r;
      c.previousDef = c.def;
      c.forceNewDefinition = false;
    }
    if (wpkCVSResult r = cvsCDPutPABRef(c.writer, c.currentId); r != wpkCVSOK) return r;
    ++c.paragraphs;
  }
  const bool colourOn = c.settings.colourOn;
  for (std::uint32_t i = c.paraFirst; i <= c.paraLast; ++i) {
    const cvsTextLine& line = c.lines.line[i];
    for (const char16_t* p = line.start; p < line.text;) {  // the indentation
      std::uint32_t length = 0;
      if (colourOn)
        if (wpkCVSResult r = ColourEscape(c, p, line.text, &length); r != wpkCVSOK) return r;
      p += length ? length : 1;
    }
    for (const char16_t* p = line.text; p < line.textEnd;) {
      if (colourOn && *p == kColorEscChar) {
        std::uint32_t length = 0;
        if (wpkCVSResult r = ColourEscape(c, p, line.textEnd, &length); r != wpkCVSOK) return r;
        if (length) {
          p += length;
          continue;
        }
        if (p + 1 < line.textEnd && p[1] == kColorEscChar) ++p;  // a doubled caret is one
      }
      if (wpkCVSResult r = PutCharToCDTextRun(c, *p++); r != wpkCVSOK) return r;
    }
    if (i == c.paraLast && complete) break;
    // Prose lines are joined (with a blank where needed); other lines
    // keep their break as a line break inside the paragraph.
    if (!c.prose || line.separator)
      if (wpkCVSResult r = PutCharToCDTextRun(c, c.prose ? u' ' : u'\0'); r != wpkCVSOK) return r;
  }
  return WriteRun(c, c.run.size());
}

// Reads the next bytes behind the `carried` characters already at the
// buffer's start; *filled = characters now in it (terminated), *atEnd
// when the text is exhausted.
wpkCVSResult SetUpTextItemData(std::uint32_t reader, std::u16string& buffer, std::uint32_t carried,
                               std::uint32_t* filled, bool* atEnd) {
  std::uint32_t got = 0;
  if (!*atEnd) {
    const std::uint32_t want = (kBlockChars - carried) * sizeof(char16_t);
    void* data = nullptr;
    if (wpkCVSResult r = cvsCDGetNextBlock(reader, want, &got, &data); r != wpkCVSOK) return r;
    if (got > want) return wpkCVSFailed;
    if (got > 0) std::memcpy(buffer.data() + carried, data, got);
    *atEnd = got < want;
  }
  // A stray odd byte at the end of a UCS-2 text is no character.
  *filled = carried + got / sizeof(char16_t);
  std::fill(buffer.begin() + *filled, buffer.end(), u'\0');
  return wpkCVSOK;
}

wpkCVSResult ConvertBlocks(TextConverter& c, std::uint32_t reader) {
  std::u16string buffer(kBlockChars + 1, u'\0');  // a block and its terminator
  std::uint32_t carried = 0;
  bool atEnd = false, firstBlock = true, previousComplete = true;
  const cvsTextPageLineTest pageLine = [&c](const cvsTextLine& line, bool* skip) { return PageColourLine(c, line, skip); };
  for (;;) {
    std::uint32_t filled = 0;
    if (wpkCVSResult r = SetUpTextItemData(reader, buffer, carried, &filled, &atEnd); r != wpkCVSOK) return r;
    if (wpkCVSResult r = BuildTextLineDescriptors(c.settings, buffer.data(), filled, kTextMaxLinesPerBlock,
                                                  firstBlock && c.settings.colourOn ? pageLine : nullptr, &c.lines);
        r != wpkCVSOK)
      return r;
    firstBlock = false;
    const bool final = atEnd && !c.lines.limitReached;
    c.current = c.lines.first;
    for (;;) {
      bool found = false, complete = true;
      if (wpkCVSResult r = GetNextParagraph(c, final, &found, &complete); r != wpkCVSOK) return r;
      if (!found) break;
      if (wpkCVSResult r = ParagraphToRichText(c, previousComplete, complete); r != wpkCVSOK) return r;
      previousComplete = complete;
      c.current = c.paraLast + 1;
    }
    if (final) return wpkCVSOK;
    // The lines not yet written move to the buffer's start.
    const char16_t* rest = c.lines.line[c.current].start;
    carried = filled - static_cast<std::uint32_t>(rest - buffer.data());
    if (carried >= kBlockChars) return wpkCVSFailed;  // every block writes at least its first line
    std::memmove(buffer.data(), rest, carried * sizeof(char16_t));
  }
}

// Reads a whole body (memory or file) into `out`.
wpkCVSResult ReadAll(std::uint32_t session, const BFDesc* in, std::string* out) {
  std::uint32_t reader = 0;
  wpkCVSResult r = cvsCDGetBegin(session, in, kCDGetBlocks, &reader);
  for (std::uint32_t got = 1; r == wpkCVSOK && got > 0;) {
    void* data = nullptr;
    r = cvsCDGetNextBlock(reader, kBlockReadBytes, &got, &data);
    if (r == wpkCVSOK && got > 0) out->append(static_cast<const char*>(data), got);
  }
  if (reader) cvsCDGetEnd(reader);
  return r;
}

// The text with its colour runs put back as colour escapes, in *escaped;
// *used false when there are no runs to put back.
wpkCVSResult PutColourRunsBack(std::uint32_t session, const BFDesc* text, const BFDesc* runs, std::u16string* escaped,
                               bool* used) {
  *used = false;
  std::string textBytes, runBytes;
  wpkCVSResult r = ReadAll(session, text, &textBytes);
  if (r == wpkCVSOK) r = ReadAll(session, runs, &runBytes);
  if (r != wpkCVSOK || textBytes.size() < sizeof(char16_t) || runBytes.empty()) return r;
  std::u16string ucs2(textBytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(ucs2.data(), textBytes.data(), ucs2.size() * sizeof(char16_t));
  std::uint32_t hColour = 0;
  r = cvsColorInit(session, &hColour);
  if (r == wpkCVSOK)
    r = cvsColorRunLenToEsc(hColour, ucs2,
                            {reinterpret_cast<const std::uint8_t*>(runBytes.data()), runBytes.size()}, escaped);
  if (hColour) cvsColorDeinit(hColour);
  *used = r == wpkCVSOK;
  return r;
}

// The caller's descriptor with its texts copied into handles.
wpkCVSResult DescFromCaller(const BPDesc* in, cvsBPDesc* out) {
  *out = cvsBPDesc{in->type, in->reserved1, in->charset, in->reserved2, 0, 0, 0, 0};
  const std::pair<const char*, std::uint32_t*> texts[] = {
      {in->title, &out->title}, {in->description, &out->description},
      {in->displayName, &out->displayName}, {in->fileName, &out->fileName}};
  for (const auto& [text, handle] : texts) {
    if (!text) continue;
    const auto size = static_cast<std::uint32_t>(std::strlen(text) + 1);
    if (wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(size, handle, kMemZeroInit)); r != wpkCVSOK) return r;
    std::memcpy(cvsHandleLock(*handle), text, size);
    cvsHandleUnlock(*handle);
  }
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult ConvertTextToRichText2(std::uint32_t hSession, const BFDesc* ucs2Text, const cvsBPDesc* desc,
                                    std::uint16_t mode, bool toFile, cvsBFDesc* result) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!ucs2Text || !result) return wpkCVSFailed;
  TextConverter c;
  c.session = hSession;
  wpkCVSResult r = Prologue(c, toFile);
  if (r == wpkCVSOK && !(mode & kTextModeNoDesc)) r = cvsCDPutDesc(c.writer, desc);
  std::uint32_t reader = 0;
  if (r == wpkCVSOK) r = cvsCDGetBegin(hSession, ucs2Text, kCDGetBlocks, &reader);
  try {
    if (r == wpkCVSOK) r = ConvertBlocks(c, reader);
  } catch (const std::bad_alloc&) {
    r = wpkCVSOutOfMemory;
  }
  if (reader) cvsCDGetEnd(reader);
  return Epilogue(c, r, result);
}

wpkCVSResult ConvertTextToRichText(std::uint32_t hSession, const BFDesc* text, const BFDesc* colourRuns,
                                   const cvsBPDesc* desc, std::uint16_t mode, cvsBFDesc* result) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!text || !desc || !result) return wpkCVSNullPointer;
  if (mode > kTextModeMax) return wpkCVSBadFlags;
  if (desc->type != kBPTypePlainText && desc->type != kBPTypeEnrichedText) return wpkCVSBadBodyPartType;
  cvsBFDesc ucs2{};
  wpkCVSResult r = cvsConvertCharSet(hSession, text, desc->charset, CSID_UCS2, mode & kCVSConvertToFile, &ucs2);
  if (r != wpkCVSOK) return r;
  BFDesc view{};
  r = cvsBuffFileDescLock(&ucs2, &view);
  if (r != wpkCVSOK) {
    cvsBuffFileDescFree(hSession, &ucs2);
    return r;
  }
  std::u16string escaped;
  bool withRuns = false;
  std::uint32_t support = 0;
  r = cvsConfigGetColorSupport(hSession, &support);
  try {
    if (r == wpkCVSOK && support == kColourRuns && colourRuns)
      r = PutColourRunsBack(hSession, &view, colourRuns, &escaped, &withRuns);
  } catch (const std::bad_alloc&) {
    r = wpkCVSOutOfMemory;
  }
  BFDesc input = view;
  if (withRuns)
    input = BFDesc{kBFDescMemory, static_cast<std::uint32_t>(escaped.size() * sizeof(char16_t)), escaped.data()};
  const bool toFile = text->kind == kBFDescFile || (mode & kTextModeWorkFile);
  if (r == wpkCVSOK) {
    if (desc->type == kBPTypePlainText)
      r = ConvertTextToRichText2(hSession, &input, desc, mode, toFile, result);
    else
      r = cvsConvertMIMEToRichText(hSession, &input, desc, toFile ? mode | kMIMEModeWorkFile : mode, result);
  }
  cvsBuffFileDescUnlock(&ucs2);
  cvsBuffFileDescFree(hSession, &ucs2);
  return r;
}

extern "C" wpkCVSResult wpCVSConvertTextToRichText(std::uint32_t hSession, const BFDesc* text,
                                                   const BFDesc* colourRuns, const BPDesc* desc, std::uint16_t mode,
                                                   std::uint32_t* hBFDesc) {
  if (hBFDesc) *hBFDesc = 0;
  if (hSession == 0) return wpkCVSNullSession;
  if (!text || !desc || !hBFDesc) return wpkCVSNullPointer;
  if (mode > kTextModeMax) return wpkCVSBadFlags;
  if (desc->type != kBPTypePlainText && desc->type != kBPTypeEnrichedText) return wpkCVSBadBodyPartType;
  cvsBPDesc internal{};
  wpkCVSResult r = DescFromCaller(desc, &internal);
  cvsBFDesc out{};
  if (r == wpkCVSOK) r = ConvertTextToRichText(hSession, text, colourRuns, &internal, mode, &out);
  if (r == wpkCVSOK) {
    r = cvsAPIBuffFileDescCreate(hSession, &out, hBFDesc);
    if (r != wpkCVSOK) cvsBuffFileDescFree(hSession, &out);
  }
  cvsBodyPartDescFree(&internal);
  return r;
}

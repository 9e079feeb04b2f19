// Line layout of text records: paragraph parameters, spacing and new
// lines, the set-up of a line, the steps that lay the characters of a
// text record (or a style text) into the line buffer (tabs, white space,
// words wrapped at line-break opportunities, over-long words broken), the
// appends that double escape characters, font changes as colour escapes,
// and the before and after texts of special fonts.
//
// Every step makes progress: a step that cannot place anything on a line
// holding nothing but its indentation places (or, when the buffer cannot
// hold it, drops) one character, drops an escape, or consumes the TAB or
// white space, so no margins or widths make the layout loop for ever.
#include "cvslayout.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "cstext.h"
#include "cswidth.h"
#include "cvscolorcode.h"
#include "cvslayoutcalc.h"
#include "cvsstr.h"

namespace {

constexpr std::uint32_t kTextRecordHeader = 8;  // signature, length, font id
constexpr std::uint32_t kSpecialWordMin = 5;    // a rule of at least five identical characters
constexpr std::uint16_t kU16Max = 0xFFFF;

std::uint16_t SaturatingU16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, kU16Max)); }

bool IsSpace(const RenderContext* ctx, char16_t c) {
  const char16_t text[2] = {c, 0};
  return wpSTRIsspace(ctx->ucs2Charset, reinterpret_cast<const char*>(text)) == wpkSTRTrue;
}

bool IsControl(const RenderContext* ctx, char16_t c) {
  const char16_t text[2] = {c, 0};
  return wpSTRIscntrl(ctx->ucs2Charset, reinterpret_cast<const char*>(text)) == wpkSTRTrue;
}

wpkCVSResult TextWidth(const RenderContext* ctx, const char16_t* text, std::uint32_t n, std::uint32_t* width) {
  *width = 0;
  if (n == 0) return wpkCVSOK;
  return cvsStrMapError(wpSTRGetTextWidth(ctx->ucs2Charset, reinterpret_cast<const char*>(text), n, width));
}

bool PlainOutput(const RenderContext* ctx) { return (ctx->state & kRSEnriched) == 0; }
bool ColorEscapes(const RenderContext* ctx) { return (ctx->state & kRSColorEscapes) != 0; }
bool InTable(const RenderContext* ctx) { return (ctx->state & kRSInTable) != 0; }

// The part being written is enriched text: enriched output, also where a
// table or a field box suspends it to draw plain text.
bool EnrichedPart(const RenderContext* ctx) {
  if (!PlainOutput(ctx)) return true;
  if (InTable(ctx) && (ctx->table.flags & kTBEnrichedSaved)) return true;
  const RenderState* state = ctx->current;
  return (state->flags & kPSInFieldBox) && (state->box.flags & kFBEnrichedSaved);
}

// The font of the text being laid out: the record's, or the current one
// for a style text that has no record.
std::uint32_t PositionFont(const RenderState* state) {
  const RenderRecordPos& pos = state->pos;
  if (!pos.record || pos.recordEnd - pos.record < static_cast<std::ptrdiff_t>(kTextRecordHeader))
    return state->currentFont;
  std::uint32_t font = 0;
  std::memcpy(&font, pos.record + 4, sizeof font);
  return font;
}

// A word of more than four identical characters, none of them white space
// or a control character (a rule of dashes, say).
bool IsSpecialWord(const RenderContext* ctx, const char16_t* word, std::uint32_t n) {
  if (n < kSpecialWordMin) return false;
  if (IsSpace(ctx, word[0]) || IsControl(ctx, word[0])) return false;
  return std::all_of(word + 1, word + n, [&](char16_t c) { return c == word[0]; });
}

// The escape of a font change written raw: *isNew when the change counts
// as new, *fitted false when the buffer could not take the escape.
wpkCVSResult FontEscape(RenderContext* ctx, std::uint32_t current, std::uint32_t next, bool* isNew, bool* fitted) {
  *isNew = false;
  *fitted = true;
  char16_t escape[kColorEscBufUnits] = {};
  wpkCVSResult r = cvsColorNewFontIDToColorCode(ctx->colour, &current, &next, false, isNew, escape, nullptr);
  if (r != wpkCVSOK || !*isNew) return r;
  std::uint32_t n = 0;
  while (n + 1 < kColorEscBufUnits && escape[n]) ++n;
  *fitted = AppendToLine(ctx, escape, n, 0, LineEscapes::Raw);
  return wpkCVSOK;
}

// The escape of a font written raw whether or not it changed.
wpkCVSResult FontEscapeAlways(RenderContext* ctx, std::uint32_t font) {
  char16_t escape[kColorEscBufUnits] = {};
  wpkCVSResult r = cvsColorFontIDToColorCode(ctx->colour, &font, false, escape, nullptr);
  if (r != wpkCVSOK) return r;
  std::uint32_t n = 0;
  while (n + 1 < kColorEscBufUnits && escape[n]) ++n;
  AppendToLine(ctx, escape, n, 0, LineEscapes::Raw);  // no room: the line goes without it
  return wpkCVSOK;
}

// The line holds nothing but its indentation (and, in a field box, the mark).
bool LineHoldsNoText(const RenderContext* ctx, const RenderState* state, std::uint32_t markMargin) {
  return ctx->column <= static_cast<std::uint32_t>(state->lineStartColumn) + markMargin;
}

// Starts a style-text run when the font has before or after texts:
// the record's position is kept and the before text is laid out first.
void StartStyleTextRun(RenderState* state) {
  const cvsColorText& t = state->styleTexts;
  if (t.beforeLength == 0 && t.afterLength == 0) return;
  state->savedPos = state->pos;
  state->specialFlags |= kPSStyleTextMode;
  state->stylePhase = kStylePhaseBefore;
  state->pos.text = t.before;
  state->pos.textEnd = t.before + t.beforeLength;
}

// At a font change: struck-out text is dropped when so configured (true),
// else the font's style texts are taken and may start a run.
wpkCVSResult CheckForSpecialAttr(RenderContext* ctx, RenderState* state, std::uint32_t font, bool* dropped) {
  *dropped = false;
  if ((ctx->state & kRSDelStrikeOut) && (cvsFontAttributes(font) & kFontAttrStruck)) {
    state->pos.text = state->pos.textEnd;
    *dropped = true;
    return wpkCVSOK;
  }
  char16_t escape[kColorEscBufUnits] = {};
  const bool enriched = (ctx->state & kRSEnriched) != 0;
  wpkCVSResult r = cvsColorFontIDToColorCode(ctx->colour, &font, enriched, escape, &state->styleTexts);
  if (r == wpkCVSNotSupported && enriched) {
    // The colour object has no enriched commands for fonts: no style texts.
    return cvsColorTextReset(&state->styleTexts);
  }
  if (r != wpkCVSOK) return r;
  StartStyleTextRun(state);
  return wpkCVSOK;
}

// At the end of a text inside a style-text run: before text -> the
// record's own text -> after text (the run's mode ends as it begins) ->
// the record is done.
void SpecialAttrMode(RenderState* state) {
  switch (state->stylePhase) {
    case kStylePhaseBefore: {
      const std::uint16_t flags = state->pos.flags;
      state->pos = state->savedPos;
      state->pos.flags = flags;
      state->stylePhase = kStylePhaseOwn;
      break;
    }
    case kStylePhaseOwn:
      state->stylePhase = kStylePhaseAfter;
      state->specialFlags &= static_cast<std::uint8_t>(~kPSStyleTextMode);
      state->pos.text = state->styleTexts.after;
      state->pos.textEnd = state->styleTexts.after + state->styleTexts.afterLength;
      break;
    default:
      state->stylePhase = kStylePhaseNone;
      state->specialFlags &= static_cast<std::uint8_t>(~kPSStyleTextMode);
      state->pos.flags |= kRecDone;
      break;
  }
}

// A text position with nothing left: the run's next phase or done.
void EndOfText(RenderState* state) {
  if (state->stylePhase != kStylePhaseNone)
    SpecialAttrMode(state);
  else
    state->pos.flags |= kRecDone;
}

// Start of a new text position: the text after the record's header.
// *done when the record needs no further steps.
wpkCVSResult BeginText(RenderContext* ctx, RenderState* state, bool* done) {
  *done = false;
  RenderRecordPos& pos = state->pos;
  pos.flags &= static_cast<std::uint16_t>(~kRecNew);
  if (pos.record) {
    const std::ptrdiff_t bytes = pos.recordEnd - pos.record;
    if (bytes < static_cast<std::ptrdiff_t>(kTextRecordHeader)) return wpkCVSReadError;  // damaged record
    pos.text = reinterpret_cast<const char16_t*>(pos.record + kTextRecordHeader);
    pos.textEnd = pos.text + (static_cast<std::size_t>(bytes) - kTextRecordHeader) / sizeof(char16_t);
    if (ctx->state & kRSInMarkerParagraph) {  // marker records produce no text
      *done = true;
      const wpkCVSResult r = RenderCDBodyPartMarker(ctx);
      pos.flags |= kRecDone;
      return r;
    }
  }
  state->flags |= kPSFontChangePending;
  if (pos.text < pos.textEnd) state->textRecords = SaturatingU16(state->textRecords + 1ull);
  if (ctx->state & kRSPartStart) {
    // White space alone at the start of a part gives blank lines, one per
    // NUL (times the line spacing), not a line of blanks.
    bool blank = true;
    std::uint32_t nuls = 0;
    for (const char16_t* p = pos.text; p < pos.textEnd && blank; ++p) {
      if (*p == 0)
        ++nuls;
      else
        blank = IsSpace(ctx, *p);
    }
    if (blank) {
      const std::uint64_t perNul = LayoutDefinition(ctx, state)->LineSpacing + 1ull;
      state->pendingBlankLines = SaturatingU16(state->pendingBlankLines + perNul * nuls);
      pos.text = pos.textEnd;
      pos.flags |= kRecDone;
      *done = true;
      return wpkCVSOK;
    }
    state->flags |= kPSNewParagraph;
  }
  return wpkCVSOK;
}

// A pending new line: the current line goes out first; then pending blank
// lines, one per step; then the line is set up.  *stepEnds when this step
// wrote something.
wpkCVSResult HandleNewLinePending(RenderContext* ctx, RenderState* state, bool* stepEnds) {
  *stepEnds = true;
  if (!(state->flags & kPSLineEmpty)) return WriteLine(ctx, false);
  bool written = false;
  if (wpkCVSResult r = WritePendingBlankLine(ctx, &written); r != wpkCVSOK || written) return r;
  if (wpkCVSResult r = SetupNewLine(ctx); r != wpkCVSOK) return r;
  state->flags &= static_cast<std::uint8_t>(~kPSNewLinePending);
  ctx->state &= static_cast<std::uint16_t>(~kRSPartStart);
  *stepEnds = false;
  return wpkCVSOK;
}

// A TAB: spaces up to the next tab stop, or a new line when the stop lies
// beyond the line or the buffer.  The TAB is consumed either way.
void PutTab(RenderContext* ctx, RenderState* state) {
  const RT_PABDEF* def = LayoutDefinition(ctx, state);
  const std::span<const std::int16_t> tabs(def->Tab, std::min<std::uint32_t>(def->Tabs, kMaxTabStops));
  const std::uint32_t stop =
      LocateNextTabStop(tabs, state->firstMargin, state->firstIndent, state->leftIndent, ctx->column);
  const std::uint32_t spaces = stop - ctx->column;
  bool placed = false;
  if (stop <= state->lineWidth && spaces <= static_cast<std::uint32_t>(ctx->bufferLimit - ctx->writePos)) {
    std::fill(ctx->writePos, ctx->writePos + spaces, u' ');
    placed = AppendToLine(ctx, ctx->writePos, spaces, spaces, LineEscapes::Raw);
  }
  if (!placed) StartNewLine(ctx);
  ++state->pos.text;
}

// The characters of the current text until it ends or the step returns.
wpkCVSResult LayCharacters(RenderContext* ctx, RenderState* state) {
  RenderRecordPos& pos = state->pos;
  const RT_PABDEF* def = LayoutDefinition(ctx, state);
  while (pos.text < pos.textEnd) {
    const char16_t c = *pos.text;
    if (c == 0) {
      if (state->flags & kPSLineEmpty) state->pendingBlankLines = SaturatingU16(state->pendingBlankLines + 1ull);
      StartNewLine(ctx);
      ++pos.text;
      return wpkCVSOK;
    }
    if (c == u'\t') {
      PutTab(ctx, state);
      if (state->flags & kPSNewLinePending) return wpkCVSOK;
      continue;
    }
    // Runs are looked at no further than the line buffer reaches: what
    // lies beyond cannot stand in this line anyway.
    const auto remaining =
        static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(pos.textEnd - pos.text, std::max(ctx->bufferSize, 1u)));
    if (IsSpace(ctx, c)) {
      std::uint32_t run = 1;
      while (run < remaining && pos.text[run] != u'\t' && pos.text[run] != 0 && IsSpace(ctx, pos.text[run])) ++run;
      bool written = false;
      if (wpkCVSResult r = PutStringToLine(ctx, pos.text, run, true, &written); r != wpkCVSOK) return r;
      if (written) {
        pos.text += run;
        continue;
      }
      if (def->Justification == kJustifyNoWrap) {
        std::uint32_t placed = 0;
        if (wpkCVSResult r = PutWordToLine(ctx, pos.text, run, &placed); r != wpkCVSOK) return r;
        pos.text += placed;
        if (placed < run) return wpkCVSOK;
        continue;
      }
      pos.text += run;  // white space at the end of a line is dropped
      StartNewLine(ctx);
      return wpkCVSOK;
    }
    // A word: up to the next line-break opportunity within the run of
    // characters before the next white space, TAB or NUL.
    std::uint32_t limit = 1;
    while (limit < remaining && pos.text[limit] != 0 && !IsSpace(ctx, pos.text[limit])) ++limit;
    const char* p = reinterpret_cast<const char*>(pos.text);
    if (wpkCVSResult r = cvsStrnLineBrkExt(ctx->ucs2Charset, limit, &p); r != wpkCVSOK) return r;
    auto n = static_cast<std::uint32_t>(reinterpret_cast<const char16_t*>(p) - pos.text);
    if (n == 0 || n > limit) n = limit;
    std::uint32_t placed = 0;
    if (wpkCVSResult r = PutWordToLine(ctx, pos.text, n, &placed); r != wpkCVSOK) return r;
    pos.text += placed;
    if (placed < n) return wpkCVSOK;
  }
  return wpkCVSOK;
}

}  // namespace

const RT_PABDEF* LayoutDefinition(const RenderContext* ctx, const RenderState* state) {
  return state->definition ? state->definition : &ctx->defaultDef;
}

bool AppendToLine(RenderContext* ctx, const char16_t* text, std::uint32_t n, std::uint32_t columns,
                  LineEscapes escapes) {
  RenderState* state = ctx->current;
  const bool doubling = escapes == LineEscapes::Doubled;
  // Without colour escapes a caret is only text and stays single.
  const bool doubleCaret = doubling && ColorEscapes(ctx);
  // In an enriched part every "<" of text is doubled, also in the plain
  // text of tables and boxes, so that an enriched reader takes none of it
  // for a command; only the before and after texts of enriched layout are
  // commands themselves.
  const bool styleCommands = !PlainOutput(ctx) && state->stylePhase != kStylePhaseNone &&
                             state->stylePhase != kStylePhaseOwn;
  const bool doubleLess = doubling && EnrichedPart(ctx) && !styleCommands;
  char16_t* out = ctx->writePos;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    const bool twice = (doubleCaret && c == kColorEscChar) || (doubleLess && c == u'<');
    if (ctx->bufferLimit - out < (twice ? 2 : 1)) return false;  // nothing is kept
    *out++ = c;
    if (twice) *out++ = c;
  }
  ctx->writePos = out;
  ctx->column = SaturatingU16(static_cast<std::uint64_t>(ctx->column) + columns);
  if (columns > 0) state->flags &= static_cast<std::uint8_t>(~kPSLineEmpty);
  return true;
}

wpkCVSResult PutStringToLine(RenderContext* ctx, const char16_t* text, std::uint32_t n, bool measured,
                             bool* written) {
  *written = false;
  if (n == 0) {
    *written = true;
    return wpkCVSOK;
  }
  if (!text) return wpkCVSFailed;
  if (!measured) {
    *written = AppendToLine(ctx, text, n, 0, LineEscapes::Raw);
    return wpkCVSOK;
  }
  std::uint32_t w = 0;
  if (wpkCVSResult r = TextWidth(ctx, text, n, &w); r != wpkCVSOK) return r;
  if (static_cast<std::uint64_t>(ctx->column) + w > ctx->current->lineWidth) return wpkCVSOK;
  *written = AppendToLine(ctx, text, n, w, LineEscapes::Doubled);
  if (*written && w == 0) ctx->current->flags &= static_cast<std::uint8_t>(~kPSLineEmpty);
  return wpkCVSOK;
}

wpkCVSResult PlaceWord(RenderContext* ctx, const char16_t* word, std::uint32_t n, LineEscapes escapes,
                       std::uint32_t* placed) {
  *placed = 0;
  if (n == 0) return wpkCVSOK;
  RenderState* state = ctx->current;
  std::uint32_t w = 0;
  if (wpkCVSResult r = TextWidth(ctx, word, n, &w); r != wpkCVSOK) return r;
  if (static_cast<std::uint64_t>(ctx->column) + w <= state->lineWidth &&
      AppendToLine(ctx, word, n, w, escapes)) {
    if (w == 0) state->flags &= static_cast<std::uint8_t>(~kPSLineEmpty);
    *placed = n;
    return wpkCVSOK;
  }
  const std::uint32_t markMargin = (state->flags & kPSInFieldBox) ? KeywordMarkMargin(ctx) : 0;
  const bool noWrap = LayoutDefinition(ctx, state)->Justification == kJustifyNoWrap;
  const bool special = noWrap ? IsSpecialWord(ctx, word, n) : (ctx->state & kRSBreakWords) != 0;
  const bool lineHasText = !LineHoldsNoText(ctx, state, markMargin);
  if (lineHasText && !special) {  // the word moves whole to the next line
    StartNewLine(ctx);
    return wpkCVSOK;
  }
  // Broken at the margin: as many characters as the room takes.
  const std::uint32_t room = state->lineWidth > ctx->column ? state->lineWidth - ctx->column : 0;
  std::uint32_t m = 0;
  if (wpkCVSResult r = WordBreakCount(ctx->ucs2Charset, word, n, room, &m); r != wpkCVSOK) return r;
  if (m == 0 && lineHasText) {
    StartNewLine(ctx);
    return wpkCVSOK;
  }
  // On a line without text at least one character goes, beyond the margin
  // when not even one fits; one the buffer cannot hold is dropped.
  m = std::max<std::uint32_t>(m, 1);
  if (wpkCVSResult r = TextWidth(ctx, word, m, &w); r != wpkCVSOK) return r;
  if (!AppendToLine(ctx, word, m, w, escapes)) {
    if (lineHasText) {
      StartNewLine(ctx);
      return wpkCVSOK;
    }
    m = 1;
    if (wpkCVSResult r = TextWidth(ctx, word, m, &w); r != wpkCVSOK) return r;
    AppendToLine(ctx, word, m, w, escapes);  // no room even for one: it is dropped
  }
  *placed = m;
  if (m < n) StartNewLine(ctx);
  return wpkCVSOK;
}

wpkCVSResult PutWordToLine(RenderContext* ctx, const char16_t* word, std::uint32_t n, std::uint32_t* placed) {
  if (!placed) return wpkCVSFailed;
  *placed = 0;
  if (n > 0 && !word) return wpkCVSFailed;
  return PlaceWord(ctx, word, n, LineEscapes::Doubled, placed);
}

wpkCVSResult PutFontEscape(RenderContext* ctx, std::uint32_t current, std::uint32_t next, bool* fitted) {
  if (!fitted) return wpkCVSFailed;
  *fitted = true;
  if (!ColorEscapes(ctx)) return wpkCVSOK;
  bool isNew = false;
  return FontEscape(ctx, current, next, &isNew, fitted);
}

wpkCVSResult SetPABParameters(RenderContext* ctx, RenderState* state) {
  if (!ctx || !state) return wpkCVSFailed;
  const bool inTable = InTable(ctx);
  if ((ctx->state & kRSEnriched) && !inTable) {
    state->leftIndent = 0;
    state->firstIndent = 0;
    state->lineWidth = kRenderEnrichedLineWidth;
    return wpkCVSOK;
  }
  const RT_PABDEF* def = LayoutDefinition(ctx, state);
  const std::uint16_t* copies = state->margins;
  const std::uint32_t width =
      def->Justification == kJustifyNoWrap ? copies[kCopyNoWrapWidth] : copies[kCopyWrapWidth];
  std::uint16_t leftMargin = def->LeftMargin, firstMargin = def->FirstLineLeftMargin;
  if (inTable) {
    leftMargin = std::max(leftMargin, copies[kCopyLeftTwips]);
    firstMargin = std::max(firstMargin, copies[kCopyFirstTwips]);
  }
  std::uint32_t left = MarginToIndent(leftMargin, copies[kCopyLeftTwips], copies[kCopyLeftCols]);
  std::uint32_t first = MarginToIndent(firstMargin, copies[kCopyFirstTwips], copies[kCopyFirstCols]);
  if (!inTable) ResetLeftMarginsOnScreen(width, copies[kCopyLeftCols], &left, &first);
  state->lineWidth = SaturatingU16(width);
  state->leftMargin = leftMargin;
  state->firstMargin = firstMargin;
  state->leftIndent = SaturatingU16(left);
  state->firstIndent = SaturatingU16(first);
  return wpkCVSOK;
}

void StartNewLine(RenderContext* ctx) {
  RenderState* state = ctx->current;
  if (state->flags & kPSNewParagraph) {
    state->pendingBlankLines = SaturatingU16(static_cast<std::uint64_t>(state->pendingBlankLines) +
                                             state->pendingSpacing);
    state->pendingSpacing = 0;
    state->flags &= static_cast<std::uint8_t>(~kPSNewParagraph);
    state->flags |= kPSFirstLine;
  } else {
    state->pendingBlankLines = SaturatingU16(static_cast<std::uint64_t>(state->pendingBlankLines) +
                                             LayoutDefinition(ctx, state)->LineSpacing);
  }
  state->flags |= kPSNewLinePending;
}

wpkCVSResult WritePendingBlankLine(RenderContext* ctx, bool* written) {
  if (!written) return wpkCVSFailed;
  *written = false;
  RenderState* state = ctx->current;
  if (state->pendingBlankLines == 0) return wpkCVSOK;
  if (InTable(ctx)) {
    if (wpkCVSResult r = TableCellStartLine(ctx); r != wpkCVSOK) return r;
  }
  --state->pendingBlankLines;
  *written = true;
  return WriteLine(ctx, false);
}

wpkCVSResult SetupNewLine(RenderContext* ctx) {
  RenderState* state = ctx->current;
  std::uint32_t indent = state->leftIndent;
  if (state->flags & kPSFirstLine) {
    indent = state->firstIndent;
    state->flags &= static_cast<std::uint8_t>(~kPSFirstLine);
  }
  // A line set up again before it was written loses what it holds: when
  // that includes an escape, the current font's escape is written again
  // after the indentation, so the text keeps its colour.
  const bool escapeDropped = ColorEscapes(ctx) && state->lineStart && state->lineStart <= ctx->writePos &&
                             std::find(state->lineStart, ctx->writePos, kColorEscChar) != ctx->writePos;
  if (InTable(ctx)) {
    if (wpkCVSResult r = TableCellStartLine(ctx); r != wpkCVSOK) return r;
  }
  state->lineStartColumn = static_cast<std::uint16_t>(indent);
  ctx->column = static_cast<std::uint16_t>(indent);
  ctx->writePos = state->lineStart;
  const std::uint32_t spaces = indent > state->indentOffset ? indent - state->indentOffset : 0;
  bool defaultWritten = false;
  if (ColorEscapes(ctx) && spaces > 0) {
    bool fitted = true;
    if (wpkCVSResult r = FontEscape(ctx, state->currentFont, ctx->defaultFont, &defaultWritten, &fitted);
        r != wpkCVSOK)
      return r;
    defaultWritten = defaultWritten && fitted;
  }
  // The indentation, as much of it as the buffer holds.
  const std::uint32_t room = static_cast<std::uint32_t>(ctx->bufferLimit - ctx->writePos);
  const std::uint32_t written = std::min(spaces, room);
  std::fill(ctx->writePos, ctx->writePos + written, u' ');
  ctx->writePos += written;
  ctx->textStart = ctx->writePos;
  if (ColorEscapes(ctx) && (defaultWritten || (spaces == 0 && InTable(ctx)) || escapeDropped)) {
    if (wpkCVSResult r = FontEscapeAlways(ctx, state->currentFont); r != wpkCVSOK) return r;
  }
  return wpkCVSOK;
}

wpkCVSResult StyleTextInit(RenderContext* ctx, RenderState* state) {
  if (!ctx || !state) return wpkCVSFailed;
  state->stylePhase = kStylePhaseNone;
  state->specialFlags &= static_cast<std::uint8_t>(~kPSStyleTextMode);
  return cvsColorTextInit(ctx->ucs2Charset, &state->styleTexts);
}

wpkCVSResult StyleTextDeinit(RenderState* state) {
  if (!state) return wpkCVSFailed;
  return cvsColorTextDeinit(&state->styleTexts);
}

wpkCVSResult RenderCDText(RenderContext* ctx) {
  RenderState* state = ctx->current;
  RenderRecordPos& pos = state->pos;
  if (pos.flags & kRecNew) {
    bool done = false;
    if (wpkCVSResult r = BeginText(ctx, state, &done); r != wpkCVSOK || done) return r;
  }
  if (state->flags & kPSNewParagraph) {
    StartNewLine(ctx);
    return wpkCVSOK;
  }
  if (state->flags & kPSNewLinePending) {
    bool stepEnds = true;
    if (wpkCVSResult r = HandleNewLinePending(ctx, state, &stepEnds); r != wpkCVSOK || stepEnds) return r;
  }
  if (state->flags & kPSFontChangePending) {
    const std::uint32_t font = PositionFont(state);
    if (!(state->specialFlags & kPSStyleTextMode)) {
      bool dropped = false;
      if (wpkCVSResult r = CheckForSpecialAttr(ctx, state, font, &dropped); r != wpkCVSOK) return r;
      if (dropped) {
        state->flags &= static_cast<std::uint8_t>(~kPSFontChangePending);
        EndOfText(state);
        return wpkCVSOK;
      }
    }
    bool fitted = true;
    if (wpkCVSResult r = PutFontEscape(ctx, state->currentFont, font, &fitted); r != wpkCVSOK) return r;
    if (!fitted && !(state->flags & kPSLineEmpty)) {  // tried again on the next line
      StartNewLine(ctx);
      return wpkCVSOK;
    }
    state->flags &= static_cast<std::uint8_t>(~kPSFontChangePending);
    state->currentFont = font;
    if (state->stylePhase > kStylePhaseOwn) state->specialFlags &= static_cast<std::uint8_t>(~kPSStyleTextMode);
  }
  if (ctx->state & kRSEnriched) {
    if (wpkCVSResult r = WriteMIMEPghJustification(ctx); r != wpkCVSOK) return r;
    if (state->flags & kPSNewLinePending) return wpkCVSOK;
  }
  state->flags &= static_cast<std::uint8_t>(~kPSNoText);
  if (wpkCVSResult r = LayCharacters(ctx, state); r != wpkCVSOK) return r;
  if (pos.text >= pos.textEnd && !(state->flags & kPSNewLinePending)) EndOfText(state);
  return wpkCVSOK;
}

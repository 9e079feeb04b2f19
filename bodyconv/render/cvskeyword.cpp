// Field boxes: a field record (0xFF8F) drawn as a framed box of its
// choices, one per line behind a selection mark, laid out inline at the
// current column with the box as a temporary paragraph.  One call of
// KeywordProcess is one step; the renderer repeats it until the record is
// done.  The top line continues the current line, the bottom line stays
// the current line so that following text continues on it.
#include <algorithm>
#include <cstring>

#include "cmem.h"
#include "cvsfieldrec.h"
#include "cvsobject.h"
#include "cvsrender.h"

namespace {

constexpr std::uint32_t kTextHeaderBytes = 8;   // signature, length, font id
constexpr std::uint32_t kChoiceInnerColumns = 2;  // "|" and the blank before a choice's mark
constexpr std::uint32_t kColourMask = 0x00FF0000u;
constexpr char16_t kFrameSide[] = u"|";
constexpr char16_t kBlank[] = u" ";
constexpr std::uint32_t kFillChunk = 32;
constexpr char16_t kDashes[kFillChunk + 1] = u"--------------------------------";
constexpr char16_t kBlanks[kFillChunk + 1] = u"                                ";
// A narrowed box keeps its frame and one column of text.
constexpr std::uint32_t kMinTextColumns = 1;

constexpr std::uint32_t kColumnMax = 0xFFFF;

std::uint16_t ClampU16(std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, kColumnMax)); }

void Clear(std::uint8_t* flags, std::uint8_t bits) { *flags = static_cast<std::uint8_t>(*flags & ~bits); }

bool InTable(const RenderContext* ctx) { return (ctx->state & kRSInTable) != 0; }

// Display width of the marks of the box's set.
std::uint32_t MarkWidth(const RenderContext* ctx, const RenderFieldBox& box) {
  return ctx->resWidth[(box.flags & kFBSecondMarks) ? 1 : 0];
}

const char16_t* Mark(const RenderContext* ctx, const RenderFieldBox& box, std::uint32_t first) {
  return ctx->resText[first + ((box.flags & kFBSecondMarks) ? kRenderResMarkSelected2 - kRenderResMarkSelected : 0)];
}

std::uint32_t Units(const char16_t* text) {
  std::uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Characters copied into the line as they are; the column stays.
wpkCVSResult PutRaw(RenderContext* ctx, const char16_t* text, std::uint32_t n) {
  bool written = false;
  return PutStringToLine(ctx, text, n, false, &written);
}

// n copies of a fill character (from a chunk of them) copied raw; the
// column grows by n.
wpkCVSResult PutFill(RenderContext* ctx, const char16_t* chunk, std::uint32_t n) {
  ctx->column = ClampU16(std::uint64_t{ctx->column} + n);
  while (n > 0) {
    const std::uint32_t part = std::min(n, kFillChunk);
    bool written = false;
    if (wpkCVSResult r = PutStringToLine(ctx, chunk, part, false, &written); r != wpkCVSOK) return r;
    if (!written) return wpkCVSOK;  // the line buffer is full: the line goes out as it is
    n -= part;
  }
  return wpkCVSOK;
}

// The field record's parts as the box keeps them.
cvsFieldRecord BoxField(const RenderFieldBox& box) {
  cvsFieldRecord field{};
  field.choices = box.choices;
  field.selections = box.selections;
  field.lengths = box.lengths;
  field.texts = box.texts;
  return field;
}

// The text of a choice line: "|", the default colour, a blank, the mark,
// then the text font's colour; the continuation mark serves later lines.
wpkCVSResult KeywordStartLine(RenderContext* ctx) {
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  bool fitted = true;
  if (wpkCVSResult r = PutFontEscape(ctx, st->currentFont, box.frameFont, &fitted); r != wpkCVSOK) return r;
  if (wpkCVSResult r = PutRaw(ctx, kFrameSide, 1); r != wpkCVSOK) return r;
  ctx->column = ClampU16(ctx->column + 1ull);
  if (!(box.flags & (kFBTopLinePending | kFBBottomLinePending))) {
    std::uint32_t textFont = 0;
    std::memcpy(&textFont, box.textBuffer + 4, sizeof textFont);
    if (wpkCVSResult r = PutFontEscape(ctx, box.frameFont, ctx->defaultFont, &fitted); r != wpkCVSOK) return r;
    if (wpkCVSResult r = PutRaw(ctx, kBlank, 1); r != wpkCVSOK) return r;
    if (wpkCVSResult r = PutRaw(ctx, box.currentMark, Units(box.currentMark)); r != wpkCVSOK) return r;
    ctx->column = ClampU16(std::uint64_t{ctx->column} + MarkWidth(ctx, box) + 1);
    box.currentMark = Mark(ctx, box, kRenderResMarkContinue);
    if (wpkCVSResult r = PutFontEscape(ctx, ctx->defaultFont, textFont, &fitted); r != wpkCVSOK) return r;
    st->currentFont = textFont;
  }
  Clear(&st->flags, kPSLineEmpty);
  st->lineWidth = static_cast<std::uint16_t>(box.boxRight - kChoiceInnerColumns);
  return wpkCVSOK;
}

// The end of a box line: dashes on the top and bottom lines, blanks up to
// the closing "|" on a choice line; the font before the box again.
wpkCVSResult KeywordFinishLine(RenderContext* ctx) {
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  bool fitted = true;
  if (box.flags & (kFBTopLinePending | kFBBottomLinePending)) {
    if (wpkCVSResult r = PutFill(ctx, kDashes, box.boxWidth - 2u); r != wpkCVSOK) return r;
  } else if (ctx->column + 1u < box.boxRight) {
    const std::uint32_t k = box.boxRight - ctx->column - 1u;
    if (wpkCVSResult r = PutFontEscape(ctx, st->currentFont, ctx->defaultFont, &fitted); r != wpkCVSOK) return r;
    if (wpkCVSResult r = PutFill(ctx, kBlanks, k); r != wpkCVSOK) return r;
    if (wpkCVSResult r = PutFontEscape(ctx, ctx->defaultFont, box.frameFont, &fitted); r != wpkCVSOK) return r;
  } else {
    // The text reached the frame: straight from its colour to the frame's.
    if (wpkCVSResult r = PutFontEscape(ctx, st->currentFont, box.frameFont, &fitted); r != wpkCVSOK) return r;
  }
  if (wpkCVSResult r = PutRaw(ctx, kFrameSide, 1); r != wpkCVSOK) return r;
  ctx->column = ClampU16(ctx->column + 1ull);
  st->currentFont = box.savedFont;
  if (wpkCVSResult r = PutFontEscape(ctx, box.frameFont, st->currentFont, &fitted); r != wpkCVSOK) return r;
  st->lineWidth = box.savedLineWidth;
  return wpkCVSOK;
}

// The next choice into the text buffer as the state's current record;
// *found false when every choice has been taken.
void GetNextKeyword(RenderContext* ctx, bool* found) {
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  *found = box.nextChoice < box.choices;
  if (!*found) return;
  const cvsFieldRecord field = BoxField(box);
  const std::uint16_t i = box.nextChoice++;
  if (i > 0) box.texts += sizeof(char16_t) * cvsFieldChoiceLength(field, static_cast<std::uint16_t>(i - 1));
  const std::uint16_t length = cvsFieldChoiceLength(field, i);
  const auto* text = reinterpret_cast<const char16_t*>(box.texts);
  // The buffer holds the longest shown text (sized when the box began
  // from the box's own copy of the record, which nothing else changes).
  const std::uint32_t shown = std::min(cvsFieldShownLength(text, length), box.textUnits);
  std::memcpy(box.textBuffer + kTextHeaderBytes, text, shown * sizeof(char16_t));
  const std::uint32_t bytes = kTextHeaderBytes + shown * static_cast<std::uint32_t>(sizeof(char16_t));
  const auto lengthWord = static_cast<std::uint16_t>(std::min<std::uint32_t>(bytes, 0xFFFF));
  std::memcpy(box.textBuffer + 2, &lengthWord, sizeof lengthWord);
  st->pos = RenderRecordPos{kRecNew, RTSIG_FIELD, box.textBuffer, nullptr, nullptr, box.textBuffer + bytes};
  box.currentMark =
      Mark(ctx, box, cvsFieldChoiceSelected(field, i) ? kRenderResMarkSelected : kRenderResMarkUnselected);
}

// The box is left: the paragraph's indents, width and font come back and
// the field record is done.
wpkCVSResult KeywordEnd(RenderContext* ctx) {
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  st->leftIndent = box.savedLeftIndent;
  st->firstIndent = box.savedFirstIndent;
  st->lineStartColumn = box.savedLineStart;
  st->lineWidth = box.savedLineWidth;
  st->currentFont = box.savedFont;
  wpkCVSResult r = wpkCVSOK;
  if (box.textHandle) {
    cvsHandleUnlock(box.textHandle);
    r = cvsHandleFree(&box.textHandle);
  }
  KeywordRelease(st);
  if (box.flags & kFBEnrichedSaved) ctx->state |= kRSEnriched;
  box.flags = 0;
  st->pos = RenderRecordPos{kRecDone, RTSIG_FIELD, nullptr, nullptr, nullptr, nullptr};
  return r;
}

// Where the box stands and how wide it is: at the current column of a
// line with text, else at the paragraph's indent on a new line; moved
// left or to a new line, then narrowed, when it passes the limit.
void PlaceBox(RenderContext* ctx, RenderState* st, std::uint32_t markWidth) {
  RenderFieldBox& box = st->box;
  const bool emptyLine = (st->flags & kPSLineEmpty) != 0;
  std::uint32_t left;
  if (emptyLine) {
    const bool noTextYet = (st->flags & kPSNoText) || st->textRecords == 0;
    left = noTextYet ? st->firstIndent : st->leftIndent;
    st->flags |= kPSNewLinePending;
  } else {
    left = ctx->column;
    Clear(&st->flags, kPSNewLinePending);
  }
  const std::uint32_t limit = InTable(ctx) ? st->lineWidth : ctx->margins[kMarginNoWrapWidth];
  std::uint32_t width = box.boxWidth;
  if (left + width > limit) {
    const std::uint32_t excess = left + width - limit;
    if (emptyLine && st->leftIndent + excess <= left) {
      left -= excess;
    } else if (!(st->flags & kPSNewLinePending)) {
      left = st->leftIndent;
      st->flags |= kPSNewLinePending;
    }
  }
  // Narrowed by the excess, but never below the frame, the mark and one
  // column of text, so that every line of the box makes progress.
  const std::uint32_t least = std::min(markWidth + kFieldFrameColumns + kMinTextColumns, kColumnMax);
  if (left + width > limit) width = std::max(limit > left ? limit - left : 0u, least);
  // Columns are 16 bits: the box ends within them.
  left = std::min(left, kColumnMax - least);
  width = std::min(width, kColumnMax - left);
  box.boxWidth = static_cast<std::uint16_t>(width);
  box.boxRight = static_cast<std::uint16_t>(left + width);
  st->leftIndent = st->firstIndent = st->lineStartColumn = static_cast<std::uint16_t>(left);
}

// A new box: the field record read, the box sized and placed, the
// paragraph's indents, width and font kept, the first choice prepared.
// The box reads its choices from a copy of the record in its own buffer:
// the reader's record is gone once a choice's marker test (inside a
// marker paragraph) reads the record after it.
wpkCVSResult KeywordBegin(RenderContext* ctx) {
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  const RenderRecordPos& pos = st->pos;
  const auto length = static_cast<std::uint32_t>(pos.recordEnd - pos.record);
  cvsFieldRecord field{};
  if (wpkCVSResult r = cvsFieldRecordRead(pos.record, length, &field); r != wpkCVSOK) return r;
  if (field.choices == 0) {
    st->pos.flags = static_cast<std::uint16_t>((st->pos.flags & ~kRecNew) | kRecDone);
    return wpkCVSOK;
  }
  box = RenderFieldBox{};
  if (field.flags & kFieldSecondMarks) box.flags |= kFBSecondMarks;
  const std::uint32_t markWidth = MarkWidth(ctx, box);
  std::uint32_t longestShown = 0;
  if (wpkCVSResult r = cvsFieldBoxWidth(ctx->ucs2Charset, field, markWidth, &box.boxWidth, &longestShown);
      r != wpkCVSOK)
    return r;
  if (wpkCVSResult r = cvsColorTextReset(&st->styleTexts); r != wpkCVSOK) return r;
  // Room for the header and the longest shown text (at most the box width
  // in characters, as every character takes a column or more), then the
  // copy of the record (at an even offset, so its texts stay aligned).
  box.textUnits = std::max<std::uint32_t>(box.boxWidth, longestShown);
  const std::uint32_t textBytes = kTextHeaderBytes + box.textUnits * static_cast<std::uint32_t>(sizeof(char16_t));
  // A field record is a word record: the sum stays far inside 32 bits.
  if (wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(textBytes + length, &box.textHandle, kMemZeroInit));
      r != wpkCVSOK)
    return r;
  box.textBuffer = static_cast<std::uint8_t*>(cvsHandleLock(box.textHandle));
  if (!box.textBuffer) {
    cvsHandleFree(&box.textHandle);
    return wpkCVSBadMemory;
  }
  std::uint8_t* copy = box.textBuffer + textBytes;
  std::memcpy(copy, pos.record, length);
  if (wpkCVSResult r = cvsFieldRecordRead(copy, length, &field); r != wpkCVSOK) {
    KeywordRelease(st);
    return r;
  }
  box.savedLeftIndent = st->leftIndent;
  box.savedFirstIndent = st->firstIndent;
  box.savedLineStart = st->lineStartColumn;
  box.savedLineWidth = st->lineWidth;
  box.savedFont = st->currentFont;
  box.flags |= kFBTopLinePending;
  if (ctx->state & kRSEnriched) box.flags |= kFBEnrichedSaved;
  ctx->state = static_cast<std::uint16_t>(ctx->state & ~kRSEnriched);  // boxes are plain text
  box.frameFont = (ctx->defaultFont & ~kColourMask) | (field.font & kColourMask);
  const std::uint32_t textFont = (field.font & ~kColourMask) | (ctx->defaultFont & kColourMask);
  const std::uint16_t signature = RTSIG_TEXT;
  std::memcpy(box.textBuffer, &signature, sizeof signature);
  std::memcpy(box.textBuffer + 4, &textFont, sizeof textFont);
  box.choices = field.choices;
  box.nextChoice = 0;
  box.selections = field.selections;
  box.lengths = field.lengths;
  box.texts = field.texts;
  PlaceBox(ctx, st, markWidth);
  // The text buffer becomes the current record once the first choice is
  // taken; until then the box keeps the field record's position.
  st->pos.flags = kRecNew;
  st->flags |= kPSInFieldBox;
  Clear(&st->flags, kPSNewParagraph);
  return wpkCVSOK;
}

// Step 5: the current choice's text inside the box; its line is closed
// when a new line was asked for or the text ended.  A step that only
// moves a style-text run on to its next text (the after text included)
// keeps the line open, so the after text stands on the choice's line.
wpkCVSResult RenderChoiceText(RenderContext* ctx) {
  if (wpkCVSResult r = RenderCDText(ctx); r != wpkCVSOK) return r;
  RenderState* st = ctx->current;
  RenderFieldBox& box = st->box;
  const bool lineEnds = (st->flags & kPSNewLinePending) || (st->pos.flags & kRecDone);
  if (!lineEnds) return wpkCVSOK;
  if (wpkCVSResult r = KeywordFinishLine(ctx); r != wpkCVSOK) return r;
  st->flags |= kPSNewLinePending;
  if (!(st->pos.flags & kRecDone)) return wpkCVSOK;
  bool found = false;
  GetNextKeyword(ctx, &found);
  if (!found) {
    box.flags |= kFBBottomLinePending;
    st->pos.flags = 0;  // the field record is not done before its bottom line
  }
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult KeywordProcess(RenderContext* ctx) {
  if (!ctx || !ctx->current) return wpkCVSFailed;
  RenderState* st = ctx->current;
  if (!(st->flags & kPSInFieldBox)) {
    bool written = false;
    if (wpkCVSResult r = WritePendingBlankLine(ctx, &written); r != wpkCVSOK || written) return r;
    return KeywordBegin(ctx);
  }
  RenderFieldBox& box = st->box;
  if (st->flags & kPSNewLinePending) {
    if (!(st->flags & kPSLineEmpty)) return WriteLine(ctx, false);
    if (wpkCVSResult r = SetupNewLine(ctx); r != wpkCVSOK) return r;
    Clear(&st->flags, kPSNewLinePending);
    ctx->state = static_cast<std::uint16_t>(ctx->state & ~kRSPartStart);
    if (!(box.flags & kFBTopLinePending)) {
      if (wpkCVSResult r = KeywordStartLine(ctx); r != wpkCVSOK) return r;
    }
  }
  if (box.flags & kFBTopLinePending) {
    if (wpkCVSResult r = KeywordStartLine(ctx); r != wpkCVSOK) return r;
    if (wpkCVSResult r = KeywordFinishLine(ctx); r != wpkCVSOK) return r;
    bool found = false;
    GetNextKeyword(ctx, &found);  // a box has a choice at least
    st->flags |= kPSNewLinePending;
    Clear(&box.flags, kFBTopLinePending);
    return wpkCVSOK;
  }
  if (box.flags & kFBBottomLinePending) {
    if (wpkCVSResult r = KeywordFinishLine(ctx); r != wpkCVSOK) return r;
    return KeywordEnd(ctx);
  }
  return RenderChoiceText(ctx);
}

void KeywordRelease(RenderState* state) {
  if (!state) return;
  RenderFieldBox& box = state->box;
  if (box.textHandle) {
    cvsHandleUnlock(box.textHandle);
    cvsHandleFree(&box.textHandle);
  }
  box.textBuffer = nullptr;
  state->flags = static_cast<std::uint8_t>(state->flags & ~kPSInFieldBox);
}

wpkCVSResult KeywordBoxWidth(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length,
                             std::uint16_t* width) {
  if (!ctx || !width) return wpkCVSFailed;
  *width = 0;
  cvsFieldRecord field{};
  if (wpkCVSResult r = cvsFieldRecordRead(record, length, &field); r != wpkCVSOK) return r;
  const std::uint32_t markWidth = ctx->resWidth[(field.flags & kFieldSecondMarks) ? 1 : 0];
  return cvsFieldBoxWidth(ctx->ucs2Charset, field, markWidth, width, nullptr);
}

std::uint16_t KeywordMarkMargin(const RenderContext* ctx) {
  if (!ctx || !ctx->current || !(ctx->current->flags & kPSInFieldBox)) return 0;
  return ClampU16(std::uint64_t{MarkWidth(ctx, ctx->current->box)} + kChoiceInnerColumns);
}

// Finishing a line: trailing white space off, right, centred and full
// justification within the line width, hand-over to the table cell or to
// the text part; the words of a line; and the enriched justification
// commands written at the start of a paragraph's text.
#include <algorithm>

#include "cstext.h"
#include "cvslayout.h"
#include "cvslayoutcalc.h"
#include "cvsmime.h"
#include "cvsstr.h"

namespace {

// Enriched command of each justification 0 to 4.
constexpr std::uint32_t kJustifyCommands[] = {kMIMEFlushLeft, kMIMEFlushRight, kMIMEFlushBoth, kMIMECenter,
                                              kMIMENoFill};
constexpr std::uint32_t kCommandUnits = kRenderMIMECommandMax + 1;  // with the NUL

// The next word between *p and the write position (escapes skipped in
// colour-escape mode): *p moves to its start; *length 0 when none is left.
wpkCVSResult NextWordInLine(const RenderContext* ctx, const char16_t** p, std::uint32_t* length) {
  const std::uint16_t colour = (ctx->state & kRSColorEscapes) ? 1 : 0;
  const auto n = static_cast<std::uint32_t>(ctx->writePos - *p);
  return cvsStrnFindNextWordExt(ctx->ucs2Charset, n, colour, p, length, nullptr);
}

// Inserts `count` spaces at `at` inside the current line; false when the
// buffer cannot take them.
bool InsertSpaces(RenderContext* ctx, char16_t* at, std::uint32_t count) {
  auto length = static_cast<std::uint32_t>(ctx->writePos - at);
  const auto capacity = static_cast<std::uint32_t>(ctx->bufferLimit - at);
  if (!InsertSpacesInLine(at, &length, capacity, 0, count)) return false;
  ctx->writePos = at + length;
  return true;
}

// Spreads the slack over the gaps after all words but the last.
wpkCVSResult JustifyFull(RenderContext* ctx, std::uint32_t slack) {
  std::uint16_t words = 0;
  if (wpkCVSResult r = WordsInLineOut(ctx, &words); r != wpkCVSOK) return r;
  if (words < 2) return wpkCVSOK;
  const std::uint32_t gaps = words - 1u;
  if (static_cast<std::uint32_t>(ctx->bufferLimit - ctx->writePos) < slack) return wpkCVSOK;  // left as it is
  const char16_t* p = ctx->textStart;
  for (std::uint32_t gap = 0; gap < gaps; ++gap) {
    std::uint32_t length = 0;
    if (wpkCVSResult r = NextWordInLine(ctx, &p, &length); r != wpkCVSOK) return r;
    if (length == 0) break;
    char16_t* after = const_cast<char16_t*>(p) + length;
    const std::uint32_t spaces = JustifyGapSpaces(slack, gaps, gap);
    InsertSpaces(ctx, after, spaces);  // room for all of them was checked above
    p = after + spaces;
  }
  ctx->column = ctx->current->lineWidth;
  return wpkCVSOK;
}

// Right, centred and full justification of a non-empty line.
wpkCVSResult JustifyLineOut(RenderContext* ctx, bool last) {
  RenderState* state = ctx->current;
  if (state->lineWidth <= ctx->column) return wpkCVSOK;
  const std::uint32_t slack = state->lineWidth - ctx->column;
  switch (LayoutDefinition(ctx, state)->Justification) {
    case kJustifyRight:
      if (InsertSpaces(ctx, ctx->textStart, slack)) ctx->column = state->lineWidth;
      return wpkCVSOK;
    case kJustifyCenter:
      if (InsertSpaces(ctx, ctx->textStart, slack / 2)) ctx->column = static_cast<std::uint16_t>(ctx->column + slack / 2);
      return wpkCVSOK;
    case kJustifyFull:
      return last ? wpkCVSOK : JustifyFull(ctx, slack);
    default:
      return wpkCVSOK;
  }
}

// Appends an enriched command as a word, its "<" not doubled.
wpkCVSResult PutMIMECommandToLine(RenderContext* ctx, std::uint32_t command, std::uint32_t* placed) {
  char16_t text[kCommandUnits] = {};
  wpkCVSResult r = cvsMIMECommandToString(ctx->mimeCommands, command, sizeof text, text);
  if (r != wpkCVSOK) return r;
  std::uint32_t n = 0;
  while (n + 1 < kCommandUnits && text[n]) ++n;
  return PlaceWord(ctx, text, n, LineEscapes::Raw, placed);
}

}  // namespace

wpkCVSResult WordsInLineOut(RenderContext* ctx, std::uint16_t* words) {
  if (!words) return wpkCVSFailed;
  *words = 0;
  if (ctx->current->flags & kPSInFieldBox) {  // a field box counts as one word
    *words = 1;
    return wpkCVSOK;
  }
  const char16_t* p = ctx->textStart;
  while (p < ctx->writePos) {
    std::uint32_t length = 0;
    if (wpkCVSResult r = NextWordInLine(ctx, &p, &length); r != wpkCVSOK) return r;
    if (length == 0) break;
    if (*words < 0xFFFF) ++*words;
    p += length;
  }
  return wpkCVSOK;
}

wpkCVSResult WriteLine(RenderContext* ctx, bool last) {
  RenderState* state = ctx->current;
  const bool inTable = (ctx->state & kRSInTable) != 0;
  // A cell whose records set up no line (a paragraph reference alone, say)
  // still stands between its borders, and its line start is known.
  if (inTable) {
    if (wpkCVSResult r = TableCellOpenLine(ctx); r != wpkCVSOK) return r;
  }
  // Trailing white space off, one column per character.
  while (ctx->writePos > state->lineStart) {
    const char16_t c[2] = {ctx->writePos[-1], 0};
    if (wpSTRIsspace(ctx->ucs2Charset, reinterpret_cast<const char*>(c)) != wpkSTRTrue) break;
    --ctx->writePos;
    if (ctx->column > 0) --ctx->column;
  }
  if (ctx->writePos <= ctx->textStart) state->flags |= kPSLineEmpty;
  if (!(state->flags & kPSLineEmpty) && !((ctx->state & kRSEnriched) && !inTable)) {
    if (wpkCVSResult r = JustifyLineOut(ctx, last); r != wpkCVSOK) return r;
  }
  if (inTable) {
    bool ready = false;
    if (wpkCVSResult r = TableCellFinishLine(ctx, &ready); r != wpkCVSOK) return r;
    if (ready) {
      wpkCVSResult r = WriteTextOut(ctx, ctx->lineBuffer, static_cast<std::uint32_t>(ctx->writePos - ctx->lineBuffer));
      ctx->writePos = ctx->lineBuffer;
      ctx->textStart = ctx->writePos;
      ctx->column = 0;
      if (r != wpkCVSOK) return r;
    }
    state->flags |= kPSLineEmpty;
    return TableSwitchToNextCell(ctx);
  }
  wpkCVSResult r = WriteTextOut(ctx, state->lineStart, static_cast<std::uint32_t>(ctx->writePos - state->lineStart));
  ctx->writePos = state->lineStart;
  ctx->textStart = ctx->writePos;
  ctx->column = 0;
  state->flags |= kPSLineEmpty;
  return r;
}

wpkCVSResult WriteMIMEPghJustification(RenderContext* ctx) {
  const std::uint16_t justification = LayoutDefinition(ctx, ctx->current)->Justification;
  if (justification >= std::size(kJustifyCommands)) return wpkCVSOK;  // no command for it
  const std::uint32_t command = kJustifyCommands[justification];
  if (command == ctx->currentJustifyCommand) return wpkCVSOK;
  std::uint32_t placed = 0;
  if (wpkCVSResult r = PutMIMECommandToLine(ctx, command, &placed); r != wpkCVSOK) return r;
  // Once any of it stands in the line it counts as written (a command
  // wider than the line is broken like a word, not retried for ever).
  if (placed > 0) ctx->currentJustifyCommand = command;
  return wpkCVSOK;
}

// Fuzz target: arbitrary UCS-2 text laid out into lines under arbitrary
// margins, justification, tab stops, line spacing and output modes.  The
// line layout is the library's; its finished lines go to this target's
// WriteTextOut in place of the renderer's.  Every text must end
// within a bounded number of steps without a crash or a write past the
// line buffer (which is exactly sized, so the sanitizer sees an overrun).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cvscharsets.h"
#include "cvscolor.h"
#include "cvsmime.h"
#include "cvsrender.h"
#include "fuzz_session.h"

wpkCVSResult WriteTextOut(RenderContext*, const char16_t* line, std::uint32_t n) {
  if (n > 0 && !line) std::abort();
  return wpkCVSOK;
}

wpkCVSResult RenderCDBodyPartMarker(RenderContext*) { return wpkCVSOK; }

namespace {

constexpr std::size_t kHeaderBytes = 16;  // settings taken from the front of the input
constexpr std::uint32_t kStepsPerCharacter = 64;
constexpr std::uint32_t kStepsSpare = 256;
constexpr std::uint32_t kStepsPerStyleCharacter = 8;  // before and after texts of special fonts


struct Layout {
  std::uint32_t session;
  RenderContext ctx{};
  RT_PABDEF def{};
  std::vector<char16_t> buffer;
  bool styleTexts = false;

  ~Layout() {
    if (styleTexts) StyleTextDeinit(&ctx.base);
    if (ctx.mimeCommands) cvsMIMEEnd(ctx.mimeCommands);
    if (ctx.colour) cvsColorDeinit(ctx.colour);
    if (ctx.ucs2Charset) cvsCharSetFree(session, ctx.ucs2Charset);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t session = FuzzSession();
  if (session == 0) std::abort();  // no session: the run proves nothing
  if (size < kHeaderBytes) return 0;
  // Margins m0 <= m2 <= m3 (small, so that widths and indents meet), the
  // twips margins, justification, spacing, modes, two tab stops.
  std::uint16_t m[kMarginCount];
  m[3] = data[0] % 100;
  m[2] = m[3] ? data[1] % (m[3] + 1) : 0;
  m[0] = m[2] ? data[2] % (m[2] + 1) : 0;
  m[1] = m[2] ? data[3] % (m[2] + 1) : 0;
  m[4] = static_cast<std::uint16_t>(data[4] * 40);
  m[5] = static_cast<std::uint16_t>(data[5] * 40);
  if (wpCVSSetConfig(session, wpkCVSSELPghDefMargins, sizeof m, m) != 0) std::abort();
  const std::uint8_t modes = data[6];
  const std::uint32_t colour = modes & 3, enriched = (modes & 4) ? 2 : 0;
  wpCVSSetConfig(session, wpkCVSSELColorSupport, 4, &colour);
  wpCVSSetConfig(session, wpkCVSSELRichTextSupport, 4, &enriched);

  Layout l;
  l.session = session;
  RenderContext& ctx = l.ctx;
  ctx.session = session;
  if (cvsCharSetGet(session, CSID_UCS2, &ctx.ucs2Charset) != 0 || cvsColorInit(session, &ctx.colour) != 0) std::abort();
  if (enriched && cvsMIMEBegin(session, &ctx.mimeCommands) != 0) std::abort();
  std::memcpy(ctx.margins, m, sizeof m);
  ctx.state = kRSPartStart;
  if (enriched) ctx.state |= kRSEnriched;
  if (!enriched && (colour == 1 || colour == 2)) ctx.state |= kRSColorEscapes;
  if (modes & 8) ctx.state |= kRSBreakWords;
  if (modes & 16) ctx.state |= kRSDelStrikeOut;
  ctx.bufferSize = 6u * m[3] + 1;
  l.buffer.resize(ctx.bufferSize);
  ctx.lineBuffer = l.buffer.data();
  ctx.writePos = ctx.textStart = ctx.lineBuffer;
  ctx.bufferLimit = ctx.lineBuffer + ctx.bufferSize;
  ctx.avgCharWidth = 142;
  cvsColorSetFontCCDefault(ctx.colour, &ctx.defaultFont);
  RT_PABDEF& def = l.def;
  def.Header.Signature = RTSIG_PABDEF;
  def.Header.Length = sizeof def;
  def.Justification = data[7] % 6;  // 5: no such justification
  def.LineSpacing = data[8] & 3;
  def.LeftMargin = static_cast<WORD>(data[9] * 60);
  def.FirstLineLeftMargin = static_cast<WORD>(data[10] * 60);
  def.Tabs = data[11] % (RT_MAX_TABS + 2);
  for (int i = 0; i < RT_MAX_TABS; ++i) def.Tab[i] = static_cast<SWORD>((data[12] + i * data[13]) * 37 - 500);
  RenderState& s = ctx.base;
  ctx.current = &s;
  s.flags = kPSNewParagraph | kPSLineEmpty | kPSFirstLine;
  const std::uint16_t copies[kMarginCount] = {m[0], m[4], m[1], m[5], m[2], m[3]};
  std::memcpy(s.margins, copies, sizeof copies);
  s.lineStart = ctx.lineBuffer;
  s.currentFont = ctx.defaultFont;
  s.definition = &def;
  if (StyleTextInit(&ctx, &s) != 0) std::abort();
  l.styleTexts = true;
  SetPABParameters(&ctx, &s);

  // The rest: text records of at most 255 characters, each with a font
  // taken from its first two bytes (attributes and colour).
  std::size_t at = kHeaderBytes;
  while (at + 2 <= size) {
    const std::size_t chars = std::min<std::size_t>((size - at - 2) / 2, data[14] | 1);
    std::vector<std::uint8_t> record(8 + chars * 2);
    const WORD sig = 0xFF85, length = static_cast<WORD>(record.size());
    const std::uint32_t font = ctx.defaultFont | (data[at] & 0x3F) << 8 | (data[at + 1] % 15) << 16;
    std::memcpy(record.data(), &sig, 2);
    std::memcpy(record.data() + 2, &length, 2);
    std::memcpy(record.data() + 4, &font, 4);
    std::memcpy(record.data() + 8, data + at + 2, chars * 2);
    at += 2 + chars * 2;
    s.pos = RenderRecordPos{kRecNew, sig, record.data(), nullptr, nullptr, record.data() + record.size()};
    // Steps allowed: a few per character and per line of spacing, for the
    // record's text and for the style texts its font puts around it.
    const std::uint64_t perCharacter = def.LineSpacing + 2u;
    const std::uint64_t base = kStepsSpare + s.pendingBlankLines + kStepsPerCharacter * (chars + 1) * perCharacter;
    for (std::uint64_t steps = 0; !(s.pos.flags & kRecDone); ++steps) {
      const std::uint64_t style =
          kStepsPerStyleCharacter * perCharacter * (s.styleTexts.beforeLength + s.styleTexts.afterLength);
      if (steps > base + style) std::abort();  // no progress
      if (RenderCDText(&ctx) != 0) break;
    }
    if (chars == 0) break;
  }
  if (!(s.flags & kPSLineEmpty)) WriteLine(&ctx, true);
  return 0;
}

// Text body parts of the renderer: finished lines written into the current
// part (split at the text length limit, colour runs taken out in
// colour-run mode), parts closed, converted into the output charset and
// listed, and style texts rendered in place of records.
#include <cstring>
#include <string>

#include "cdput.h"
#include "cmem.h"
#include "cvsbplist.h"
#include "cvsconvert.h"
#include "cvsobject.h"
#include "cvsrenderint.h"

namespace {

constexpr std::uint32_t kRunHeaderBytes = 8;  // u8 run attribute, 3 bytes padding, u32 lines

bool InTable(const RenderContext* ctx) { return (ctx->state & kRSInTable) != 0; }

std::uint32_t TextLength(const char16_t* text) {
  // The text must end in a zero unit; the count leaves that terminator out.
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Opens the writers of an empty part.
wpkCVSResult OpenPart(RenderContext* ctx) {
  // Text and colour runs share one output kind, so a part is wholly in files or wholly in memory.
  // The text's file type comes from partDesc, which therefore has to be settled before the part's
  // first line is written.
  const bool files = ctx->state & kRSOutputFiles;
  const std::uint32_t kind = files ? kCDPutFile : kCDPutMemory;
  wpkCVSResult r = cvsCDPutBegin(ctx->session, kind, cvsBodyPartTypeToFileType(ctx->partDesc.type), kCDPutModeRaw,
                                 &ctx->textWriter);
  if (r != wpkCVSOK || !(ctx->state & kRSColorRuns)) return r;
  r = cvsCDPutBegin(ctx->session, kind, cvsBodyPartTypeToFileType(kBPTypeColorRuns), kCDPutModeRaw,
                    &ctx->runWriter);
  if (r == wpkCVSOK) r = cvsColorRunLenInit(ctx->colour, &ctx->runAttribute);
  return r;
}

// A descriptor of the colour-run entries of the current part.
cvsBPDesc RunDesc(const RenderContext* ctx, const cvsBPDesc& text, std::uint32_t type) {
  // Only numbers are copied from the text's descriptor. Its text handles stay 0 here, so no handle
  // ends up with two owners.
  cvsBPDesc d{};
  d.type = type;
  d.reserved1 = text.reserved1;
  d.charset = ctx->outputCSID;
  d.reserved2 = text.reserved2;
  return d;
}

// Lists the run data and the run header of the part just listed.
wpkCVSResult ListRuns(RenderContext* ctx, const cvsBPDesc& text, std::uint32_t lines) {
  cvsBFDesc runs{};
  wpkCVSResult r = cvsCDPutEnd(ctx->runWriter, &runs);
  // Cleared before the result is checked, so a failed end is not followed by a second one on the
  // same writer.
  ctx->runWriter = 0;
  if (r != wpkCVSOK) return r;
  cvsBPDesc d = RunDesc(ctx, text, kBPTypeColorRuns);
  // RenderListPut takes or frees the descriptor and data even when it fails, so the error return
  // has nothing to release.
  if ((r = RenderListPut(ctx, ctx->mainList, &d, &runs, false)) != wpkCVSOK) return r;

  cvsBFDesc header{kBFDescMemory, kRunHeaderBytes, 0};
  if ((r = cvsMapCMemError(cnMemHandleAlloc(kRunHeaderBytes, &header.data, kMemZeroInit))) != wpkCVSOK) return r;
  auto* bytes = static_cast<std::uint8_t*>(cvsHandleLock(header.data));
  if (!bytes) {
    cvsHandleFree(&header.data);
    return wpkCVSBadMemory;
  }
  bytes[0] = ctx->runAttribute;
  // The line count goes to offset 4 and the zeroed allocation supplies the padding. Attribute 3
  // with 12 lines gives 03 00 00 00 0C 00 00 00 on a little-endian machine.
  std::memcpy(bytes + 4, &lines, sizeof lines);
  cvsHandleUnlock(header.data);
  d = RunDesc(ctx, text, kBPTypeColorRunHeader);
  return RenderListPut(ctx, ctx->mainList, &d, &header, false);
}

}  // namespace

wpkCVSResult WriteTextOut(RenderContext* ctx, const char16_t* line, std::uint32_t n) {
  // Colour escapes don't count towards the limit or partSize, only the characters that remain
  // without them.
  const std::uint32_t visible = (ctx->state & kRSColorEscapes) ? cvsColorCharsInLineSansColor(line, n) : n;
  wpkCVSResult r = wpkCVSOK;
  // With a limit of 1000, partSize 990 and a two-character line end, 8 visible characters still
  // fit (1000) while 9 start a new part (1001). The sum is 64-bit so that it cannot wrap below the
  // limit.
  if (ctx->textLengthLimit != 0 &&
      std::uint64_t{ctx->partSize} + visible + ctx->eolLength > ctx->textLengthLimit) {
    if (ctx->partSize == 0) return wpkCVSBadSize;  // one line alone passes the limit
    // Closing the part hands the descriptor's handles to the list, so the continuation needs its
    // own copy made beforehand.
    cvsBPDesc next{};
    if ((r = cvsBodyPartDescCopy(ctx->session, &ctx->partDesc, &next)) != wpkCVSOK) return r;
    // No flush: it could enter WriteLine for the current line while a line is already being
    // written.
    r = StartNewTextBodyPart(ctx, false);
    cvsBodyPartDescFree(&ctx->partDesc);
    ctx->partDesc = next;
    if (r != wpkCVSOK) return r;
  }
  // Writers open with the first line, so a part that never gets one produces no output.
  if (!ctx->textWriter && (r = OpenPart(ctx)) != wpkCVSOK) return r;

  // Declared outside the block because text may point into it until the write below.
  std::u16string plain;
  const char16_t* text = line;
  std::uint32_t chars = n;
  if (ctx->state & kRSColorRuns) {
    std::string runs;
    if ((r = cvsColorEscLineToRunLen(ctx->colour, line, n, &plain, &runs)) != wpkCVSOK) return r;
    if ((r = cvsCDPutData(ctx->runWriter, runs.data(), static_cast<std::uint32_t>(runs.size()))) != wpkCVSOK)
      return r;
    text = plain.data();
    chars = static_cast<std::uint32_t>(plain.size());
  }
  if (chars && (r = cvsCDPutData(ctx->textWriter, text, chars * sizeof(char16_t))) != wpkCVSOK) return r;
  // An empty end-of-line text counts one character but writes none.
  const std::uint32_t eolChars = TextLength(ctx->eolString);
  if (eolChars && (r = cvsCDPutData(ctx->textWriter, ctx->eolString, eolChars * sizeof(char16_t))) != wpkCVSOK)
    return r;
  ++ctx->partLines;
  ctx->partSize += visible + ctx->eolLength;
  return wpkCVSOK;
}

wpkCVSResult EndCurrentTextBodyPart(RenderContext* ctx, bool flush) {
  wpkCVSResult r = wpkCVSOK;
  if (flush && !(ctx->current->flags & kPSLineEmpty) && (r = WriteLine(ctx, true)) != wpkCVSOK) return r;
  // Tested after the flush, since the flushed line may itself have opened the writer.
  if (!ctx->textWriter) {
    ctx->partSize = ctx->partLines = 0;
    return wpkCVSOK;
  }
  cvsBFDesc text{};
  r = cvsCDPutEnd(ctx->textWriter, &text);
  ctx->textWriter = 0;
  // Both values are saved and the counters cleared before the error check, so a failed end still
  // leaves the state ready for a new part.
  const std::uint32_t lines = ctx->partLines;
  const bool hasText = ctx->partSize != 0;
  ctx->partSize = ctx->partLines = 0;
  if (r != wpkCVSOK) return r;
  if (!hasText) return cvsBuffFileDescFree(ctx->session, &text);
  const std::uint32_t convertFlags = (ctx->state & kRSOutputFiles) ? kCVSConvertToFile : 0;
  // Text is collected in UCS-2 and converted only here, so the length limit counts characters, not
  // bytes of the output charset.
  r = cvsConvertCharSetInPlace(ctx->session, kRenderUCS2Charset, ctx->outputCSID, convertFlags, &text);
  if (r != wpkCVSOK) {
    cvsBuffFileDescFree(ctx->session, &text);
    return r;
  }
  // Its handles belong to the list after the next call and must not be used or freed through this
  // copy.
  const cvsBPDesc listed = ctx->partDesc;  // the numbers the run entries copy
  if ((r = RenderListPut(ctx, ctx->mainList, &ctx->partDesc, &text, true)) != wpkCVSOK) return r;
  // The run entries are put without starting a new part, so they have to follow their text
  // directly.
  if (ctx->runWriter) r = ListRuns(ctx, listed, lines);
  return r;
}

wpkCVSResult StartNewTextBodyPart(RenderContext* ctx, bool flush) {
  if (wpkCVSResult r = EndCurrentTextBodyPart(ctx, flush); r != wpkCVSOK) return r;
  const std::uint32_t type = ctx->markerDesc.type;
  if ((ctx->state & kRSMarkerPending) && (type == kBPTypePlainText || type == kBPTypeEnrichedText)) {
    // The marker describes the text that follows it.
    cvsBodyPartDescFree(&ctx->partDesc);
    ctx->partDesc = ctx->markerDesc;
    // The handles have moved to partDesc. Without this reset RenderMarkerConsumed would free them
    // while partDesc still holds them.
    ctx->markerDesc = cvsBPDesc{};
    RenderMarkerConsumed(ctx);
  }
  // Overrides the type of a plain-text marker as well.
  if (ctx->state & kRSEnriched) ctx->partDesc.type = kBPTypeEnrichedText;
  ctx->state |= kRSPartStart;
  return wpkCVSOK;
}

wpkCVSResult WriteTextSpecial(RenderContext* ctx, const char16_t* text) {
  RenderState* st = ctx->current;
  // Hidden paragraphs and marker paragraphs show nothing.
  if (!text || (st->flags & kPSHidden) || (ctx->state & kRSInMarkerParagraph)) return wpkCVSOK;
  const std::uint32_t chars = TextLength(text);
  if (InTable(ctx)) return TableCreateCDTextRecord(ctx, text, chars);

  // The text as a text record of the current font.
  const std::uint32_t bytes = sizeof(RT_TEXT) + chars * sizeof(char16_t);
  std::uint32_t handle = 0;
  wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(bytes, &handle, kMemZeroInit));
  if (r != wpkCVSOK) return r;
  auto* record = static_cast<std::uint8_t*>(cvsHandleLock(handle));
  if (!record) {
    cvsHandleFree(&handle);
    return wpkCVSBadMemory;
  }
  RT_TEXT header{};
  header.Header.Signature = RTSIG_TEXT;
  // The length field has 16 bits: 40000 characters need over 80000 bytes and are stored as 0xFFFF.
  // The full extent is kept by the end pointers in the position below.
  header.Header.Length = static_cast<WORD>(bytes > 0xFFFF ? 0xFFFF : bytes);
  header.FontID = st->currentFont;
  std::memcpy(record, &header, sizeof header);
  std::memcpy(record + sizeof header, text, chars * sizeof(char16_t));

  // The text is rendered by pointing the state at the built record and calling RenderCDText until
  // it reports the record done.
  const RenderRecordPos saved = st->pos;
  const auto* start = reinterpret_cast<const char16_t*>(record + sizeof header);
  st->pos = RenderRecordPos{kRecNew, RTSIG_TEXT, record, start, start + chars, record + bytes};
  while (r == wpkCVSOK && !(st->pos.flags & kRecDone)) r = RenderCDText(ctx);
  // Restored on failure too, and before the memory is released, because the position points into
  // it.
  st->pos = saved;
  cvsHandleUnlock(handle);
  cvsHandleFree(&handle);
  return r;
}

// Joins the texts so that they are rendered as one record. The list ends at its first null entry;
// a null list fails, while an empty one renders an empty text.
wpkCVSResult WriteStringsSpecial(RenderContext* ctx, const char16_t* const* list) {
  if (!list) return wpkCVSFailed;
  std::u16string joined;
  try {
    for (const char16_t* const* s = list; *s; ++s) joined += *s;
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  return WriteTextSpecial(ctx, joined.c_str());
}

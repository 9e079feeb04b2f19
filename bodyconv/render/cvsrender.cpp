// Rendering rich-text bodies into body-part lists: the exported entry
// point, the rendering context's set-up and clean-up, and the record loop
// that dispatches each record by its signature.
#include "cvsrenderint.h"

#include <cstring>

#include "cdget.h"
#include "cdput.h"
#include "cmem.h"
#include "cvsbplist.h"
#include "cvscharsets.h"
#include "cvsmime.h"
#include "cvsobject.h"
#include "cvsresobj.h"
#include "cvsstr.h"

namespace {

constexpr std::uint32_t kSelectorEnriched = 2;       // selector 10: enriched output
constexpr std::uint32_t kColorEscapesOnly = 1;       // selector 9: escapes
constexpr std::uint32_t kColorEscapesAndRuns = 2;    // selector 9: escapes and runs
constexpr std::uint16_t kDelStrikeOutOn = 1;         // selector 17
constexpr std::uint16_t kStyleNamePABIDOffset = 8;   // u16 in a style-name record
constexpr std::uint16_t kHotspotTypeOffset = 4;      // u16 in a hotspot-begin record

// Keeps the first failure of a sequence of steps.
void Keep(wpkCVSResult* first, wpkCVSResult r) {
  if (*first == wpkCVSOK) *first = r;
}

bool IsHidden(const RenderContext* ctx) { return (ctx->current->flags & kPSHidden) != 0; }
bool InTable(const RenderContext* ctx) { return (ctx->state & kRSInTable) != 0; }

wpkCVSResult AllocLocked(std::uint32_t bytes, std::uint32_t* handle, void** address) {
  wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(bytes, handle, kMemZeroInit));
  if (r != wpkCVSOK) return r;
  *address = cvsHandleLock(*handle);
  if (!*address) {
    cvsHandleFree(handle);
    return wpkCVSBadMemory;
  }
  return wpkCVSOK;
}

void FreeLocked(std::uint32_t* handle) {
  if (*handle) cvsHandleUnlock(*handle);
  cvsHandleFree(handle);
}

// Reads the resource strings and the configuration the rendering uses and
// sets the state bits from them.
wpkCVSResult ReadSettings(RenderContext* ctx, const BFDesc* input) {
  for (std::uint32_t i = 0; i < kRenderResCount; ++i) {
    if (wpkCVSResult r = cvsResourceStrGet(ctx->session, kRenderResIds[i], &ctx->resText[i]); r != wpkCVSOK)
      return r;
  }
  std::uint32_t richTextSupport = 0, colorSupport = 0;
  std::uint16_t delStrikeOut = 0;
  wpkCVSResult r = cvsConfigGetEOLString(ctx->session, ctx->eolString);
  if (r == wpkCVSOK) r = cvsConfigGetTextLenMax(ctx->session, &ctx->textLengthLimit);
  if (r == wpkCVSOK) r = cvsConfigGetRichTextSupport(ctx->session, &richTextSupport);
  if (r == wpkCVSOK) r = cvsConfigGetColorSupport(ctx->session, &colorSupport);
  if (r == wpkCVSOK) r = cvsConfigGetDelStrikeOut(ctx->session, &delStrikeOut);
  if (r == wpkCVSOK) r = cvsConfigGetPghDefMargins(ctx->session, ctx->margins);
  if (r == wpkCVSOK) r = cvsConfigGetCharSetApp(ctx->session, &ctx->appCSID);
  if (r != wpkCVSOK) return r;
  ctx->eolString[kRenderEOLUnits - 1] = 0;

  std::uint16_t s = kRSPartStart;
  const bool enriched = richTextSupport == kSelectorEnriched;
  if (enriched) s |= kRSEnriched;
  if (!enriched && (colorSupport == kColorEscapesOnly || colorSupport == kColorEscapesAndRuns)) {
    s |= kRSColorEscapes;
    if (colorSupport == kColorEscapesAndRuns) s |= kRSColorRuns;
  }
  if (delStrikeOut == kDelStrikeOutOn) s |= kRSDelStrikeOut;
  if (ctx->flags & kRenderInPlace)
    s |= kRSAttachInPlace;
  else
    s |= kRSMarkerTextsInline;
  if ((ctx->flags & kRenderToFiles) || input->kind == kBFDescFile) s |= kRSOutputFiles;
  if (ctx->flags & kRenderBreakWords) s |= kRSBreakWords;
  ctx->state = s;
  ctx->skipMode = kSkipNone;
  return wpkCVSOK;
}

// The base line state at the start of the body.
wpkCVSResult InitBaseState(RenderContext* ctx) {
  const std::uint16_t* m = ctx->margins;
  ctx->lineWidths[0] = m[kMarginNoWrapWidth];
  ctx->lineWidths[1] = m[kMarginWrapWidth];
  ctx->lineWidths[2] = m[kMarginNoWrapWidth];
  RenderState* st = &ctx->base;
  ctx->current = st;
  if (wpkCVSResult r = StyleTextInit(ctx, st); r != wpkCVSOK) return r;
  if (wpkCVSResult r = cvsCDPutSetDefaultPABDef(ctx->session, &ctx->defaultDef); r != wpkCVSOK) return r;
  st->definition = &ctx->defaultDef;
  st->flags = kPSNewParagraph | kPSLineEmpty | kPSFirstLine;
  st->pendingSpacing = st->pendingBlankLines = 0;
  st->margins[kCopyLeftCols] = m[kMarginLeftCols];
  st->margins[kCopyLeftTwips] = m[kMarginLeftTwips];
  st->margins[kCopyFirstCols] = m[kMarginFirstCols];
  st->margins[kCopyFirstTwips] = m[kMarginFirstTwips];
  st->margins[kCopyWrapWidth] = m[kMarginWrapWidth];
  st->margins[kCopyNoWrapWidth] = m[kMarginNoWrapWidth];
  if (wpkCVSResult r = cvsColorSetFontCCDefault(ctx->colour, &ctx->defaultFont); r != wpkCVSOK) return r;
  st->currentFont = ctx->defaultFont;
  ctx->avgCharWidth = kRenderAvgCharWidth;
  return SetPABParameters(ctx, st);
}

// Display width of a NUL-terminated UCS-2 text.
wpkCVSResult TextWidth(const RenderContext* ctx, const char16_t* text, std::uint32_t* width) {
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return cvsColorDisplayWidth(ctx->ucs2Charset, text, n, false, width);
}

// Frees everything the context holds, in the reverse order of building;
// the first failure is kept in *first.
void FreeContext(RenderContext* ctx, wpkCVSResult* first) {
  for (RenderPABNode* node = ctx->definitions; node;) {
    RenderPABNode* next = node->next;
    std::uint32_t h = node->handle;
    FreeLocked(&h);
    node = next;
  }
  ctx->definitions = ctx->lastDefinition = nullptr;
  for (std::uint32_t page = 0; page < kRenderPABPages; ++page) {
    FreeLocked(&ctx->pabPageHandle[page]);
    ctx->pabPage[page] = nullptr;
  }
  FreeLocked(&ctx->runHandle);
  ctx->runBuffer = nullptr;
  // A field box that a failure cut short still holds its text buffer.
  FreeLocked(&ctx->base.box.textHandle);
  ctx->base.box.textBuffer = nullptr;
  if (ctx->appCharset) Keep(first, cvsCharSetFree(ctx->session, ctx->appCharset));
  ctx->appCharset = 0;
  FreeLocked(&ctx->lineHandle);
  ctx->lineBuffer = ctx->writePos = ctx->bufferLimit = ctx->textStart = nullptr;
  KeywordRelease(&ctx->base);
  Keep(first, StyleTextDeinit(&ctx->base));
  if (ctx->mimeCommands) Keep(first, cvsMIMEEnd(ctx->mimeCommands));
  ctx->mimeCommands = 0;
  if (ctx->colour) Keep(first, cvsColorDeinit(ctx->colour));
  ctx->colour = 0;
  if (ctx->reader) Keep(first, cvsCDGetEnd(ctx->reader));
  ctx->reader = 0;
  if (ctx->ucs2Charset) Keep(first, cvsCharSetFree(ctx->session, ctx->ucs2Charset));
  ctx->ucs2Charset = 0;
  // Writers left open by a failure, with what they wrote.
  for (std::uint32_t* writer : {&ctx->textWriter, &ctx->runWriter}) {
    if (!*writer) continue;
    cvsBFDesc left{};
    if (cvsCDPutEnd(*writer, &left) == wpkCVSOK) cvsBuffFileDescFree(ctx->session, &left);
    *writer = 0;
  }
  cvsBodyPartDescFree(&ctx->partDesc);
  cvsBodyPartDescFree(&ctx->markerDesc);
  if (ctx->appendedList) cvsBodyPartListFree(ctx->appendedList);
  ctx->appendedList = 0;
}

// Builds the context (steps in order; a failure frees what was built).
wpkCVSResult RenderBegin(std::uint32_t hSession, const BFDesc* input, std::uint16_t outputCSID, std::uint32_t flags,
                         RenderContext** out) {
  *out = nullptr;
  std::uint32_t handle = 0;
  void* block = nullptr;
  wpkCVSResult r = AllocLocked(sizeof(RenderContext), &handle, &block);
  if (r != wpkCVSOK) return r;
  auto* ctx = static_cast<RenderContext*>(block);
  ctx->handle = handle;
  ctx->session = hSession;
  ctx->flags = flags;
  ctx->outputCSID = outputCSID;
  ctx->current = &ctx->base;

  r = ReadSettings(ctx, input);
  if (r == wpkCVSOK) r = cvsCharSetGet(hSession, kRenderUCS2Charset, &ctx->ucs2Charset);
  if (r == wpkCVSOK) {
    ctx->nulSize = cvsStrNulSize(ctx->ucs2Charset);
    r = TextWidth(ctx, ctx->resText[kRenderResMarkSelected], &ctx->resWidth[0]);
  }
  if (r == wpkCVSOK) r = TextWidth(ctx, ctx->resText[kRenderResMarkSelected2], &ctx->resWidth[1]);
  if (r == wpkCVSOK) {
    ctx->eolLength = 0;
    while (ctx->eolString[ctx->eolLength]) ++ctx->eolLength;
    if (ctx->eolLength == 0) ctx->eolLength = 1;
    r = cvsCDGetBegin(hSession, input, kCDGetRecords, &ctx->reader);
  }
  if (r == wpkCVSOK) r = cvsBodyPartListCreate(hSession, &ctx->mainList);
  if (r == wpkCVSOK) r = cvsBodyPartListCreate(hSession, &ctx->appendedList);
  if (r == wpkCVSOK) r = cvsColorInit(hSession, &ctx->colour);
  if (r == wpkCVSOK && (ctx->state & kRSEnriched)) r = cvsMIMEBegin(hSession, &ctx->mimeCommands);
  if (r == wpkCVSOK) r = InitBaseState(ctx);
  if (r == wpkCVSOK) r = cvsCDGetInitDefaultDesc(outputCSID, &ctx->partDesc);
  if (r == wpkCVSOK) {
    if (ctx->state & kRSEnriched) ctx->partDesc.type = kBPTypeEnrichedText;
    ctx->markerDesc = ctx->partDesc;  // no texts yet: a plain copy
    // 32-bit arithmetic: six times the widest line and a terminator.
    ctx->bufferSize = kRenderLineBufferFactor * std::uint32_t{ctx->margins[kMarginNoWrapWidth]} + 1;
    void* p = nullptr;
    r = AllocLocked(ctx->bufferSize * sizeof(char16_t), &ctx->lineHandle, &p);
    ctx->lineBuffer = static_cast<char16_t*>(p);
  }
  if (r == wpkCVSOK && (ctx->state & kRSColorRuns)) {
    void* p = nullptr;
    r = AllocLocked(ctx->bufferSize * sizeof(char16_t), &ctx->runHandle, &p);
    ctx->runBuffer = static_cast<char16_t*>(p);
  }
  if (r == wpkCVSOK) {
    ctx->writePos = ctx->textStart = ctx->base.lineStart = ctx->lineBuffer;
    ctx->bufferLimit = ctx->lineBuffer + ctx->bufferSize - 1;  // the last unit keeps a terminator
    r = cvsCharSetGet(hSession, ctx->appCSID, &ctx->appCharset);
  }
  if (r != wpkCVSOK) {
    wpkCVSResult ignored = wpkCVSOK;
    FreeContext(ctx, &ignored);
    if (ctx->mainList) cvsBodyPartListFree(ctx->mainList);
    FreeLocked(&handle);
    return r;
  }
  *out = ctx;
  return wpkCVSOK;
}

// Appends a copy of a paragraph definition record to the context's list
// and, when it is the first with its id, to the index.
wpkCVSResult AddParagraphDefinition(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  if (length < sizeof(RT_PABDEF)) return wpkCVSReadError;
  RT_PABDEF def;
  std::memcpy(&def, record, sizeof def);
  const std::uint32_t page = def.PABID / kRenderPABPageIds;
  if (!ctx->pabPage[page]) {
    void* block = nullptr;
    if (wpkCVSResult r = AllocLocked(sizeof(RenderPABPage), &ctx->pabPageHandle[page], &block); r != wpkCVSOK)
      return r;
    ctx->pabPage[page] = static_cast<RenderPABPage*>(block);  // zeroed: no ids yet
  }
  std::uint32_t handle = 0;
  void* block = nullptr;
  if (wpkCVSResult r = AllocLocked(sizeof(RenderPABNode), &handle, &block); r != wpkCVSOK) return r;
  auto* node = static_cast<RenderPABNode*>(block);
  node->handle = handle;
  node->def = def;
  node->previous = ctx->lastDefinition;
  if (ctx->lastDefinition)
    ctx->lastDefinition->next = node;
  else
    ctx->definitions = node;
  ctx->lastDefinition = node;
  RenderPABNode*& first = ctx->pabPage[page]->first[def.PABID % kRenderPABPageIds];
  if (!first) first = node;  // a later definition with the same id is never used
  return wpkCVSOK;
}

// A style-name record: whether it names a body-part marker style, and
// which paragraph definition it applies to.
wpkCVSResult StyleName(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  std::uint16_t isMarker = 0, pabid = 0;
  std::uint32_t kind = 0;
  if (!RenderRecordU16(record, length, kStyleNamePABIDOffset, &pabid)) return wpkCVSReadError;
  if (wpkCVSResult r = cvsCDGetIsBodyPartMarkerStyleName(ctx->reader, record, &isMarker, &kind); r != wpkCVSOK)
    return r;
  if (!isMarker) {
    ctx->state &= static_cast<std::uint16_t>(~kRSMarkerStyleSeen);
    return wpkCVSOK;
  }
  ctx->state |= kRSMarkerStyleSeen;
  ctx->markerKind = kind;
  ctx->markerPABID = pabid;
  return wpkCVSOK;
}

// An 0xFF91 record: its NUL-terminated text between resource strings 3 and 4.
wpkCVSResult SpecialText(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  std::uint32_t chars = 0;
  if (!RenderRecordText(record, length, sizeof(RT_SPECIAL_TEXT), &chars)) return wpkCVSReadError;
  const char16_t* list[] = {ctx->resText[kRenderResOpenSpecial],
                            reinterpret_cast<const char16_t*>(record + sizeof(RT_SPECIAL_TEXT)),
                            ctx->resText[kRenderResCloseSpecial], nullptr};
  return WriteStringsSpecial(ctx, list);
}

// A hotspot-begin record: its contents are skipped unless a popup without
// a marker ends the skip.
wpkCVSResult HotSpotBegin(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  ctx->skipMode = kSkipHotspot;
  std::uint16_t type = 0;
  if (!RenderRecordU16(record, length, kHotspotTypeOffset, &type)) return wpkCVSReadError;
  if (type == RT_HOTSPOT_POPUP) return RenderCDHotSpotPopup(ctx, record, length);
  if (type != RT_HOTSPOT_FILE) return wpkCVSOK;
  if ((ctx->state & kRSMarkerPending) && ctx->markerDesc.type == kBPTypeAttachedFile) {
    // A marker already announced this attachment.
    RenderMarkerConsumed(ctx);
    return wpkCVSOK;
  }
  if ((ctx->state & kRSAttachInPlace) && !InTable(ctx)) {
    if (wpkCVSResult r = StartNewTextBodyPart(ctx, true); r != wpkCVSOK) return r;
  }
  return RenderCDHotSpotFile(ctx, record, length);
}

// One record of the loop, after the skip modes.
wpkCVSResult Dispatch(RenderContext* ctx, std::uint16_t signature, const std::uint8_t* record, std::uint32_t length) {
  switch (signature) {
    case RTSIG_PARAGRAPH:
    case RTSIG_PABREF:
    case RTSIG_TEXT:
    case RTSIG_FIELD:
      if (InTable(ctx)) return IsHidden(ctx) ? wpkCVSOK : TablePutCDRecord(ctx, signature, record, length);
      while (!(ctx->current->pos.flags & kRecDone)) {
        if (wpkCVSResult r = RenderCDRecord(ctx); r != wpkCVSOK) return r;
      }
      return wpkCVSOK;
    case RTSIG_PABDEF:
      return AddParagraphDefinition(ctx, record, length);
    case RTSIG_TABLE_BEGIN:
      if (IsHidden(ctx)) return wpkCVSOK;
      if (!(ctx->current->flags & kPSLineEmpty)) {
        if (wpkCVSResult r = WriteLine(ctx, true); r != wpkCVSOK) return r;
      }
      return TableBegin(ctx, record, length);
    case RTSIG_TABLE_CELL:
      return InTable(ctx) && !IsHidden(ctx) ? TableAllocNextCell(ctx, record, length) : wpkCVSOK;
    case RTSIG_TABLE_END: {
      if (!InTable(ctx) || IsHidden(ctx)) return wpkCVSOK;
      wpkCVSResult r = TableProcess(ctx);
      Keep(&r, TableEnd(ctx));
      return r;
    }
    case RTSIG_STYLE_NAME:
      return StyleName(ctx, record, length);
    case RTSIG_NO_IMAGES_BEGIN:
      ctx->skipMode = kSkipNoImages;
      return wpkCVSOK;
    case RTSIG_SPECIAL_TEXT:
      return SpecialText(ctx, record, length);
    case RTSIG_OBJECT_A:
    case RTSIG_OBJECT_B:
    case RTSIG_OBJECT_C:
      return WriteTextSpecial(ctx, ctx->resText[kRenderResObject]);
    case RTSIG_TIFF_IMAGE:
    case RTSIG_BITMAP_HEADER:
    case RTSIG_GRAPHIC:
      if (IsHidden(ctx) || ctx->skipMode == kSkipNoImages) return wpkCVSOK;
      if ((ctx->state & kRSAttachInPlace) && !InTable(ctx)) {
        if (wpkCVSResult r = StartNewTextBodyPart(ctx, true); r != wpkCVSOK) return r;
      }
      return RenderCDImage(ctx, signature, record, length);
    case RTSIG_HOTSPOT_BEGIN:
      return HotSpotBegin(ctx, record, length);
    default:
      return wpkCVSOK;
  }
}

// The record loop: until the end of the input or the first failure.
wpkCVSResult RenderComposite(RenderContext* ctx) {
  for (;;) {
    void* data = nullptr;
    std::uint16_t signature = 0, end = 0;
    std::uint32_t length = 0;
    if (wpkCVSResult r = cvsCDGetNextRecord(ctx->reader, &data, &signature, &length, &end); r != wpkCVSOK) return r;
    if (end) return wpkCVSOK;
    const auto* record = static_cast<const std::uint8_t*>(data);
    RenderRecordPos& pos = ctx->current->pos;
    pos = RenderRecordPos{kRecNew, signature, record, nullptr, nullptr, record + length};
    if (signature == RTSIG_TEXT && length >= sizeof(RT_TEXT)) {
      pos.text = reinterpret_cast<const char16_t*>(record + sizeof(RT_TEXT));
      pos.textEnd = pos.text + (length - sizeof(RT_TEXT)) / sizeof(char16_t);
    }
    if (ctx->skipMode == kSkipHotspot) {
      pos.flags |= kRecDone;
      if (signature == RTSIG_HOTSPOT_END) ctx->skipMode = kSkipNone;
      continue;
    }
    if (ctx->skipMode == kSkipNoImages && signature == RTSIG_NO_IMAGES_END) ctx->skipMode = kSkipNone;
    if (wpkCVSResult r = Dispatch(ctx, signature, record, length); r != wpkCVSOK) return r;
  }
}

// Finishes the last part, appends the collected attachments and frees the
// context; *list gets the main list on success, 0 otherwise.
wpkCVSResult RenderEnd(RenderContext* ctx, wpkCVSResult result, std::uint32_t* list) {
  // A table the body leaves open ends first: its cells were collected, not
  // drawn, so no cell has a line to finish, and the last line written below
  // is the text's around it.
  if (InTable(ctx)) Keep(&result, TableEnd(ctx));
  if (result == wpkCVSOK && (ctx->state & kRSColorEscapes) && !(ctx->state & kRSPartStart)) {
    // Back to the default colour at the end of the text.
    bool fitted = true;
    result = PutFontEscape(ctx, ctx->current->currentFont, ctx->defaultFont, &fitted);
    if (result == wpkCVSOK && !fitted) {
      result = WriteLine(ctx, true);
      if (result == wpkCVSOK) result = PutFontEscape(ctx, ctx->current->currentFont, ctx->defaultFont, &fitted);
    }
  }
  // After a failure the list is dropped: nothing more is laid out.
  Keep(&result, EndCurrentTextBodyPart(ctx, result == wpkCVSOK));
  if (result == wpkCVSOK) result = cvsBodyPartListAppendDelete(ctx->mainList, &ctx->appendedList);
  FreeContext(ctx, &result);
  if (result == wpkCVSOK) {
    *list = ctx->mainList;
  } else {
    cvsBodyPartListFree(ctx->mainList);
    *list = 0;
  }
  std::uint32_t handle = ctx->handle;
  FreeLocked(&handle);
  return result;
}

}  // namespace

const RT_PABDEF* RenderFindDefinition(const RenderContext* ctx, std::uint16_t id) {
  const RenderPABPage* page = ctx->pabPage[id / kRenderPABPageIds];
  const RenderPABNode* node = page ? page->first[id % kRenderPABPageIds] : nullptr;
  return node ? &node->def : nullptr;
}

wpkCVSResult wpCVSRenderRichTextBody(std::uint32_t hSession, BFDesc* richText, std::uint16_t outputCharset,
                                     std::uint32_t flags, std::uint32_t* hBodyPartList) {
  if (hBodyPartList) *hBodyPartList = 0;
  if (flags & ~kRenderAllowedFlags) return wpkCVSBadFlags;
  if (flags & kRenderUnsupported) return wpkCVSNotSupported;
  if (!richText || !richText->data || !hBodyPartList) return wpkCVSNullPointer;
  RenderContext* ctx = nullptr;
  if (wpkCVSResult r = RenderBegin(hSession, richText, outputCharset, flags, &ctx); r != wpkCVSOK) return r;
  return RenderEnd(ctx, RenderComposite(ctx), hBodyPartList);
}

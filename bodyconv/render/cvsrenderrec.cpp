// The renderer's record steps: paragraph records and references, body-part
// markers (style-name markers and "|BPDesc|" popups), file-attachment
// hotspots and images, each checked against its record's length.
#include <cstring>

#include "cdget.h"
#include "cdmarker.h"
#include "cmem.h"
#include "cvsbplist.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"
#include "cvsrenderint.h"
#include "cvsstr.h"

namespace {

constexpr std::uint32_t kHotspotLengthOffset = 12;  // u16: bytes of the hotspot's data
constexpr std::uint32_t kHotspotDataOffset = 16;    // the data's two NUL-terminated strings
constexpr std::uint32_t kPABRefIdOffset = 2;        // u16 in a paragraph reference
constexpr std::uint16_t kImageOutputFile = 1;       // images are extracted into work files
constexpr std::uint32_t kMaxBytesPerChar = 4;       // a UCS-2 unit in any application charset
constexpr std::uint32_t kFileNameUnits = 1025;      // name of an image work file, with its terminator

bool InTable(const RenderContext* ctx) { return (ctx->state & kRSInTable) != 0; }

void MarkDone(RenderState* st) { st->pos.flags = static_cast<std::uint16_t>((st->pos.flags & ~kRecNew) | kRecDone); }

std::uint16_t AddSaturated(std::uint16_t a, std::uint32_t b) {
  std::uint32_t sum = a + b;
  return static_cast<std::uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}
std::uint16_t SubtractFloor(std::uint16_t a, std::uint16_t b) { return static_cast<std::uint16_t>(a > b ? a - b : 0); }

// The default descriptor of the marker: type and charset of a text part.
void ResetMarkerDesc(RenderContext* ctx) {
  cvsBodyPartDescFree(&ctx->markerDesc);
  cvsCDGetInitDefaultDesc(ctx->outputCSID, &ctx->markerDesc);
  if (ctx->state & kRSEnriched) ctx->markerDesc.type = kBPTypeEnrichedText;
}

// A descriptor was read from a marker: it becomes pending, the current
// text part ends and an attached file goes into the main list at once.
wpkCVSResult MarkerDescriptorRead(RenderContext* ctx, cvsBPDesc* desc) {
  cvsBodyPartDescFree(&ctx->markerDesc);
  ctx->markerDesc = *desc;
  ctx->markerDesc.charset = ctx->outputCSID;
  ctx->state |= kRSMarkerPending;
  if (wpkCVSResult r = StartNewTextBodyPart(ctx, true); r != wpkCVSOK) return r;
  if (ctx->markerDesc.type != kBPTypeAttachedFile) return wpkCVSOK;
  // The list takes the texts; the type stays so the attachment's own
  // hotspot knows it was announced.
  return RenderListPut(ctx, ctx->mainList, &ctx->markerDesc, nullptr, true);
}

// A NUL-terminated UCS-2 text converted into a new handle in the
// application charset.
wpkCVSResult TextToAppCharset(RenderContext* ctx, const char16_t* text, std::uint32_t chars, std::uint32_t* handle) {
  const std::uint32_t size = (chars + 1) * kMaxBytesPerChar;
  if (wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(size, handle, kMemZeroInit)); r != wpkCVSOK) return r;
  void* out = cvsHandleLock(*handle);
  wpkCVSResult r = out ? cvsStrXlateText(ctx->appCharset, ctx->ucs2Charset, text, (chars + 1) * sizeof(char16_t),
                                         out, size)
                       : wpkCVSBadMemory;
  cvsHandleUnlock(*handle);
  if (r != wpkCVSOK) cvsHandleFree(handle);
  return r;
}

// The image work file's name without its directory, in UCS-2, between
// resource strings 1 and 2.
wpkCVSResult WriteImageName(RenderContext* ctx, const cvsBFDesc& image) {
  const char* path = static_cast<const char*>(cvsHandleLock(image.data));
  if (!path) return wpkCVSBadMemory;
  char name[kFileNameUnits * kMaxBytesPerChar] = {};
  std::uint32_t bytes = image.size < sizeof name ? image.size : static_cast<std::uint32_t>(sizeof name - 1);
  std::memcpy(name, path, bytes);
  cvsHandleUnlock(image.data);
  wpkCVSResult r = cvsFileStripPathName(ctx->session, name);
  char16_t wide[kFileNameUnits] = {};
  if (r == wpkCVSOK) r = cvsStrXlateText(ctx->ucs2Charset, ctx->appCharset, name, sizeof name, wide, sizeof wide);
  if (r != wpkCVSOK) return r;
  const char16_t* list[] = {ctx->resText[kRenderResOpenName], wide, ctx->resText[kRenderResCloseName], nullptr};
  return WriteStringsSpecial(ctx, list);
}

}  // namespace

void RenderMarkerConsumed(RenderContext* ctx) {
  ctx->state &= static_cast<std::uint16_t>(~kRSMarkerPending);
  ResetMarkerDesc(ctx);
}

wpkCVSResult RenderListPut(RenderContext* ctx, std::uint32_t list, cvsBPDesc* desc, cvsBFDesc* data,
                           bool newPart) {
  wpkCVSResult r = cvsBodyPartListPutDesc(list, desc, data, newPart ? 1 : 0);
  if (r != wpkCVSOK) {
    // Only what the list did not take over (it zeroed what it freed).
    if (data) cvsBuffFileDescFree(ctx->session, data);
    cvsBodyPartDescFree(desc);
  }
  desc->title = desc->description = desc->displayName = desc->fileName = 0;
  if (data) *data = cvsBFDesc{};
  return r;
}

wpkCVSResult RenderCDRecord(RenderContext* ctx) {
  RenderState* st = ctx->current;
  const std::uint16_t signature = st->pos.signature;
  if (st->flags & kPSHidden) {
    // Markers live in hidden paragraphs: their text and paragraph records
    // are still looked at.
    const bool marker = (ctx->state & kRSInMarkerParagraph) && signature != RTSIG_FIELD;
    if (!marker && (signature == RTSIG_PARAGRAPH || signature == RTSIG_TEXT || signature == RTSIG_FIELD)) {
      MarkDone(st);
      return wpkCVSOK;
    }
  }
  switch (signature) {
    case RTSIG_PARAGRAPH: return RenderCDParagraph(ctx);
    case RTSIG_PABREF: return RenderCDPABReference(ctx);
    case RTSIG_TEXT:
      if (!st->pos.text) return wpkCVSReadError;  // shorter than its fixed part
      return RenderCDText(ctx);
    case RTSIG_FIELD: return KeywordProcess(ctx);
    default:
      MarkDone(st);
      return wpkCVSOK;
  }
}

wpkCVSResult RenderCDParagraph(RenderContext* ctx) {
  RenderState* st = ctx->current;
  const bool isNew = st->pos.flags & kRecNew;
  st->pos.flags &= static_cast<std::uint16_t>(~kRecNew);
  if (isNew && !(st->flags & kPSLineEmpty)) return WriteLine(ctx, true);  // the record stays pending
  const RT_PABDEF* def = st->definition;
  st->pendingSpacing = AddSaturated(st->pendingSpacing, def->SpacingBefore);
  if (!(ctx->state & kRSInMarkerParagraph)) {
    if (st->flags & kPSNoText) st->pendingSpacing = AddSaturated(st->pendingSpacing, 1);  // an empty paragraph
    st->pendingSpacing = AddSaturated(st->pendingSpacing, std::uint32_t{def->SpacingAfter} + def->LineSpacing);
  }
  if ((ctx->state & kRSEnriched) && !InTable(ctx) && st->pendingSpacing < 1) st->pendingSpacing = 1;
  st->textRecords = 0;
  st->flags |= kPSNewParagraph | kPSFirstLine | kPSNoText;
  ctx->state &= static_cast<std::uint16_t>(~kRSInMarkerParagraph);
  MarkDone(st);
  return wpkCVSOK;
}

wpkCVSResult RenderCDPABReference(RenderContext* ctx) {
  RenderState* st = ctx->current;
  MarkDone(st);
  if (st->textRecords != 0) return wpkCVSOK;
  std::uint16_t id = 0;
  if (!RenderRecordU16(st->pos.record, static_cast<std::uint32_t>(st->pos.recordEnd - st->pos.record),
                       kPABRefIdOffset, &id))
    return wpkCVSReadError;
  const RT_PABDEF* def = RenderFindDefinition(ctx, id);
  if (def) {
    if (def->PABID == ctx->markerPABID && (ctx->state & kRSMarkerStyleSeen) && !InTable(ctx))
      ctx->state |= kRSInMarkerParagraph;
    ctx->state &= static_cast<std::uint16_t>(~kRSMarkerStyleSeen);
  } else {
    def = &ctx->defaultDef;
  }
  if (def->Flags & (RT_PAB_HIDDEN | RT_PAB_HIDDEN_ALSO)) {
    st->flags |= kPSHidden;  // keeps the old definition
    return wpkCVSOK;
  }
  st->flags &= static_cast<std::uint8_t>(~kPSHidden);
  st->pendingSpacing = AddSaturated(SubtractFloor(st->pendingSpacing, st->definition->SpacingBefore),
                                    def->SpacingBefore);
  st->definition = def;
  return SetPABParameters(ctx, st);
}

wpkCVSResult RenderCDBodyPartMarker(RenderContext* ctx) {
  RenderState* st = ctx->current;
  MarkDone(st);
  if (!st->pos.text) return wpkCVSReadError;
  const std::uint32_t bytes = static_cast<std::uint32_t>(st->pos.textEnd - st->pos.text) * sizeof(char16_t);
  std::uint16_t isMarker = 0;
  wpkCVSResult r = cvsCDGetIsBodyPartMarkerSignature(ctx->reader, st->pos.text,
                                                     static_cast<std::uint16_t>(bytes > 0xFFFF ? 0xFFFF : bytes),
                                                     ctx->markerKind, &isMarker);
  if (r != wpkCVSOK || !isMarker) return r;
  // The descriptor is the text of the next record (the current record's
  // memory is the reader's and is gone after this read).
  void* data = nullptr;
  std::uint16_t signature = 0, end = 0;
  std::uint32_t length = 0;
  if ((r = cvsCDGetNextRecord(ctx->reader, &data, &signature, &length, &end)) != wpkCVSOK) return r;
  if (end) return wpkCVSOK;
  cvsBPDesc desc{};
  std::uint16_t valid = 0;
  if (signature == RTSIG_TEXT && length >= sizeof(RT_TEXT)) {
    r = cvsCDGetDesc(ctx->reader, static_cast<const std::uint8_t*>(data) + sizeof(RT_TEXT),
                     length - sizeof(RT_TEXT), ctx->markerKind, &desc, &valid);
    if (r != wpkCVSOK) return r;
  }
  if (!valid) return cvsCDGetUngetLast(ctx->reader);
  // The marker's own paragraph adds no spacing before.
  st->pendingSpacing = SubtractFloor(st->pendingSpacing, st->definition->SpacingBefore);
  if ((r = MarkerDescriptorRead(ctx, &desc)) != wpkCVSOK) return r;
  if (ctx->markerKind == kMarkerFileItem) RenderMarkerConsumed(ctx);
  return wpkCVSOK;
}

wpkCVSResult RenderCDHotSpotPopup(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  std::uint16_t dataLength = 0;
  if (!RenderRecordU16(record, length, kHotspotLengthOffset, &dataLength)) return wpkCVSReadError;
  // The popup's data: a visible text and, for a marker, a second text
  // followed by the descriptor's fields; nothing is read beyond the data.
  std::uint32_t end = kHotspotDataOffset + std::uint32_t{dataLength};
  if (end > length) end = length;
  std::uint32_t firstChars = 0, secondChars = 0;
  cvsBPDesc desc{};
  std::uint16_t valid = 0;
  if (RenderRecordText(record, end, kHotspotDataOffset, &firstChars)) {
    const std::uint32_t second = kHotspotDataOffset + (firstChars + 1) * sizeof(char16_t);
    if (second < end && RenderRecordText(record, end, second, &secondChars)) {
      const std::uint32_t fields = second + (secondChars + 1) * sizeof(char16_t);
      std::uint16_t isMarker = 0;
      wpkCVSResult r = cvsCDGetIsBodyPartMarkerSignature(ctx->reader, record + second,
                                                         static_cast<std::uint16_t>(fields - second), kMarkerBPDesc,
                                                         &isMarker);
      // The descriptor's fields follow the signature and its terminator.
      if (r == wpkCVSOK && isMarker)
        r = cvsCDGetDesc(ctx->reader, record + fields, end - fields, kMarkerBPDesc, &desc, &valid);
      if (r != wpkCVSOK) return r;
    }
  }
  if (!valid) {
    ctx->skipMode = kSkipNone;  // an ordinary popup: its contents are text
    return wpkCVSOK;
  }
  ctx->markerKind = kMarkerBPDesc;
  return MarkerDescriptorRead(ctx, &desc);
}

wpkCVSResult RenderCDHotSpotFile(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  std::uint32_t fileChars = 0, displayChars = 0;
  if (!RenderRecordText(record, length, kHotspotDataOffset, &fileChars)) return wpkCVSReadError;
  const std::uint32_t display = kHotspotDataOffset + (fileChars + 1) * sizeof(char16_t);
  if (!RenderRecordText(record, length, display, &displayChars)) return wpkCVSReadError;
  const auto* fileName = reinterpret_cast<const char16_t*>(record + kHotspotDataOffset);
  const auto* displayName = reinterpret_cast<const char16_t*>(record + display);

  cvsBPDesc desc{};
  cvsCDGetInitDefaultDesc(ctx->outputCSID, &desc);
  desc.type = kBPTypeAttachedFile;
  wpkCVSResult r = TextToAppCharset(ctx, fileName, fileChars, &desc.fileName);
  if (r == wpkCVSOK) r = TextToAppCharset(ctx, displayName, displayChars, &desc.displayName);
  if (r == wpkCVSOK && ((ctx->state & kRSMarkerTextsInline) || InTable(ctx))) {
    const char16_t* list[] = {ctx->resText[kRenderResOpenFile], displayName, ctx->resText[kRenderResCloseFile],
                              nullptr};
    r = WriteStringsSpecial(ctx, list);
  }
  if (r != wpkCVSOK) {
    cvsBodyPartDescFree(&desc);
    return r;
  }
  const bool inPlace = (ctx->state & kRSAttachInPlace) && !InTable(ctx);
  return RenderListPut(ctx, inPlace ? ctx->mainList : ctx->appendedList, &desc, nullptr, true);
}

wpkCVSResult RenderCDImage(RenderContext* ctx, std::uint16_t signature, const std::uint8_t* record,
                           std::uint32_t length) {
  (void)length;  // the reader checked the record; the extraction reads it
  cvsBFDesc image{};
  wpkCVSResult r = cvsCDGetImage(ctx->reader, signature, record, kImageOutputFile, &image);
  if (r != wpkCVSOK) return r;
  if (image.kind != kBFDescFile || image.size == 0 || image.data == 0) {
    cvsBuffFileDescFree(ctx->session, &image);
    return wpkCVSFailed;
  }
  const std::uint32_t markerType = ctx->markerDesc.type;
  const bool useMarker = (ctx->state & kRSMarkerPending) &&
                         (markerType == kBPTypeFax || markerType == kBPTypePCX || markerType == kBPTypeTIFF);
  cvsBPDesc desc{};
  if (useMarker) {
    desc = ctx->markerDesc;
    ctx->markerDesc = cvsBPDesc{};  // its texts go with the entry
    RenderMarkerConsumed(ctx);
  } else {
    cvsCDGetInitDefaultDesc(ctx->outputCSID, &desc);
    if (signature == RTSIG_TIFF_IMAGE) {
      desc.type = kBPTypeTIFF;
    } else if (signature == RTSIG_BITMAP_HEADER) {
      desc.type = kBPTypePCX;
    } else {
      cvsBuffFileDescFree(ctx->session, &image);
      return wpkCVSFailed;  // a graphic needs a marker that says what it is
    }
    if ((ctx->state & kRSMarkerTextsInline) || InTable(ctx)) r = WriteImageName(ctx, image);
    if (r != wpkCVSOK) {
      cvsBuffFileDescFree(ctx->session, &image);
      return r;
    }
  }
  const bool main = useMarker || ((ctx->state & kRSAttachInPlace) && !InTable(ctx));
  return RenderListPut(ctx, main ? ctx->mainList : ctx->appendedList, &desc, &image, true);
}

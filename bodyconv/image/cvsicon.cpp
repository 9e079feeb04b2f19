// The exported image operations: an attachment's file icon (an imported
// icon or the library's own) as rich text, and a fax, PCX or TIFF image
// imported into rich-text records; each behind an optional body-part
// marker, handed to the caller as a buffer-file object.
#include <cstring>

#include "cdget.h"
#include "cdput.h"
#include "cvsdesc.h"
#include "cvsimport.h"
#include "cvsobject.h"
#include "cvsresobj.h"
#include "wpcvs.h"

namespace {

constexpr std::uint16_t kFlagToWorkFile = 0x1;
constexpr std::uint16_t kFlagNoMarker = 0x2;
constexpr std::uint16_t kFlagsAll = kFlagToWorkFile | kFlagNoMarker;
constexpr std::uint32_t kAttachmentIcon = 1;
constexpr std::uint32_t kTypeWordBytes = 2;
constexpr std::uint16_t kTypeWordRichText = 1;
constexpr std::uint16_t kTypeWordText = 1280;
// Bytes of an imported image copied into the output at a time.
constexpr std::uint32_t kImageCopyBlock = 65406;

// The checks every exported image operation makes first.
wpkCVSResult CheckCall(std::uint32_t hSession, const BPDesc* desc, std::uint16_t flags, std::uint32_t* hBFDesc) {
  if (hSession == 0) return wpkCVSNotSession;
  if (!desc || !hBFDesc) return wpkCVSNullPointer;
  if (flags > kFlagsAll) return wpkCVSBadFlags;
  return wpkCVSOK;
}

// A writer of rich text for `desc`, with its marker unless the flags leave
// it out.
wpkCVSResult BeginOutput(std::uint32_t hSession, const BPDesc* desc, bool toFile, std::uint16_t flags,
                         std::uint32_t* writer) {
  wpkCVSResult r = cvsCDPutBegin(hSession, toFile ? kCDPutFile : kCDPutMemory, cvsBodyPartTypeToFileType(desc->type),
                                 kCDPutModeRichText, writer);
  if (r != wpkCVSOK || (flags & kFlagNoMarker)) return r;
  cvsBPDesc marker{};
  r = cvsBodyPartDescFromClient(desc, &marker);
  if (r == wpkCVSOK) r = cvsCDPutDesc(*writer, &marker);
  cvsBodyPartDescFree(&marker);
  return r;
}

// Ends the writer (when there is one) of a conversion whose result so far
// is `r`; on success the output becomes a client object for the caller.
wpkCVSResult EndOutput(std::uint32_t hSession, std::uint32_t writer, wpkCVSResult r, std::uint32_t* hBFDesc) {
  if (!writer) return r;
  cvsBFDesc out{};
  r = cvsCDPutFinish(hSession, writer, r, &out);
  if (r == wpkCVSOK) r = cvsAPIBuffFileDescCreate(hSession, &out, hBFDesc);
  if (r != wpkCVSOK) cvsBuffFileDescFree(hSession, &out);
  return r;
}

bool IsTypeWord(const void* data) {
  std::uint16_t word;
  std::memcpy(&word, data, sizeof word);
  return word == kTypeWordRichText || word == kTypeWordText;
}

// Copies an import's records into the writer block by block, without the
// import's own data-type word (the writer has written its own).
wpkCVSResult CopyImported(std::uint32_t hSession, const cvsBFDesc& imported, std::uint32_t writer) {
  BFDesc view{};
  wpkCVSResult r = cvsBuffFileDescLock(&imported, &view);
  if (r != wpkCVSOK) return r;
  std::uint32_t reader = 0;
  r = cvsCDGetBegin(hSession, &view, kCDGetBlocks, &reader);
  if (r == wpkCVSOK) {
    std::uint32_t length = 0;
    void* data = nullptr;
    r = cvsCDGetNextBlock(reader, kTypeWordBytes, &length, &data);
    if (r == wpkCVSOK && length > 0 && !(length == kTypeWordBytes && IsTypeWord(data))) r = cvsCDGetUngetLast(reader);
    while (r == wpkCVSOK) {
      if ((r = cvsCDGetNextBlock(reader, kImageCopyBlock, &length, &data)) != wpkCVSOK || length == 0) break;
      r = cvsCDPutData(writer, data, length);
    }
    wpkCVSResult e = cvsCDGetEnd(reader);
    if (r == wpkCVSOK) r = e;
  }
  cvsBuffFileDescUnlock(&imported);
  return r;
}

// The fax and image conversions once their body-part type is checked.
wpkCVSResult ConvertImage(std::uint32_t hSession, const BFDesc* image, const BPDesc* desc, std::uint16_t flags,
                          std::uint32_t* hBFDesc) {
  if (!image || !image->data) return wpkCVSNullPointer;
  const bool toFile = image->kind == kBFDescFile || (flags & kFlagToWorkFile);
  cvsBFDesc imported{};
  wpkCVSResult r =
      cvsImportPCX(hSession, image, desc->type, toFile ? kImportToWorkFile : kImportToMemory, &imported);
  if (r != wpkCVSOK) return r;
  std::uint32_t writer = 0;
  r = BeginOutput(hSession, desc, toFile, flags, &writer);
  if (r == wpkCVSOK) r = CopyImported(hSession, imported, writer);
  r = EndOutput(hSession, writer, r, hBFDesc);
  wpkCVSResult f = cvsBuffFileDescFree(hSession, &imported);
  return r != wpkCVSOK ? r : f;
}

}  // namespace

extern "C" {

wpkCVSResult wpCVSEmbedFileIcon(std::uint32_t hSession, const BFDesc* icon, const BPDesc* desc, std::uint16_t flags,
                                std::uint32_t* hBFDesc) {
  if (wpkCVSResult r = CheckCall(hSession, desc, flags, hBFDesc); r != wpkCVSOK) return r;
  *hBFDesc = 0;
  if (desc->type != kBPTypeAttachedFile) return wpkCVSBadBodyPartType;
  if (icon && !icon->data) return wpkCVSNullPointer;

  // The icon's records: an imported icon, or the library's own.
  cvsBFDesc imported{};
  const void* records = nullptr;
  std::uint32_t size = 0;
  wpkCVSResult r = wpkCVSOK;
  if (icon) {
    r = cvsImportPCX(hSession, icon, desc->type, kImportToMemory, &imported);
    if (r == wpkCVSOK && imported.kind != kBFDescMemory) r = wpkCVSFailed;
    if (r == wpkCVSOK) {
      records = cvsHandleLock(imported.data);
      size = imported.size;
    }
  } else {
    r = cvsResourceIconGet(hSession, kAttachmentIcon, &size, &records);
  }
  // Both begin with their data-type word, which is not part of the icon.
  if (r == wpkCVSOK && (!records || size < kTypeWordBytes)) r = wpkCVSFailed;

  std::uint32_t writer = 0;
  if (r == wpkCVSOK) {
    const bool toFile = (icon && icon->kind == kBFDescFile) || (flags & kFlagToWorkFile);
    r = BeginOutput(hSession, desc, toFile, flags, &writer);
  }
  if (r == wpkCVSOK)
    r = cvsCDPutFileIcon(writer, desc->displayName, desc->fileName, static_cast<const std::uint8_t*>(records) + kTypeWordBytes,
                         size - kTypeWordBytes);
  r = EndOutput(hSession, writer, r, hBFDesc);
  if (imported.data) {
    cvsHandleUnlock(imported.data);
    cvsBuffFileDescFree(hSession, &imported);
  }
  return r;
}

wpkCVSResult wpCVSConvertFAXToRichText(std::uint32_t hSession, const BFDesc* image, const BPDesc* desc,
                                       std::uint16_t flags, std::uint32_t* hBFDesc) {
  if (wpkCVSResult r = CheckCall(hSession, desc, flags, hBFDesc); r != wpkCVSOK) return r;
  *hBFDesc = 0;
  if (desc->type != kBPTypeFax) return wpkCVSBadBodyPartType;
  return ConvertImage(hSession, image, desc, flags, hBFDesc);
}

wpkCVSResult wpCVSConvertImageToRichText(std::uint32_t hSession, const BFDesc* image, const BPDesc* desc,
                                         std::uint16_t flags, std::uint32_t* hBFDesc) {
  if (wpkCVSResult r = CheckCall(hSession, desc, flags, hBFDesc); r != wpkCVSOK) return r;
  *hBFDesc = 0;
  if (desc->type != kBPTypePCX && desc->type != kBPTypeTIFF) return wpkCVSBadBodyPartType;
  return ConvertImage(hSession, image, desc, flags, hBFDesc);
}

}  // extern "C"

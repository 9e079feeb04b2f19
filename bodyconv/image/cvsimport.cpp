// The image import path: input and output work files, their names in the
// rich-text charset, the import library loaded through the module layer
// for one call of its entry, and the result as a file name or its bytes.
// Every work file of a failed attempt is removed.
#include "cvsimport.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cdxlate.h"
#include "cmem.h"
#include "cstext.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsfiles.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"
#include "dosmod.h"
#include "imp/imageimport.h"

namespace {

constexpr std::uint32_t kFaxAndPCXWorkFileType = 5;
constexpr std::uint32_t kOtherImageWorkFileType = 6;
constexpr std::uint32_t kWorkNameBytes = 4 * kCVSNameUnitsMax;
constexpr std::uint32_t kLoadErrorBytes = 50;

struct ImportState {
  std::uint32_t session = 0;
  std::uint32_t appSession = 0;
  std::uint32_t richTextSession = 0;
  std::string inputName;   // application charset, without terminator
  bool inputMade = false;  // a work file made for an image in memory
  std::string outputName;
  bool outputMade = false;
  std::uint16_t module = 0;
  bool moduleLoaded = false;

  ~ImportState() {
    if (moduleLoaded) DosFreeModule(module);
    for (std::uint32_t* s : {&richTextSession, &appSession})
      if (*s) cvsCharSetFree(session, *s);
  }
};

// A new, empty work file of `type`; its name into *name.
wpkCVSResult NewWorkFile(std::uint32_t hSession, std::uint32_t type, std::string* name, int* handle) {
  char buffer[kWorkNameBytes] = {};
  wpkCVSResult r = cvsFileCreateUnique(hSession, type, buffer, kWorkNameBytes, handle);
  if (r == wpkCVSOK) name->assign(buffer);
  return r;
}

// The input file: the image's own path, or a work file holding its bytes.
wpkCVSResult InputFile(ImportState& st, const BFDesc* image, std::uint32_t type) {
  if (image->kind == kBFDescFile) {
    const char* path = static_cast<const char*>(image->data);
    // The path must end within the size given.
    if (image->size == 0 || !std::memchr(path, 0, image->size)) return wpkCVSBadFile;
    st.inputName = path;
    return wpkCVSOK;
  }
  if (image->kind != kBFDescMemory) return wpkCVSBadFile;
  int fd = -1;
  wpkCVSResult r = NewWorkFile(st.session, type, &st.inputName, &fd);
  if (r != wpkCVSOK) return r;
  st.inputMade = true;
  r = cvsFileWrite(fd, image->data, image->size);
  wpkCVSResult c = cvsFileClose(fd);
  return r != wpkCVSOK ? r : c;
}

// A name in the application charset as the import library takes it: in
// the rich-text charset, terminated.
wpkCVSResult RichTextName(const ImportState& st, const std::string& name, std::vector<std::uint8_t>* out) {
  out->clear();
  wpkCVSResult r = cvsStrXlateCounted(st.richTextSession, st.appSession, name.data(),
                                      static_cast<std::uint32_t>(name.size()), out);
  std::uint16_t nul = 1;
  if (r == wpkCVSOK && wpSTRSizeofNull(st.richTextSession, &nul) != 0) r = wpkCVSFailed;
  if (r == wpkCVSOK) out->insert(out->end(), nul, 0);
  return r;
}

// Loads the import library and calls its entry once.
wpkCVSResult CallImport(ImportState& st, const char* library) {
  std::vector<std::uint8_t> output, input;
  wpkCVSResult r = RichTextName(st, st.outputName, &output);
  if (r == wpkCVSOK) r = RichTextName(st, st.inputName, &input);
  if (r != wpkCVSOK) return r;
  char error[kLoadErrorBytes] = {};
  if (DosLoadModule(error, sizeof error, library, &st.module) != 0) return wpkCVSFailed;
  st.moduleLoaded = true;
  void* entry = nullptr;
  if (DosQueryProcAddr(st.module, 0, kImportEntryName, &entry) != 0 || !entry) return wpkCVSFailed;
  auto import = reinterpret_cast<ImportPCXEntry>(entry);
  const std::uint16_t status = import(reinterpret_cast<const char*>(output.data()), kImportToRichText, 0, 0,
                                      reinterpret_cast<const char*>(input.data()));
  st.moduleLoaded = false;
  DosFreeModule(st.module);
  return status == 0 ? wpkCVSOK : wpkCVSFailed;
}

// A handle holding `size` bytes (zero-filled) for the caller to fill.
wpkCVSResult NewBlock(std::uint32_t size, std::uint32_t* handle) {
  return cvsMapCMemError(cnMemHandleAlloc(size ? size : 1, handle, kMemZeroInit));
}

// The output file's name as a kind-1 result.
wpkCVSResult NameResult(const std::string& name, cvsBFDesc* result) {
  const auto size = static_cast<std::uint32_t>(name.size() + 1);
  std::uint32_t h = 0;
  if (wpkCVSResult r = NewBlock(size, &h); r != wpkCVSOK) return r;
  std::memcpy(cvsHandleLock(h), name.c_str(), size);
  cvsHandleUnlock(h);
  *result = cvsBFDesc{kBFDescFile, size, h};
  return wpkCVSOK;
}

// The output file's bytes as a kind-0 result.
wpkCVSResult BytesResult(const ImportState& st, cvsBFDesc* result) {
  int fd = -1;
  wpkCVSResult r = cvsFileOpen(st.session, st.outputName.c_str(), &fd);
  if (r != wpkCVSOK) return r;
  std::uint32_t size = 0, h = 0;
  r = cvsFileSize(fd, &size);
  if (r == wpkCVSOK) r = cvsFileSeek(fd, 0);
  if (r == wpkCVSOK) r = NewBlock(size, &h);
  if (r == wpkCVSOK && size) {
    r = cvsFileRead(fd, cvsHandleLock(h), size);
    cvsHandleUnlock(h);
  }
  wpkCVSResult c = cvsFileClose(fd);
  if (r == wpkCVSOK) r = c;
  if (r != wpkCVSOK) {
    cvsHandleFree(&h);
    return r;
  }
  *result = cvsBFDesc{kBFDescMemory, size, h};
  return wpkCVSOK;
}

wpkCVSResult Import(ImportState& st, const BFDesc* image, std::uint32_t bodyPartType, const char* library,
                    std::uint16_t outputKind, cvsBFDesc* result) {
  const std::uint32_t type =
      bodyPartType == kBPTypeFax || bodyPartType == kBPTypePCX ? kFaxAndPCXWorkFileType : kOtherImageWorkFileType;
  std::uint16_t richText = 0, app = 0;
  wpkCVSResult r = cvsConfigGetCharSetRichText(st.session, &richText);
  if (r == wpkCVSOK) r = cvsConfigGetCharSetApp(st.session, &app);
  if (r == wpkCVSOK) r = cvsCharSetGet(st.session, richText, &st.richTextSession);
  if (r == wpkCVSOK) r = cvsCharSetGet(st.session, app, &st.appSession);
  if (r == wpkCVSOK) r = InputFile(st, image, type);
  if (r == wpkCVSOK) {
    int fd = -1;
    r = NewWorkFile(st.session, type, &st.outputName, &fd);
    if (r == wpkCVSOK) {
      st.outputMade = true;
      r = cvsFileClose(fd);
    }
  }
  if (r == wpkCVSOK) r = CallImport(st, library);
  if (r != wpkCVSOK) return r;
  return outputKind == kImportToWorkFile ? NameResult(st.outputName, result) : BytesResult(st, result);
}

}  // namespace

wpkCVSResult cvsImportImage(std::uint32_t hSession, const BFDesc* image, std::uint32_t bodyPartType,
                            const char* library, std::uint16_t outputKind, cvsBFDesc* result) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!image || !result || !library) return wpkCVSFailed;
  if (!image->data) return wpkCVSNullPointer;
  *result = cvsBFDesc{};
  wpkCVSResult r;
  try {
    ImportState st;
    st.session = hSession;
    r = Import(st, image, bodyPartType, library, outputKind, result);
    if (st.inputMade) cvsFileDelete(hSession, st.inputName.c_str());
    // The output stays only as a kind-1 result.
    if (st.outputMade && (r != wpkCVSOK || outputKind != kImportToWorkFile))
      cvsFileDelete(hSession, st.outputName.c_str());
  } catch (const std::bad_alloc&) {
    r = wpkCVSOutOfMemory;
  }
  return r;
}

wpkCVSResult cvsImportPCX(std::uint32_t hSession, const BFDesc* image, std::uint32_t bodyPartType,
                          std::uint16_t outputKind, cvsBFDesc* result) {
  switch (bodyPartType) {
    case kBPTypeAttachedFile:
    case kBPTypeFax:
    case kBPTypePCX: return cvsImportImage(hSession, image, bodyPartType, kPCXImportLibrary, outputKind, result);
    case kBPTypeTIFF: return cvsImportImage(hSession, image, bodyPartType, kTIFFImportLibrary, outputKind, result);
    default: return hSession ? wpkCVSBadBodyPartType : wpkCVSNullSession;
  }
}

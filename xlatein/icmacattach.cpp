// Macintosh attachments: both forks of a decoded BinHex, AppleSingle or
// AppleDouble file copied into one object of the mailbox, data fork first,
// an icon labelled with the file's name in "Body", and the "$FILE" item of
// the Macintosh layout with the Finder type and creator and both fork
// lengths, which the store's extraction turns back into a Macintosh file.
#include <cstdio>
#include <cstring>
#include <string>

#include "chhelpers.h"
#include "icmac.h"
#include "mailitems.h"
#include "ods.h"
#include "osmem.h"
#include "timedate.h"
#include "wpcvs.h"
#include "zdbitem.h"
#include "zdbobject.h"

namespace {

inline constexpr WORD kFileFlags = 2;  // the flags word of a Macintosh "$FILE"

void PutLE32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Closes the files a Macintosh attachment opened.
struct MacFiles {
  std::FILE* header = nullptr;
  std::FILE* data = nullptr;
  ~MacFiles() {
    if (data && data != header) std::fclose(data);
    if (header) std::fclose(header);
  }
};

// The forks and Finder information of the decoded file(s) by kind.
STATUS MacReadInfo(int task, MacKind kind, const char* path, const char* dataPath, MacFiles* files,
                   MacFileInfo* info) {
  *info = MacFileInfo{};
  const STATUS openFailure = kind == MacKind::BinHex        ? IC_STS_MAC_BINHEX_OPEN
                             : kind == MacKind::AppleSingle ? IC_STS_MAC_APPLES_OPEN
                                                            : IC_STS_MAC_APPLED_HDR_OPEN;
  // An AppleDouble whose header part or data part was missing (or empty)
  // is attached with what it has.
  const bool noHeader = kind == MacKind::AppleDouble && (!path || !*path);
  if (!noHeader) {
    files->header = std::fopen(path, "rb");
    if (!files->header) return openFailure;
  }
  if (kind == MacKind::BinHex) {
    files->data = files->header;
    return MacGetBinHexInfo(files->header, info);
  }
  MacEntryInfo e{};
  STATUS err = noHeader ? IC_STS_MAC_READ : MacGetEntryDescInfo(task, files->header, &e);
  if (err != NOERROR) {
    // An AppleSingle file that cannot be read is attached as it is by the
    // caller; the header of an AppleDouble only adds to its data file, which
    // is attached without it.
    if (kind == MacKind::AppleSingle) return err;
    e = MacEntryInfo{};
  }
  err = noHeader ? NOERROR : MacGetEntryFileInfo(files->header, &e, info);
  if (err != NOERROR) return err;
  if (e.hasRsrc) {
    info->rsrcOffset = e.rsrcOffset;
    info->rsrcLength = e.rsrcLength;
  }
  if (kind == MacKind::AppleSingle) {
    files->data = files->header;
    if (e.hasData) {
      info->dataOffset = e.dataOffset;
      info->dataLength = e.dataLength;
    }
    return NOERROR;
  }
  info->dataOffset = 0;
  if (!dataPath || !*dataPath) return noHeader ? IC_STS_MAC_APPLED_DATA_OPEN : NOERROR;
  files->data = std::fopen(dataPath, "rb");
  if (!files->data) return IC_STS_MAC_APPLED_DATA_OPEN;
  if (!MacFileSize(files->data, &info->dataLength)) return IC_STS_MAC_READ;
  return NOERROR;
}

// The icon of the attachment, labelled with its name, into "Body".
STATUS MacEmbedIcon(int task, const char* title, char* display, char* file, BPDesc* desc) {
  ICHSTATE* st = ICState(task);
  std::string titleText = title ? title : "";
  desc->title = titleText.data();
  desc->displayName = display;
  desc->fileName = file;
  std::uint32_t object = 0;
  const wpkCVSResult r = wpCVSEmbedFileIcon(st->cvs.session, nullptr, desc, 0, &object);
  desc->title = desc->displayName = desc->fileName = nullptr;
  if (r != 0) return CHConvertCVSError(r);
  return ICWriteCVSConversion(task, object, MAIL_BODY_ITEM, TYPE_COMPOSITE);
}

}  // namespace

STATUS MacFileToObject(HANDLE db, DWORD object, std::FILE* file, DWORD fileOffset, DWORD objectOffset,
                       DWORD length) {
  if (fseeko(file, static_cast<off_t>(fileOffset), SEEK_SET) != 0) return IC_STS_MAC_READ;
  HANDLE h = NULLHANDLE;
  STATUS err = OSMemAlloc(static_cast<WORD>(IC_MAC_ITEM_MEM), IC_MAC_COPY_CHUNK, &h);
  if (err != NOERROR) return err;
  char* buffer = static_cast<char*>(OSLockObject(h));
  while (err == NOERROR && length > 0) {
    const DWORD want = length < IC_MAC_COPY_CHUNK ? length : IC_MAC_COPY_CHUNK;
    // The forks were checked against the file's size: a short read is a
    // failure, never a fork left part zero.
    if (std::fread(buffer, 1, want, file) != want) {
      err = IC_STS_MAC_READ;
      break;
    }
    err = ZDBDbWriteObject(db, object, h, objectOffset, want);
    objectOffset += want;
    length -= want;
  }
  OSUnlockObject(h);
  OSMemFree(h);
  return err;
}

STATUS MacForksToObject(HANDLE db, const MacFileInfo* info, std::FILE* dataFile, std::FILE* rsrcFile,
                        DWORD* object) {
  *object = 0;
  const std::uint64_t total = static_cast<std::uint64_t>(info->dataLength) + info->rsrcLength;
  if (total > IC_MAC_OBJECT_MAX) return IC_STS_MAC_READ;
  STATUS err = ZDBDbAllocObject(db, static_cast<DWORD>(total), 1, 0, object);
  if (err != NOERROR) return err;
  if (info->dataLength) err = MacFileToObject(db, *object, dataFile, info->dataOffset, 0, info->dataLength);
  if (err == NOERROR && info->rsrcLength)
    err = MacFileToObject(db, *object, rsrcFile, info->rsrcOffset, info->dataLength, info->rsrcLength);
  if (err != NOERROR) {
    ZDBDbFreeObject(db, *object);
    *object = 0;
  }
  return err;
}

STATUS MacAppendFileItem(HANDLE db, HANDLE note, const MacFileInfo* info, DWORD object, const char* fileName) {
  const size_t nameLen = std::strlen(fileName);
  if (nameLen > IC_NAME_MAX) {
    ZDBDbFreeObject(db, object);
    return IC_STS_MAC_ITEM;
  }
  const WORD L = static_cast<WORD>(nameLen);
  const DWORD valueLen = ZDB_FILE_FIXED_LEN + L + ZDB_FILE_MAC_EXTRA;
  HANDLE h = NULLHANDLE;
  if (OSMemAlloc(static_cast<WORD>(IC_MAC_ITEM_MEM), valueLen + 1, &h) != NOERROR) {
    ZDBDbFreeObject(db, object);
    return IC_STS_MAC_ITEM;
  }
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  p[0] = static_cast<BYTE>(TYPE_OBJECT);
  p[1] = 0;
  FILEOBJECT fo{};
  fo.ObjectID = object;
  fo.FileNameLength = L;
  fo.HostType = HOST_MAC;
  fo.Flags = kFileFlags;
  fo.FileSize = info->dataLength + info->rsrcLength;
  if (info->hasDates) {
    CVTMac2DateTime(&fo.FileCreated, info->created);
    CVTMac2DateTime(&fo.FileModified, info->modified);
  } else {
    OSCurrentTIMEDATE(&fo.FileCreated);
    fo.FileModified = fo.FileCreated;
  }
  void* canonical = p + 2;
  ODSWriteMemory(&canonical, ODS_FILEOBJECT, &fo, 1);
  BYTE* m = p + ZDB_FILE_FIXED_LEN;
  std::memcpy(m, fileName, L);
  m += L;
  // The Macintosh fields; the store's numbers are little-endian.
  std::memcpy(m, info->creator, 4);
  std::memcpy(m + 4, info->type, 4);
  PutLE32(m + 8, info->dataLength);
  PutLE32(m + 12, info->rsrcLength);
  OSUnlockObject(h);
  // Summary, as the store's own attachments.
  if (ZDBItemAppendObject(note, ITEM_SUMMARY, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, BLOCKID{h, 0}, valueLen, TRUE_) != NOERROR) {
    OSMemFree(h);
    ZDBDbFreeObject(db, object);
    return IC_STS_MAC_ITEM;
  }
  return NOERROR;
}

STATUS MacAttachFile(int task, MacKind kind, HANDLE mailbox, HANDLE note, const char* path, const char* dataPath,
                     const char* partName, int number, const char* title, BPDesc* desc) {
  MacFiles files;
  MacFileInfo info{};
  STATUS err = MacReadInfo(task, kind, path, dataPath, &files, &info);
  if (err != NOERROR) return err;
  char display[IC_NAME_MAX + 1];
  char file[IC_NAME_MAX + 1];
  MacGetNames(info.name, partName, number, display, file);
  DWORD object = 0;
  err = MacForksToObject(mailbox, &info, files.data, files.header, &object);
  if (err != NOERROR) return err;
  err = MacEmbedIcon(task, title, display, file, desc);
  if (err != NOERROR) {
    ZDBDbFreeObject(mailbox, object);
    return err;
  }
  return MacAppendFileItem(mailbox, note, &info, object, file);
}

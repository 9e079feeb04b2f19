// Files of the attachment path: opening with a few tries, and a Macintosh
// attachment extracted in MacBinary form with its header sealed (the name
// the part goes out under and the header's CRC).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addin.h"
#include "mbcrc.h"
#include "oc.h"
#include "osmem.h"
#include "zdbitem.h"
#include "zdbobject.h"

namespace {

inline constexpr DWORD kMacHeader = 128;
inline constexpr DWORD kMacCRCBytes = 124;
inline constexpr STATUS kMacFileStatus = 270;

// Whether the item is a Macintosh file with its Macintosh fields, the only
// kind the extraction writes in MacBinary form.
bool HasMacInfo(HANDLE note, BLOCKID item) {
  BLOCKID value{};
  DWORD len = 0;
  WORD type = 0;
  if (ZDBItemQuery(note, item, nullptr, 0, nullptr, nullptr, &type, &value, &len) != NOERROR) return false;
  const void* p = OSLockBlock(value);
  if (p == nullptr) return false;
  ZDBFILEINFO info{};
  const bool mac = ZDBFileInfoRead(p, len, &info) == NOERROR && info.HostType == HOST_MAC && info.HasMacInfo;
  OSUnlockBlock(value);
  return mac;
}

}  // namespace

STATUS OCFileOpen(int task, const char* path, const char* mode, std::FILE** file) {
  *file = nullptr;
  for (DWORD attempt = 1;; ++attempt) {
    *file = std::fopen(path, mode);
    if (*file != nullptr) return NOERROR;
    // A file that is not there will not appear by waiting.
    if (errno == ENOENT || attempt >= OC_FILE_OPEN_TRIES) break;
    if (OCMTAStatusUpdate(task) != NOERROR) return OC_STS_QUIT;
    AddInIdleDelay(OC_FILE_OPEN_WAIT_MS);
    if (OCMTAStatusUpdate(task) != NOERROR) return OC_STS_QUIT;
  }
  OC_TRACE(task, OC_STS_TEMPFILE, "fopen");
  return OCMsgFail(OC_STS_TEMPFILE);
}

STATUS OCExtractMacFile(int task, HANDLE note, BLOCKID item, const char* name, const char* path) {
  STATUS err = ZDBNoteExtractFileExt(note, item, path, nullptr, EXTRACT_MACBINARY);
  if (err != NOERROR) return err;
  if (!HasMacInfo(note, item)) return NOERROR;
  std::FILE* f = nullptr;
  if ((err = OCFileOpen(task, path, "r+b", &f)) != NOERROR) return err;
  BYTE h[kMacHeader];
  if (std::fread(h, 1, sizeof h, f) != sizeof h) {
    std::fclose(f);
    std::remove(path);
    return kMacFileStatus;
  }
  DWORD n = name ? static_cast<DWORD>(std::strlen(name)) : 0;
  if (n > OC_MAC_NAME_MAX) n = OC_MAC_NAME_MAX;
  h[1] = static_cast<BYTE>(n);
  if (n) std::memcpy(h + 2, name, n);
  const WORD crc = mbcrc(h, kMacCRCBytes, 0);
  std::memcpy(h + kMacCRCBytes, &crc, 2);
  const bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::remove(path);
    return kMacFileStatus;
  }
  return NOERROR;
}

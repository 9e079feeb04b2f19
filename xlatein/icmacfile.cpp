// The readers of the decoded Macintosh layouts: the header of a decoded
// BinHex 4.0 stream, the entry descriptors of AppleSingle and AppleDouble
// header files with the name, dates and Finder information they point at,
// the names an attachment gets and the dates' conversion.  Multi-byte
// numbers are big-endian.  Every offset and length is checked in 64 bits
// against the size of the file, which is what was decoded.
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "icmac.h"
#include "timedate.h"

namespace {

// An offset and length that lie inside a file of `size` bytes, summed
// without wrapping.
bool Inside(DWORD offset, DWORD length, DWORD size) {
  return static_cast<std::uint64_t>(offset) + length <= size;
}

// Copies the bytes of a name, dropping NULs, which end no Macintosh name.
void CopyName(char* out, const char* in, DWORD length) {
  DWORD k = 0;
  for (DWORD i = 0; i < length && k < IC_MAC_NAME_ENTRY; ++i)
    if (in[i] != '\0') out[k++] = in[i];
  out[k] = '\0';
}

void PutEntry(DWORD id, DWORD offset, DWORD length, MacEntryInfo* e) {
  switch (id) {
    case MAC_ENTRY_DATA: e->dataOffset = offset, e->dataLength = length, e->hasData = 1; break;
    case MAC_ENTRY_RSRC: e->rsrcOffset = offset, e->rsrcLength = length, e->hasRsrc = 1; break;
    case MAC_ENTRY_NAME: e->nameOffset = offset, e->nameLength = length, e->hasName = 1; break;
    case MAC_ENTRY_DATES: e->datesOffset = offset, e->datesLength = length, e->hasDates = 1; break;
    case MAC_ENTRY_FINDER: e->finderOffset = offset, e->finderLength = length, e->hasFinder = 1; break;
    default: break;
  }
}

}  // namespace

DWORD swapl(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

WORD swaps(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

bool MacFileSize(std::FILE* file, DWORD* size) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  if (end < 0 || static_cast<std::uint64_t>(end) > 0xFFFFFFFFu) return false;
  *size = static_cast<DWORD>(end);
  return true;
}

STATUS MacGetDataEntry(void* buffer, DWORD offset, DWORD length, std::FILE* file) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return IC_STS_MAC_READ;
  if (length && std::fread(buffer, 1, length, file) != length) return IC_STS_MAC_READ;
  return NOERROR;
}

STATUS MacGetBinHexInfo(std::FILE* file, MacFileInfo* info) {
  *info = MacFileInfo{};
  DWORD size = 0;
  if (!MacFileSize(file, &size)) return IC_STS_MAC_READ;
  BYTE n = 0;
  STATUS err = MacGetDataEntry(&n, 0, 1, file);
  char name[256];
  if (err == NOERROR) err = MacGetDataEntry(name, 1, n, file);
  BYTE h[IC_MAC_BINHEX_HDR];
  if (err == NOERROR) err = MacGetDataEntry(h, 1 + n, IC_MAC_BINHEX_HDR, file);
  if (err != NOERROR) return err;
  CopyName(info->name, name, n);
  // After the name: version, type, creator, Finder flags, both fork
  // lengths and the header's CRC.
  std::memcpy(info->type, h + 1, 4);
  std::memcpy(info->creator, h + 5, 4);
  info->dataOffset = 1 + n + IC_MAC_BINHEX_HDR;
  info->dataLength = swapl(h + 11);
  info->rsrcLength = swapl(h + 15);
  // Each fork is followed by its CRC; both forks with their CRCs must
  // lie inside what was decoded.
  const std::uint64_t rsrcAt = static_cast<std::uint64_t>(info->dataOffset) + info->dataLength + 2;
  if (rsrcAt + info->rsrcLength + 2 > size) return IC_STS_MAC_READ;
  info->rsrcOffset = static_cast<DWORD>(rsrcAt);
  return NOERROR;
}

STATUS MacGetEntryDescInfo(int, std::FILE* file, MacEntryInfo* entries) {
  *entries = MacEntryInfo{};
  DWORD size = 0;
  if (!MacFileSize(file, &size)) return IC_STS_MAC_READ;
  BYTE h[IC_MAC_AS_HDR];
  STATUS err = MacGetDataEntry(h, 0, IC_MAC_AS_HDR, file);
  if (err != NOERROR) return err;
  const WORD count = swaps(h + 24);
  if (!Inside(IC_MAC_AS_HDR, static_cast<DWORD>(count) * IC_MAC_AS_DESC, size)) return IC_STS_MAC_READ;
  for (WORD i = 0; i < count; ++i) {
    BYTE d[IC_MAC_AS_DESC];
    if (std::fread(d, 1, sizeof d, file) != sizeof d) return IC_STS_MAC_READ;
    PutEntry(swapl(d), swapl(d + 4), swapl(d + 8), entries);
  }
  const MacEntryInfo& e = *entries;
  if ((e.hasData && !Inside(e.dataOffset, e.dataLength, size)) ||
      (e.hasRsrc && !Inside(e.rsrcOffset, e.rsrcLength, size)) ||
      (e.hasName && !Inside(e.nameOffset, e.nameLength, size)) ||
      (e.hasDates && !Inside(e.datesOffset, e.datesLength, size)) ||
      (e.hasFinder && !Inside(e.finderOffset, e.finderLength, size)))
    return IC_STS_MAC_READ;
  return NOERROR;
}

STATUS MacGetEntryFileInfo(std::FILE* file, const MacEntryInfo* e, MacFileInfo* info) {
  STATUS err = NOERROR;
  if (e->hasName) {
    // A longer name entry is cut to the field.
    char name[IC_MAC_NAME_ENTRY];
    const DWORD n = e->nameLength < IC_MAC_NAME_ENTRY ? e->nameLength : IC_MAC_NAME_ENTRY;
    err = MacGetDataEntry(name, e->nameOffset, n, file);
    if (err != NOERROR) return err;
    CopyName(info->name, name, n);
  }
  // The creation and modification dates come first; an entry too short
  // for them is taken as none, one longer than its four dates is read up
  // to them.
  if (e->hasDates && e->datesLength >= 8) {
    BYTE d[8];
    err = MacGetDataEntry(d, e->datesOffset, sizeof d, file);
    if (err != NOERROR) return err;
    info->hasDates = 1;
    info->created = static_cast<LONG>(swapl(d));
    info->modified = static_cast<LONG>(swapl(d + 4));
  }
  if (e->hasFinder && e->finderLength >= IC_MAC_FINDER_ENTRY) {
    BYTE f[IC_MAC_FINDER_ENTRY];
    err = MacGetDataEntry(f, e->finderOffset, sizeof f, file);
    if (err != NOERROR) return err;
    std::memcpy(info->type, f, 4);
    std::memcpy(info->creator, f + 4, 4);
  }
  return NOERROR;
}

int MacGetNames(const char* macName, const char* partName, int number, char* display, char* file) {
  const char* name = macName && *macName ? macName : partName;
  char safe[IC_NAME_MAX + 1] = {};
  if (!name || !ICSafeAttachName(name, safe, sizeof safe)) {
    std::snprintf(display, IC_NAME_MAX + 1, "att%d", number);
    std::snprintf(file, IC_NAME_MAX + 1, "att%d", number);
    return 0;
  }
  std::snprintf(display, IC_NAME_MAX + 1, "%s", safe);
  // The number stays whole: the name is cut to leave room for it, by the
  // name rule with the smaller room, so never inside a character.
  char suffix[16];
  const int s = std::snprintf(suffix, sizeof suffix, ".%d", number);
  char cut[IC_NAME_MAX + 1];
  if (!ICSafeAttachName(safe, cut, IC_NAME_MAX + 1 - static_cast<DWORD>(s))) {
    std::snprintf(file, IC_NAME_MAX + 1, "att%d", number);
    return 0;
  }
  const size_t n = std::strlen(cut);
  std::memcpy(file, cut, n);
  std::memcpy(file + n, suffix, static_cast<size_t>(s) + 1);
  return 0;
}

void CVTMac2DateTime(TIMEDATE* out, LONG seconds) {
  static const DWORD base = OSJulianFromDate(2000, 1, 1);
  // Dates before 2000 count back from the base: the day is rounded
  // down, so the time of day is never negative.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  TimeConstruct(static_cast<DWORD>(base + days), static_cast<DWORD>(rest * 100), out);
}

// libFuzzer driver of the Macintosh readers: each input is taken as a
// decoded BinHex stream and as an AppleSingle or AppleDouble header file;
// every fork and entry the readers accept must lie inside the input, and
// the names they give must follow the name rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "icmac.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Inside(DWORD offset, DWORD length, std::size_t size) {
  return static_cast<std::uint64_t>(offset) + length <= size;
}

// The label and file name follow the name rule: applied again, it keeps
// them as they are (names are the server's multi-byte text, so the rule
// judges characters, not bytes).
void CheckNames(const MacFileInfo& info) {
  char label[IC_NAME_MAX + 1], file[IC_NAME_MAX + 1], again[IC_NAME_MAX + 1];
  MacGetNames(info.name, "part/name.bin", 7, label, file);
  for (const char* s : {label, file}) {
    Check(std::strlen(s) <= IC_NAME_MAX);
    Check(ICSafeAttachName(s, again, sizeof again) && std::strcmp(again, s) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A memory stream stands for the decoded temporary file.
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!f) return 0;
  MacFileInfo info{};
  if (MacGetBinHexInfo(f, &info) == NOERROR) {
    Check(Inside(info.dataOffset, info.dataLength, size));
    Check(Inside(info.rsrcOffset, info.rsrcLength, size));
    CheckNames(info);
  }
  MacEntryInfo e{};
  if (MacGetEntryDescInfo(0, f, &e) == NOERROR) {
    Check(!e.hasData || Inside(e.dataOffset, e.dataLength, size));
    Check(!e.hasRsrc || Inside(e.rsrcOffset, e.rsrcLength, size));
    Check(!e.hasName || Inside(e.nameOffset, e.nameLength, size));
    info = MacFileInfo{};
    if (MacGetEntryFileInfo(f, &e, &info) == NOERROR) CheckNames(info);
  }
  std::fclose(f);
  return 0;
}

// libtiffimp: the image import library for TIFF images.  Its entry wraps
// the TIFF file's bytes, as they are, into one TIFF image record after the
// data-type word.
#include <new>
#include <vector>

#include "imageimport.h"
#include "impfile.h"
#include "odsappend.h"

namespace {
constexpr std::uint16_t kTypeWordRichText = 1;
}

extern "C" std::uint16_t ImportPCX(const char* output, std::uint32_t, std::uint32_t, std::uint32_t,
                                   const char* input) {
  try {
    std::vector<std::uint8_t> file;
    if (!ImportReadFile(input, &file)) return 1;
    std::vector<std::uint8_t> records{static_cast<std::uint8_t>(kTypeWordRichText),
                                      static_cast<std::uint8_t>(kTypeWordRichText >> 8)};
    RT_TIFF_IMAGE tiff{};
    if (!ODSAppendRecord(records, ODS_RT_TIFF_IMAGE, &tiff, file.data(), static_cast<DWORD>(file.size()))) return 1;
    return ImportWriteFile(output, records) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

// libpcximp: the image import library for PCX images (faxes and icons are
// PCX files too).  Its entry reads a PCX file and writes the bitmap as
// rich-text records: header, segments of compressed lines, colour table.
#include <new>
#include <string>
#include <vector>

#include "bitmaprecords.h"
#include "imageimport.h"
#include "impfile.h"
#include "pcxread.h"

extern "C" std::uint16_t ImportPCX(const char* output, std::uint32_t, std::uint32_t, std::uint32_t,
                                   const char* input) {
  try {
    std::vector<std::uint8_t> file, records;
    PCXImage image;
    std::string why;
    if (!ImportReadFile(input, &file) || !PCXRead(file, &image, &why) || !BitmapRecords(image, &records, &why))
      return 1;
    return ImportWriteFile(output, records) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

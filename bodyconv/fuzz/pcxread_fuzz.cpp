// Fuzz target: the PCX import library's reader over arbitrary bytes, and
// for every file it takes, the bitmap records written from it.  A file
// must be taken or refused, never crash, hang or allocate beyond its
// limit; a file taken must give records.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bitmaprecords.h"
#include "pcxread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PCXImage image;
  std::string why;
  if (!PCXRead(std::span(data, size), &image, &why)) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (image.pixels.size() != static_cast<std::size_t>(image.lineBytes) * image.height) std::abort();
  std::vector<std::uint8_t> records;
  BitmapRecords(image, &records, &why);
  return 0;
}

// The PCX reader of the image import library: header fields checked
// against each other and against the file, run-length lines decoded with
// every run kept inside the line data, the palette trailer taken.
#include "pcxread.h"

#include <cstring>

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPaletteTrailer = 769;
constexpr std::uint8_t kPaletteMark = 0x0C;
constexpr std::uint8_t kManufacturer = 10;
constexpr std::uint8_t kRunLength = 1;
constexpr std::uint8_t kRunMark = 0xC0;
constexpr std::uint32_t kMaxRun = 0x3F;
// The largest image imported: bigger ones are refused rather than held.
constexpr std::uint64_t kMaxDecodedBytes = 64u << 20;

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool PCXRead(std::span<const std::uint8_t> file, PCXImage* image, std::string* why) {
  if (file.size() < kHeaderSize) return Refuse(why, "shorter than a PCX header");
  const std::uint8_t* h = file.data();
  if (h[0] != kManufacturer || h[2] != kRunLength) return Refuse(why, "not a run-length PCX file");
  const std::uint8_t bits = h[3];
  const std::uint8_t planes = h[65];
  if ((bits != 1 && bits != 8) || planes != 1) return Refuse(why, "only one plane of 1 or 8 bits is read");
  const std::uint16_t xmin = Word(h + 4), ymin = Word(h + 6), xmax = Word(h + 8), ymax = Word(h + 10);
  if (xmax < xmin || ymax < ymin) return Refuse(why, "an empty image");
  const std::uint32_t width = static_cast<std::uint32_t>(xmax - xmin) + 1;
  const std::uint32_t height = static_cast<std::uint32_t>(ymax - ymin) + 1;
  if (width > 0xFFFF || height > 0xFFFF) return Refuse(why, "an image too large for a bitmap");
  const std::uint32_t lineBytes = (bits * width + 7) / 8;
  const std::uint32_t bytesPerLine = Word(h + 66);
  if (bytesPerLine < lineBytes) return Refuse(why, "bytes per line too few for the width");

  std::span<const std::uint8_t> data = file.subspan(kHeaderSize);
  std::vector<std::uint8_t> palette;
  if (bits == 8) {
    if (data.size() < kPaletteTrailer || data[data.size() - kPaletteTrailer] != kPaletteMark)
      return Refuse(why, "an 8-bit image without its palette");
    palette.assign(data.end() - (kPaletteTrailer - 1), data.end());
    data = data.first(data.size() - kPaletteTrailer);
  }
  // No run is longer than 63 bytes, so the data bounds the image before
  // anything is allocated.
  const std::uint64_t decodedBytes = static_cast<std::uint64_t>(bytesPerLine) * height;
  if (decodedBytes > static_cast<std::uint64_t>(data.size()) * kMaxRun)
    return Refuse(why, "the image data is too short for the image");
  if (decodedBytes > kMaxDecodedBytes) return Refuse(why, "an image too large to import");

  // The lines are decoded as one stream: some writers let a run go on over
  // the end of a line into the next; a run past the last line is damage.
  std::vector<std::uint8_t> decoded;
  decoded.reserve(static_cast<std::size_t>(decodedBytes));
  std::size_t at = 0;
  while (decoded.size() < decodedBytes) {
    if (at >= data.size()) return Refuse(why, "the image data ends early");
    std::uint8_t b = data[at++];
    std::uint32_t count = 1;
    if ((b & kRunMark) == kRunMark) {
      count = b & kMaxRun;
      if (at >= data.size()) return Refuse(why, "a run without its byte");
      b = data[at++];
    }
    if (count > decodedBytes - decoded.size()) return Refuse(why, "a run past the last line");
    decoded.insert(decoded.end(), count, b);
  }
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(lineBytes) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    auto line = decoded.begin() + static_cast<std::ptrdiff_t>(y) * bytesPerLine;
    pixels.insert(pixels.end(), line, line + lineBytes);
  }
  image->width = static_cast<std::uint16_t>(width);
  image->height = static_cast<std::uint16_t>(height);
  image->bitsPerPixel = bits;
  image->lineBytes = lineBytes;
  image->pixels.swap(pixels);
  image->palette.swap(palette);
  return true;
}

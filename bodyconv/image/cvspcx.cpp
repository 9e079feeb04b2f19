// Bitmap lines decoded from rich text's compressed form and encoded in the
// PCX run-length scheme; the PCX header.
#include "cvspcx.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kControlMask = 0xC0;
constexpr std::uint8_t kCountMask = 0x3F;
constexpr std::uint8_t kShortRun = 0xC0;    // 11nnnnnn: one pixel n times
constexpr std::uint8_t kLongRun = 0x80;     // 10nnnnnn nnnnnnnn: one pixel, 14-bit count
constexpr std::uint8_t kPatternFill = 0x40; // 01nnnnnn nnnnnnnn p: pattern p, 14-bit count
// 00nnnnnn: n literal pixels

constexpr std::uint8_t kPCXManufacturer = 10;
constexpr std::uint8_t kPCXVersionMono = 3;
constexpr std::uint8_t kPCXVersionPalette = 5;
constexpr std::uint8_t kPCXRunLength = 1;
constexpr std::uint8_t kPCXRunMark = 0xC0;

void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes `count` copies of the `unit` bytes at `from` into `line` from
// *used; false when they do not fit.
bool Repeat(std::span<std::uint8_t> line, std::uint32_t* used, const std::uint8_t* from, std::uint32_t unit,
            std::uint32_t count) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(unit) * count;
  if (bytes > line.size() - *used) return false;
  for (std::uint32_t i = 0; i < count; ++i, *used += unit) std::memcpy(line.data() + *used, from, unit);
  return true;
}

}  // namespace

std::uint32_t cvsBitmapLineBytes(std::uint16_t width, std::uint16_t bitsPerPixel) {
  if (bitsPerPixel == 1) return (static_cast<std::uint32_t>(width) + 7) / 8;
  return static_cast<std::uint32_t>(bitsPerPixel) * width / 8;
}

bool cvsBitmapDecodeLine(std::span<const std::uint8_t> data, std::uint32_t pixelSize,
                         std::span<const std::uint8_t> patterns, std::span<std::uint8_t> line,
                         std::uint32_t lineBytes, std::uint32_t* consumed) {
  std::fill(line.begin(), line.end(), 0);
  *consumed = 0;
  if (lineBytes > line.size() || pixelSize == 0) return false;
  std::size_t at = 0;
  std::uint32_t used = 0;
  auto have = [&](std::size_t n) { return n <= data.size() - at; };
  while (used < lineBytes) {
    if (!have(1)) return false;  // the line runs past its segment
    const std::uint8_t control = data[at];
    const std::uint32_t shortCount = control & kCountMask;
    switch (control & kControlMask) {
      case kShortRun:
        if (!have(1 + pixelSize) || !Repeat(line, &used, &data[at + 1], pixelSize, shortCount)) return false;
        at += 1 + pixelSize;
        break;
      case kLongRun: {
        if (!have(2 + pixelSize)) return false;
        const std::uint32_t count = (shortCount << 8) | data[at + 1];
        if (!Repeat(line, &used, &data[at + 2], pixelSize, count)) return false;
        at += 2 + pixelSize;
        break;
      }
      case kPatternFill: {
        if (!have(3)) return false;
        const std::uint32_t count = (shortCount << 8) | data[at + 1];
        const std::size_t entry = static_cast<std::size_t>(data[at + 2]) * kBitmapPatternSize;
        if (entry + kBitmapPatternSize > patterns.size()) return false;  // no such pattern
        const std::uint32_t unit = kBitmapPatternPixels * pixelSize;
        if (!Repeat(line, &used, &patterns[entry], unit, count)) return false;
        at += 3;
        break;
      }
      default: {  // literal pixels
        const std::uint32_t bytes = shortCount * pixelSize;
        if (!have(1 + bytes) || bytes > line.size() - used) return false;
        std::memcpy(line.data() + used, &data[at + 1], bytes);
        used += bytes;
        at += 1 + bytes;
        break;
      }
    }
  }
  *consumed = static_cast<std::uint32_t>(at);
  return at > 0;
}

void cvsPCXHeader(std::uint16_t width, std::uint16_t height, bool colorTable, std::uint8_t out[kPCXHeaderSize]) {
  std::memset(out, 0, kPCXHeaderSize);
  const std::uint8_t bitsPerPixel = colorTable ? 8 : 1;
  out[0] = kPCXManufacturer;
  out[1] = colorTable ? kPCXVersionPalette : kPCXVersionMono;
  out[2] = kPCXRunLength;
  out[3] = bitsPerPixel;
  PutWord(out + 8, static_cast<std::uint16_t>(width - 1));   // x maximum
  PutWord(out + 10, static_cast<std::uint16_t>(height - 1)); // y maximum
  out[65] = 1;  // planes
  PutWord(out + 66, static_cast<std::uint16_t>((static_cast<std::uint32_t>(bitsPerPixel) * width + 7) / 8));
  PutWord(out + 68, 1);  // palette information
}

void cvsPCXEncodeLine(std::span<const std::uint8_t> line, std::vector<std::uint8_t>* out) {
  const std::size_t length = line.size();
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t byte = line[i];
    std::size_t run = 1;
    // The run grows while the next byte is equal, the run stays within 63,
    // and its length plus the index of its last byte stays below the
    // line's length.
    while (i + run < length && line[i + run] == byte && run < kPCXMaxRun && run + (i + run - 1) < length) ++run;
    if (run > 1 || (byte & kPCXRunMark) == kPCXRunMark) out->push_back(static_cast<std::uint8_t>(kPCXRunMark + run));
    out->push_back(byte);
    i += run;
  }
}

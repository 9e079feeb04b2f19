// Bitmaps out of rich text as PCX files: the compressed lines of a bitmap
// segment decoded into a line buffer, the 128-byte PCX header, and the PCX
// run-length encoding of one line.  No session and no output here; the
// image extraction puts them together.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::uint32_t kPCXHeaderSize = 128;
inline constexpr std::uint32_t kPCXPaletteSize = 769;    // 0x0C and 256 red, green, blue entries
inline constexpr std::uint8_t kPCXPaletteMark = 0x0C;
inline constexpr std::uint32_t kPCXMaxRun = 63;
inline constexpr std::uint32_t kBitmapPatternSize = 24;  // bytes of one pattern-table entry
inline constexpr std::uint32_t kBitmapPatternPixels = 8; // pixels a pattern fill repeats
inline constexpr std::uint32_t kBitmapMaxColors = 256;

// Bytes of one decoded line of a bitmap: (width + 7) / 8 at 1 bit per
// pixel, else bits per pixel x width / 8.
std::uint32_t cvsBitmapLineBytes(std::uint16_t width, std::uint16_t bitsPerPixel);

// Decodes the compressed line that starts `data` into `line` (zero-filled
// first) until at least `lineBytes` bytes are decoded; a pixel takes
// `pixelSize` bytes; pattern fills read 24-byte entries of `patterns`.
// *consumed is the compressed bytes the line took.  False when the line
// would overflow `line`, runs past `data`, or fills from a pattern that is
// not in `patterns`.
bool cvsBitmapDecodeLine(std::span<const std::uint8_t> data, std::uint32_t pixelSize,
                         std::span<const std::uint8_t> patterns, std::span<std::uint8_t> line,
                         std::uint32_t lineBytes, std::uint32_t* consumed);

// The PCX header of an image of `width` x `height` pixels at 1 bit per
// pixel (version 3) or, with a colour table, 8 (version 5).
void cvsPCXHeader(std::uint16_t width, std::uint16_t height, bool colorTable, std::uint8_t out[kPCXHeaderSize]);

// Appends the PCX run-length encoding of `line` to *out: runs of 2 to 63
// equal bytes, and single bytes with both top bits set, as 0xC0 + count and
// the byte; other bytes alone.  A run ends once its length plus the index
// of its last byte reaches the line's length.
void cvsPCXEncodeLine(std::span<const std::uint8_t> line, std::vector<std::uint8_t>* out);

// Test helper: image records in stored form for hand-written bodies (long
// and word headers with their pad bytes, bitmap headers and segments) and
// two small bitmaps with their tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "rt_hex.h"

namespace imagerecords {

using ByteVec = std::vector<std::uint8_t>;

// Stored records: a long header (signature, u32 length) and the host
// bytes after the host header; a word header likewise; pad bytes added.
inline ByteVec Long(std::uint16_t sig, const ByteVec& rest) {
  std::uint32_t length = static_cast<std::uint32_t>(6 + rest.size());
  ByteVec out{static_cast<std::uint8_t>(sig), static_cast<std::uint8_t>(sig >> 8)};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), rest.begin(), rest.end());
  if (out.size() & 1) out.push_back(0);
  return out;
}
inline ByteVec Word(std::uint16_t sig, const ByteVec& rest) {
  std::uint16_t length = static_cast<std::uint16_t>(4 + rest.size());
  ByteVec out{static_cast<std::uint8_t>(sig), static_cast<std::uint8_t>(sig >> 8), static_cast<std::uint8_t>(length),
              static_cast<std::uint8_t>(length >> 8)};
  out.insert(out.end(), rest.begin(), rest.end());
  if (out.size() & 1) out.push_back(0);
  return out;
}
inline ByteVec LE(std::initializer_list<std::uint16_t> words) {
  ByteVec out;
  for (std::uint16_t w : words) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return out;
}
inline ByteVec Cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline ByteVec BitmapHeader(std::uint16_t width, std::uint16_t height, std::uint16_t bpp, std::uint16_t colors,
                     std::uint16_t patterns) {
  return Long(0x95, Cat({LE({width, height, bpp, 1, colors, patterns}), ByteVec(20, 0)}));
}
inline ByteVec Segment(std::uint16_t lines, const ByteVec& data) {
  return Long(0x96, Cat({LE({lines, static_cast<std::uint16_t>(data.size())}), ByteVec(8, 0), data}));
}
inline const ByteVec kParagraph = Bytes("8102");

// The 10 x 2 monochrome bitmap: line 1 two literal bytes FF C0, line 2 a
// run of two AA.
inline const ByteVec kMonoBody = Cat({BitmapHeader(10, 2, 1, 0, 0), Segment(2, Bytes("02FFC0 C2AA")), kParagraph});
// The 4 x 2 palette bitmap: line 1 pattern 0 (8 pixels, the first 4 used),
// line 2 a long run of four 07; two colours; one pattern.
inline ByteVec PatternTable() {
  ByteVec t(24, 0);
  for (int i = 0; i < 8; ++i) t[i] = static_cast<std::uint8_t>(i & 1);
  return Long(0x98, t);
}
inline const ByteVec kPaletteBody = Cat({BitmapHeader(4, 2, 8, 2, 1), Segment(2, Bytes("400100 800407")),
                                  Long(0x97, Bytes("102030 405060")), PatternTable(), kParagraph});

// The 128-byte header of a PCX file as the image extraction writes it.
inline ByteVec PCXHeader(std::uint8_t version, std::uint8_t bpp, std::uint16_t xmax, std::uint16_t ymax,
                  std::uint16_t bytesPerLine) {
  ByteVec h(128, 0);
  h[0] = 10;
  h[1] = version;
  h[2] = 1;
  h[3] = bpp;
  h[8] = static_cast<std::uint8_t>(xmax);
  h[9] = static_cast<std::uint8_t>(xmax >> 8);
  h[10] = static_cast<std::uint8_t>(ymax);
  h[11] = static_cast<std::uint8_t>(ymax >> 8);
  h[65] = 1;
  h[66] = static_cast<std::uint8_t>(bytesPerLine);
  h[67] = static_cast<std::uint8_t>(bytesPerLine >> 8);
  h[68] = 1;
  return h;
}

}  // namespace imagerecords

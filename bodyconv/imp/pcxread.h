// A PCX file read into its pixels: one plane at 1 or 8 bits per pixel,
// run-length encoded, with the 256-colour palette trailer at 8 bits.
// Every size in the file is checked against the file; a damaged file is
// refused with the reason.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct PCXImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t bitsPerPixel = 0;         // 1 or 8
  std::uint32_t lineBytes = 0;            // bytes of pixels a line: (bits x width + 7) / 8
  std::vector<std::uint8_t> pixels;       // height lines of lineBytes
  std::vector<std::uint8_t> palette;      // 768 bytes at 8 bits per pixel, else empty
};

// Reads a PCX file; false (and *why) for a file that is not one this
// reader takes or that is damaged.
bool PCXRead(std::span<const std::uint8_t> file, PCXImage* image, std::string* why);

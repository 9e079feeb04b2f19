// An image as the rich-text records of a bitmap: the data-type word, the
// bitmap header, segments of compressed lines and, at 8 bits per pixel,
// the colour table; and the compressed form of one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pcxread.h"

// Appends the compressed form of a line: runs of equal bytes (up to 63 in
// one control byte, longer ones with a 14-bit count) and literal stretches
// of up to 63 bytes.
void BitmapCompressLine(std::span<const std::uint8_t> line, std::vector<std::uint8_t>* out);

// The records of `image` in stored form, beginning with the data-type
// word; false (and *why) when a line does not fit a segment.
bool BitmapRecords(const PCXImage& image, std::vector<std::uint8_t>* out, std::string* why);

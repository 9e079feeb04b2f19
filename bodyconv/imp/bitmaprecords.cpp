// Bitmap records written by the PCX import library: lines compressed and
// gathered into segments of bounded size, in the order header, segments,
// colour table.
#include "bitmaprecords.h"

#include <algorithm>

#include "odsappend.h"

namespace {

// Turns a decoded image into one byte stream of rich-text records. BitmapRecords drives the work:
// it compresses each pixel line into a scratch buffer with BitmapCompressLine, gathers whole lines
// in `data`, and has PutSegment write them out when the next line would pass the target size. A
// line is not split between segments. The first failure ends the build and comes back as false
// with a reason.
constexpr std::uint16_t kTypeWordRichText = 1;
constexpr std::uint32_t kMaxShortCount = 0x3F;
constexpr std::uint32_t kMaxLongCount = 0x3FFF;
constexpr std::uint8_t kShortRun = 0xC0;
constexpr std::uint8_t kLongRun = 0x80;
// Compressed bytes gathered into one segment before a new one starts; a
// segment's data count is 16 bits.
constexpr std::size_t kSegmentTarget = 32000;
// The data count is a WORD, so PutSegment's cast would cut off anything larger; BitmapRecords
// checks each line against this limit before gathering it.
constexpr std::size_t kSegmentMax = 0xFFFF;
constexpr std::uint16_t kPaletteColors = 256;

bool Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool PutSegment(std::vector<std::uint8_t>* out, std::uint16_t lines, const std::vector<std::uint8_t>& data) {
  RT_BITMAP_SEGMENT segment{};
  segment.Lines = lines;
  segment.DataSize = static_cast<WORD>(data.size());
  return ODSAppendRecord(*out, ODS_RT_BITMAP_SEGMENT, &segment, data.data(), static_cast<DWORD>(data.size()));
}

}  // namespace

// Example: 05 05 05 07 08 becomes C3 05 02 07 08, a run of three and then two literals. An empty
// line appends nothing.
void BitmapCompressLine(std::span<const std::uint8_t> line, std::vector<std::uint8_t>* out) {
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t run = 1;
    while (i + run < n && line[i + run] == line[i] && run < kMaxLongCount) ++run;
    if (run >= 2) {
      if (run <= kMaxShortCount) {
        out->push_back(static_cast<std::uint8_t>(kShortRun | run));
      } else {
        // The high six bits of the count go first: a run of 300 (0x12C) gives 81 2C. The cap of
        // 0x3FFF keeps this byte at or below 0xBF, so it cannot look like a short run.
        out->push_back(static_cast<std::uint8_t>(kLongRun | (run >> 8)));
        out->push_back(static_cast<std::uint8_t>(run & 0xFF));
      }
      out->push_back(line[i]);
      i += run;
      continue;
    }
    // Literal bytes up to the next pair of equal bytes.
    std::size_t count = 1;
    // The last byte of the line has no successor to compare with, so it joins the literals. The
    // cap of 63 keeps the top two bits of the count byte clear.
    while (i + count < n && count < kMaxShortCount && !(i + count + 1 < n && line[i + count] == line[i + count + 1]))
      ++count;
    out->push_back(static_cast<std::uint8_t>(count));
    out->insert(out->end(), line.begin() + i, line.begin() + i + count);
    i += count;
  }
}

// `image.pixels` must hold height x lineBytes bytes, since the line spans are cut without a check.
// After a failure *out may hold the records written so far.
bool BitmapRecords(const PCXImage& image, std::vector<std::uint8_t>* out, std::string* why) {
  out->clear();
  out->push_back(static_cast<std::uint8_t>(kTypeWordRichText));
  out->push_back(static_cast<std::uint8_t>(kTypeWordRichText >> 8));
  const bool palette = image.bitsPerPixel == 8;
  RT_BITMAP_HEADER header{};
  header.Width = image.width;
  header.Height = image.height;
  header.BitsPerPixel = image.bitsPerPixel;
  header.SamplesPerPixel = 1;
  header.ColorEntries = palette ? kPaletteColors : 0;
  if (!ODSAppendRecord(*out, ODS_RT_BITMAP_HEADER, &header, nullptr, 0)) return Refuse(why, "no bitmap header");

  std::vector<std::uint8_t> data, line;
  std::uint16_t lines = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    line.clear();
    BitmapCompressLine(std::span(image.pixels).subspan(static_cast<std::size_t>(y) * image.lineBytes, image.lineBytes),
                       &line);
    if (line.size() > kSegmentMax) return Refuse(why, "a line too long for a segment");
    // With 31,900 bytes gathered, a line of 200 starts a new segment. The test on `lines` lets a
    // line over the target have a segment of its own without an empty one before it.
    if (data.size() + line.size() > kSegmentTarget && lines > 0) {
      if (!PutSegment(out, lines, data)) return Refuse(why, "a segment too long");
      data.clear();
      lines = 0;
    }
    data.insert(data.end(), line.begin(), line.end());
    ++lines;
  }
  if (lines > 0 && !PutSegment(out, lines, data)) return Refuse(why, "a segment too long");
  if (palette) {
    RT_COLOR_TABLE table{};
    if (!ODSAppendRecord(*out, ODS_RT_COLOR_TABLE, &table, image.palette.data(),
                         static_cast<DWORD>(image.palette.size())))
      return Refuse(why, "no colour table");
  }
  return true;
}

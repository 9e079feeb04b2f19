// Image extraction: a loop over the reader's image records into a record
// writer without the data-type word.  TIFF and graphic records give their
// bytes; a bitmap header, its segments and its colour and pattern tables
// are gathered until the bitmap is complete and then written as one PCX
// file.  Every size inside a record is checked against the record's length.
#include "cvsimage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cdget.h"
#include "cdput.h"
#include "cvspcx.h"
#include "ods.h"

namespace {

// Work-file types of extracted images.
constexpr std::uint32_t kFileTypeTIFF = 6;
constexpr std::uint32_t kFileTypePCX = 5;
constexpr std::uint32_t kFileTypeGraphic = 1;
constexpr std::uint32_t kBytesPerColor = 3;

struct Segment {
  std::uint16_t lines;
  std::vector<std::uint8_t> data;  // the compressed lines
};

struct ExtractState {
  std::uint32_t session = 0;
  std::uint32_t reader = 0;
  std::uint32_t writer = 0;
  // The bitmap being gathered.
  bool bitmap = false;          // a header was read and its image is not written yet
  RT_BITMAP_HEADER header{};
  std::uint16_t outBitsPerPixel = 1;
  std::vector<Segment> segments;
  std::uint32_t linesReceived = 0;
  std::vector<std::uint8_t> palette;   // kPCXPaletteSize bytes with a colour table
  bool colorTableReceived = false;
  std::vector<std::uint8_t> patterns;
  bool patternTableReceived = false;
  // What this extraction holds already: a whole bitmap, or TIFF or graphic
  // bytes.  An image record of another image after it starts the next one.
  bool bitmapWritten = false;
  bool tailWritten = false;
};

// The length a host record's header gives, and whether its header is the
// one of its kind (long for the image records, word for a graphic).
bool HeaderMatches(std::uint16_t key, const std::uint8_t* record) {
  const ODS_KIND* kind = ODSKindOfKey(key);
  if (!kind) return false;
  const std::uint8_t high = record[1];
  switch (kind->Header) {
    case RTHeader::Long: return high == 0x00;
    case RTHeader::Word: return high == 0xFF;
    default: return false;
  }
}

// The record's fixed part must be there and its header the one of its kind.
wpkCVSResult CheckFixed(std::uint16_t key, const std::uint8_t* record, std::uint32_t length, std::uint32_t fixed) {
  if (length < fixed || !HeaderMatches(key, record)) return wpkCVSReadError;
  return wpkCVSOK;
}

std::uint16_t WordAt(const std::uint8_t* p) {
  std::uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The bytes after a fixed part of `fixed` bytes (a TIFF or graphic record).
wpkCVSResult WriteTail(ExtractState& st, std::uint16_t key, const std::uint8_t* record, std::uint32_t length,
                       std::uint32_t fixed) {
  if (wpkCVSResult r = CheckFixed(key, record, length, fixed); r != wpkCVSOK) return r;
  if (length == fixed) return wpkCVSOK;
  st.tailWritten = true;
  return cvsCDPutData(st.writer, record + fixed, length - fixed);
}

// Decodes every received line and writes the PCX lines, then the palette.
wpkCVSResult WriteBitmap(ExtractState& st) {
  const std::uint16_t width = st.header.Width;
  const std::uint32_t pixelSize = st.header.BitsPerPixel <= 8 ? 1 : 2;
  const std::uint32_t lineBytes = cvsBitmapLineBytes(width, st.header.BitsPerPixel);
  const std::uint32_t encodeBytes = st.outBitsPerPixel == 1 ? (static_cast<std::uint32_t>(width) + 7) / 8 : width;
  std::vector<std::uint8_t> line, encoded;
  try {
    line.resize(2 * static_cast<std::size_t>(width));
    encoded.reserve(2 * static_cast<std::size_t>(encodeBytes));
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  std::size_t segment = 0;
  std::uint32_t lineInSegment = 0, offset = 0;
  for (std::uint32_t y = 0; y < st.header.Height; ++y) {
    while (segment < st.segments.size() && lineInSegment >= st.segments[segment].lines) {
      ++segment;
      lineInSegment = 0;
      offset = 0;
    }
    if (segment == st.segments.size()) return wpkCVSFailed;
    const std::vector<std::uint8_t>& data = st.segments[segment].data;
    std::uint32_t consumed = 0;
    if (!cvsBitmapDecodeLine(std::span(data).subspan(offset), pixelSize, st.patterns, line, lineBytes, &consumed))
      return wpkCVSFailed;
    offset += consumed;
    ++lineInSegment;
    encoded.clear();
    try {
      cvsPCXEncodeLine(std::span(line).first(encodeBytes), &encoded);
    } catch (const std::bad_alloc&) {
      return wpkCVSOutOfMemory;
    }
    if (wpkCVSResult r = cvsCDPutData(st.writer, encoded.data(), static_cast<std::uint32_t>(encoded.size()));
        r != wpkCVSOK)
      return r;
  }
  if (st.header.ColorEntries > 0)
    return cvsCDPutData(st.writer, st.palette.data(), static_cast<std::uint32_t>(st.palette.size()));
  return wpkCVSOK;
}

// Writes the bitmap once its lines and the tables its header announced are in.
wpkCVSResult WriteBitmapWhenComplete(ExtractState& st) {
  if (!st.bitmap || st.linesReceived < st.header.Height) return wpkCVSOK;
  if (st.header.ColorEntries > 0 && !st.colorTableReceived) return wpkCVSOK;
  if (st.header.PatternEntries > 0 && !st.patternTableReceived) return wpkCVSOK;
  st.bitmap = false;
  st.bitmapWritten = true;
  return WriteBitmap(st);
}

wpkCVSResult BitmapHeader(ExtractState& st, const std::uint8_t* record, std::uint32_t length) {
  if (wpkCVSResult r = CheckFixed(RTSIG_BITMAP_HEADER, record, length, sizeof(RT_BITMAP_HEADER)); r != wpkCVSOK)
    return r;
  RT_BITMAP_HEADER h;
  std::memcpy(&h, record, sizeof h);
  if (h.ColorEntries > kBitmapMaxColors) return wpkCVSFailed;
  // A bitmap of no pixels has no PCX form; other depths are not converted.
  if (h.Width == 0 || h.Height == 0 || (h.BitsPerPixel != 1 && h.BitsPerPixel != 8)) return wpkCVSFailed;
  // A new bitmap starts from nothing.
  st.segments.clear();
  st.linesReceived = 0;
  st.patterns.clear();
  st.colorTableReceived = st.patternTableReceived = false;
  st.header = h;
  st.bitmap = true;
  const bool colorTable = h.ColorEntries > 0;
  st.outBitsPerPixel = colorTable ? 8 : 1;
  try {
    st.palette.assign(colorTable ? kPCXPaletteSize : 0, 0);
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  if (colorTable) st.palette[0] = kPCXPaletteMark;
  std::uint8_t pcx[kPCXHeaderSize];
  cvsPCXHeader(h.Width, h.Height, colorTable, pcx);
  return cvsCDPutData(st.writer, pcx, sizeof pcx);
}

wpkCVSResult BitmapSegment(ExtractState& st, const std::uint8_t* record, std::uint32_t length) {
  if (wpkCVSResult r = CheckFixed(RTSIG_BITMAP_SEGMENT, record, length, sizeof(RT_BITMAP_SEGMENT)); r != wpkCVSOK)
    return r;
  const std::uint16_t lines = WordAt(record + offsetof(RT_BITMAP_SEGMENT, Lines));
  const std::uint16_t dataSize = WordAt(record + offsetof(RT_BITMAP_SEGMENT, DataSize));
  if (dataSize > length - sizeof(RT_BITMAP_SEGMENT)) return wpkCVSReadError;
  if (!st.bitmap) return wpkCVSOK;  // no bitmap to add it to
  try {
    const std::uint8_t* data = record + sizeof(RT_BITMAP_SEGMENT);
    st.segments.push_back(Segment{lines, std::vector<std::uint8_t>(data, data + dataSize)});
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  st.linesReceived += lines;
  return WriteBitmapWhenComplete(st);
}

wpkCVSResult ColorTable(ExtractState& st, const std::uint8_t* record, std::uint32_t length) {
  if (wpkCVSResult r = CheckFixed(RTSIG_COLOR_TABLE, record, length, sizeof(RT_COLOR_TABLE)); r != wpkCVSOK)
    return r;
  if (!st.bitmap || st.header.ColorEntries == 0) return wpkCVSOK;
  const std::uint32_t bytes = std::min<std::uint32_t>(length - sizeof(RT_COLOR_TABLE), kBitmapMaxColors * kBytesPerColor);
  std::memcpy(st.palette.data() + 1, record + sizeof(RT_COLOR_TABLE), bytes);
  st.colorTableReceived = true;
  return WriteBitmapWhenComplete(st);
}

wpkCVSResult PatternTable(ExtractState& st, const std::uint8_t* record, std::uint32_t length) {
  if (wpkCVSResult r = CheckFixed(RTSIG_PATTERN_TABLE, record, length, sizeof(RT_PATTERN_TABLE)); r != wpkCVSOK)
    return r;
  if (!st.bitmap) return wpkCVSOK;
  try {
    st.patterns.assign(record + sizeof(RT_PATTERN_TABLE), record + length);
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  st.patternTableReceived = true;
  return WriteBitmapWhenComplete(st);
}

std::uint32_t FileTypeOf(std::uint16_t signature) {
  switch (signature) {
    case RTSIG_TIFF_IMAGE: return kFileTypeTIFF;
    case RTSIG_BITMAP_HEADER: return kFileTypePCX;
    default: return kFileTypeGraphic;
  }
}

// True when the record begins an image after the one extracted already:
// a bitmap header after any image, TIFF or graphic bytes after a bitmap.
bool StartsAnotherImage(const ExtractState& st, std::uint16_t key) {
  if (key == RTSIG_BITMAP_HEADER) return st.bitmapWritten || st.tailWritten;
  if (key == RTSIG_TIFF_IMAGE || key == RTSIG_GRAPHIC) return st.bitmapWritten;
  return false;
}

// The records from the current one on, until one that is no image record
// or that begins the next image (two images side by side are two).
wpkCVSResult ExtractRecords(ExtractState& st, std::uint16_t key, const std::uint8_t* record, std::uint32_t length) {
  for (;;) {
    wpkCVSResult r = wpkCVSOK;
    if (!record || length < sizeof(BSIG)) return wpkCVSReadError;
    if (StartsAnotherImage(st, key)) return cvsCDGetUngetLast(st.reader);
    switch (key) {
      case RTSIG_TIFF_IMAGE: r = WriteTail(st, key, record, length, sizeof(RT_TIFF_IMAGE)); break;
      case RTSIG_GRAPHIC: r = WriteTail(st, key, record, length, sizeof(RT_GRAPHIC)); break;
      case RTSIG_BITMAP_HEADER: r = BitmapHeader(st, record, length); break;
      case RTSIG_BITMAP_SEGMENT: r = BitmapSegment(st, record, length); break;
      case RTSIG_COLOR_TABLE: r = ColorTable(st, record, length); break;
      case RTSIG_PATTERN_TABLE: r = PatternTable(st, record, length); break;
      default: return cvsCDGetUngetLast(st.reader);
    }
    if (r != wpkCVSOK) return r;
    void* next = nullptr;
    std::uint16_t end = 0;
    if ((r = cvsCDGetNextRecord(st.reader, &next, &key, &length, &end)) != wpkCVSOK) return r;
    if (end) return wpkCVSOK;
    record = static_cast<const std::uint8_t*>(next);
  }
}

}  // namespace

wpkCVSResult ImageExtract(std::uint32_t hSession, std::uint32_t hReader, std::uint16_t signature, const void* record,
                          std::uint32_t length, std::uint16_t mode, cvsBFDesc* result) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!result) return wpkCVSFailed;
  *result = cvsBFDesc{};
  ExtractState st;
  st.session = hSession;
  st.reader = hReader;
  const std::uint32_t kind = mode == kImageToWorkFile ? kCDPutFile : kCDPutMemoryThenFile;
  wpkCVSResult r = cvsCDPutBegin(hSession, kind, FileTypeOf(signature), kCDPutModeRaw, &st.writer);
  if (r != wpkCVSOK) return r;
  r = ExtractRecords(st, signature, static_cast<const std::uint8_t*>(record), length);
  // A bitmap whose lines or tables never came is not an image.
  if (r == wpkCVSOK && st.bitmap) r = wpkCVSFailed;
  return cvsCDPutFinish(hSession, st.writer, r, result);
}

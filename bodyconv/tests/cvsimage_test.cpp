// Images out of rich text: PCX run-length lines (runs cut near the line's
// end, escaped bytes, decoded back by a reader of the test's own), the
// compressed bitmap lines of segments, and whole extractions through a
// reader: a monochrome and a palette bitmap as PCX files (checked also by
// Python's PIL), TIFF and graphic bytes copied out, the next record handed
// back, and damaged records (a header-only record, counts past the record,
// too many colours, lines that overflow or run out) failing with no work
// file left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bfdesc_bytes.h"
#include "cdget.h"
#include "cvs_session_fixture.h"
#include "cvsimage.h"
#include "cvspcx.h"
#include "image_records.h"
#include "pil_oracle.h"
#include "rt_hex.h"

namespace {

using namespace imagerecords;

// A standard PCX run-length decoder of one line of `bytes` bytes from *at;
// every run count goes into *runs.
ByteVec PCXDecodeLine(const ByteVec& in, std::size_t* at, std::size_t bytes, std::vector<int>* runs) {
  ByteVec out;
  while (out.size() < bytes && *at < in.size()) {
    std::uint8_t b = in[(*at)++];
    if ((b & 0xC0) == 0xC0) {
      int n = b & 0x3F;
      runs->push_back(n);
      out.insert(out.end(), n, in.at((*at)++));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

ByteVec Encode(const ByteVec& line) {
  ByteVec out;
  cvsPCXEncodeLine(line, &out);
  return out;
}

TEST(PCXEncodeLine, RunsAreCutNearTheLineEndAndEscapedBytesTakeACount) {
  struct Case {
    const char* what;
    ByteVec line;
    ByteVec encoded;
  } cases[] = {
      // 64 equal bytes: runs end when length + last index reaches 64:
      // 33 (33 + 32), 16 (16 + 48), 8 (8 + 56), 4 (4 + 60), 2 (2 + 62), 1.
      {"64 equal bytes", ByteVec(64, 0x11), Bytes("E111 D011 C811 C411 C211 11")},
      {"a literal 0xC5", {0xC5}, Bytes("C1C5")},
      {"plain bytes alone", {1, 2, 3}, Bytes("010203")},
      // Two equal bytes: a run of 2 (1 + 0 < 2 lets it grow).
      {"a pair", {0xAA, 0xAA}, Bytes("C2AA")},
      // [7 7 7 7]: the run stops at 3 (3 + 2 reaches 4); the last byte alone.
      {"four equal bytes", {7, 7, 7, 7}, Bytes("C307 07")},
      {"escaped bytes in a run", {0xC0, 0xC0, 0x01}, Bytes("C2C0 01")},
      {"an empty line", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.line), c.encoded) << c.what;
}

TEST(PCXEncodeLine, LongLinesDecodeBackWithNoRunOver63) {
  ByteVec lines[] = {ByteVec(64, 0), ByteVec(200, 0xFF), ByteVec(1000, 0xC7), ByteVec(65535, 0x42)};
  ByteVec mixed;
  for (int i = 0; i < 700; ++i) mixed.push_back(static_cast<std::uint8_t>((i / 7) % 3 == 0 ? 0xC3 : i * 37));
  for (ByteVec line : {lines[0], lines[1], lines[2], lines[3], mixed}) {
    ByteVec encoded = Encode(line);
    std::size_t at = 0;
    std::vector<int> runs;
    EXPECT_EQ(PCXDecodeLine(encoded, &at, line.size(), &runs), line);
    EXPECT_EQ(at, encoded.size());
    for (int n : runs) {
      EXPECT_GE(n, 1);
      EXPECT_LE(n, 63);
    }
  }
}

struct DecodeCase {
  const char* what;
  ByteVec data;
  std::uint32_t lineBytes;
  std::size_t lineSize;
  bool ok;
  ByteVec line;  // the first lineBytes bytes decoded
  std::uint32_t consumed;
};

TEST(BitmapDecodeLine, EachControlAndEveryWayALineGoesWrong) {
  ByteVec patterns(48, 0);
  for (int i = 0; i < 8; ++i) patterns[24 + i] = static_cast<std::uint8_t>(0x10 + i);
  const DecodeCase cases[] = {
      {"short run", Bytes("C305 99"), 3, 8, true, Bytes("050505"), 2},
      {"long run, 14-bit count", Bytes("8004 07"), 4, 8, true, Bytes("07070707"), 3},
      {"literal pixels", Bytes("03 0A0B0C"), 3, 8, true, Bytes("0A0B0C"), 4},
      {"pattern 1, 8 pixels once", Bytes("400101"), 8, 16, true, Bytes("1011121314151617"), 3},
      {"controls until the line is full", Bytes("01AA C2BB 00 01CC"), 4, 8, true, Bytes("AABBBBCC"), 7},
      {"a line may overshoot within its buffer", Bytes("C609"), 4, 8, true, Bytes("09090909"), 2},
      {"a run past the buffer", Bytes("C909"), 4, 8, false, {}, 0},
      {"a long run past the buffer", Bytes("BFFF 09"), 4, 8, false, {}, 0},
      {"a literal past the buffer", Bytes("09 010203040506070809"), 4, 8, false, {}, 0},
      {"the data ends inside the line", Bytes("01AA"), 2, 4, false, {}, 0},
      {"a literal cut short", Bytes("03 AABB"), 3, 8, false, {}, 0},
      {"a run without its pixel", Bytes("C3"), 3, 8, false, {}, 0},
      {"a pattern beyond the table", Bytes("400102"), 8, 16, false, {}, 0},
      {"no data at all", {}, 1, 2, false, {}, 0},
  };
  for (const DecodeCase& c : cases) {
    ByteVec line(c.lineSize, 0xEE);
    std::uint32_t consumed = 99;
    bool ok = cvsBitmapDecodeLine(c.data, 1, patterns, line, c.lineBytes, &consumed);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok && c.ok) {
      EXPECT_EQ(ByteVec(line.begin(), line.begin() + c.lineBytes), c.line) << c.what;
      EXPECT_EQ(consumed, c.consumed) << c.what;
    }
  }
  // Without a pattern table every pattern fill fails.
  ByteVec line(16);
  std::uint32_t consumed = 0;
  EXPECT_FALSE(cvsBitmapDecodeLine(Bytes("400100"), 1, {}, line, 8, &consumed));
}

class ImageExtractTest : public CvsWorkDirTest {
 protected:
  struct Extracted {
    wpkCVSResult result = 99;
    ByteVec bytes;
    std::uint16_t kind = 99;
    std::uint16_t nextKey = 0;  // the record read after the extraction (0 at the end)
  };
  Extracted Extract(const ByteVec& body, std::uint16_t mode = 0) {
    Extracted e;
    BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), const_cast<std::uint8_t*>(body.data())};
    std::uint32_t reader = 0;
    EXPECT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
    void* rec = nullptr;
    std::uint16_t key = 0, end = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
    cvsBFDesc out{};
    e.result = cvsCDGetImage(reader, key, rec, mode, &out);
    if (e.result == 0) {
      e.bytes = BFDescBytes(out);
      e.kind = out.kind;
      EXPECT_EQ(cvsBuffFileDescFree(session_, &out), 0u);
      if (cvsCDGetNextRecord(reader, &rec, &key, &length, &end) == 0 && !end) e.nextKey = key;
    }
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
    return e;
  }
};


TEST_F(ImageExtractTest, AMonochromeBitmapBecomesAVersion3PCXWithoutPalette) {
  Extracted e = Extract(kMonoBody);
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.kind, kBFDescMemory);
  // Version 3, 1 bit per pixel, x maximum 9, y maximum 1, (1 x 10 + 7) / 8
  // = 2 bytes per line; line 1 FF C0 (both escaped), line 2 a run of two AA;
  // no palette trailer.
  EXPECT_EQ(e.bytes, Cat({PCXHeader(3, 1, 9, 1, 2), Bytes("C1FF C1C0 C2AA")}));
  EXPECT_EQ(e.nextKey, 0x81) << "the paragraph after the image is handed back";
  if (!pil::Have()) GTEST_SKIP() << "python3-pil is not installed";
  // PIL gives 10 pixels a line: FF C0 and AA 80 (the padding bits dropped).
  EXPECT_EQ(pil::Read(dir_, e.bytes), "PCX 1 10 2 ffc0aa80 -\n");
}

TEST_F(ImageExtractTest, APaletteBitmapBecomesAVersion5PCXWithItsPaletteTrailer) {
  Extracted e = Extract(kPaletteBody);
  ASSERT_EQ(e.result, 0u);
  // Version 5, 8 bits, 4 bytes per line; line 1 the pattern's first four
  // pixels 00 01 00 01, line 2 four 07: a run of 3 (3 + 2 reaches 4) and one.
  ByteVec palette(769, 0);
  palette[0] = 0x0C;
  ByteVec colors = Bytes("102030405060");
  std::copy(colors.begin(), colors.end(), palette.begin() + 1);
  EXPECT_EQ(e.bytes, Cat({PCXHeader(5, 8, 3, 1, 4), Bytes("00010001 C30707"), palette}));
  EXPECT_EQ(e.nextKey, 0x81);
  if (!pil::Have()) GTEST_SKIP() << "python3-pil is not installed";
  EXPECT_EQ(pil::Read(dir_, e.bytes), "PCX P 4 2 0001000107070707 102030405060\n");
}

TEST_F(ImageExtractTest, TablesBeforeTheSegmentsAndSegmentsSplitOverRecords) {
  // The same palette bitmap with its tables first and one line a segment.
  ByteVec body = Cat({BitmapHeader(4, 2, 8, 2, 1), Long(0x97, Bytes("102030 405060")), PatternTable(),
                      Segment(1, Bytes("400100")), Segment(1, Bytes("800407"))});
  Extracted e = Extract(body);
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.bytes, Extract(kPaletteBody).bytes);
  EXPECT_EQ(e.nextKey, 0) << "the body ends after the image";
}

TEST_F(ImageExtractTest, ImagesSideBySideAreExtractedOneAtATime) {
  // Two bitmaps with nothing between them, and a TIFF after a bitmap: the
  // extraction ends with the first image and hands back the record that
  // begins the next.
  const ByteVec mono = Cat({BitmapHeader(10, 2, 1, 0, 0), Segment(2, Bytes("02FFC0 C2AA"))});
  Extracted e = Extract(Cat({mono, kPaletteBody}));
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.bytes, Extract(kMonoBody).bytes);
  EXPECT_EQ(e.nextKey, 0x95);
  e = Extract(Cat({mono, Long(0x94, Cat({ByteVec(4, 0), Bytes("49492A00")})), kParagraph}));
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.bytes, Extract(kMonoBody).bytes);
  EXPECT_EQ(e.nextKey, 0x94);
}

TEST_F(ImageExtractTest, TIFFAndGraphicBytesAreCopiedOut) {
  ByteVec tiff = Bytes("49492A00 08000000 0102");
  // The TIFF record: a reserved u32, then the file's bytes; two records follow on.
  Extracted e = Extract(Cat({Long(0x94, Cat({ByteVec(4, 0), tiff})), Long(0x94, Cat({ByteVec(4, 0), Bytes("FF")})),
                             kParagraph}));
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.bytes, Cat({tiff, Bytes("FF")}));
  EXPECT_EQ(e.nextKey, 0x81);
  // A graphic: 16 bytes after its word header, then the metafile bytes.
  ByteVec metafile = Bytes("D7CDC69A 0000 1234");
  e = Extract(Cat({Word(0xFF93, Cat({ByteVec(16, 0xEE), metafile})), kParagraph}));
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.bytes, metafile);
  EXPECT_EQ(e.nextKey, 0x81);
}

TEST_F(ImageExtractTest, AWorkFileResultHoldsTheImage) {
  Extracted e = Extract(kMonoBody, kImageToWorkFile);
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.kind, kBFDescFile);
  EXPECT_EQ(e.bytes, Extract(kMonoBody).bytes);
  EXPECT_EQ(WorkFiles(), 0u) << "freeing the result deletes its file";
}

TEST_F(ImageExtractTest, DamagedImagesFailAndLeaveNoWorkFile) {
  struct Case {
    const char* what;
    ByteVec body;
    wpkCVSResult result;
  } cases[] = {
      // Records of their header alone: the sizes after the fixed part
      // would be negative.
      {"a TIFF record of its header only", Bytes("9400 06000000"), 17},
      {"a graphic record of its header only", Bytes("93FF 0400"), 17},
      {"a segment of its header only", Cat({BitmapHeader(10, 2, 1, 0, 0), Bytes("9600 06000000")}), 17},
      {"a bitmap header of its header only", Bytes("9500 06000000"), 17},
      {"a segment whose data size passes the record",
       Cat({BitmapHeader(10, 2, 1, 0, 0), Long(0x96, Cat({LE({2, 9}), ByteVec(8, 0), Bytes("02FFC0C2AA")}))}), 17},
      {"257 colours", Cat({BitmapHeader(10, 2, 8, 257, 0), Segment(2, Bytes("0AFF"))}), 1},
      {"4 bits per pixel", Cat({BitmapHeader(10, 2, 4, 0, 0), Segment(2, Bytes("C5FF C5FF"))}), 1},
      {"no width", Cat({BitmapHeader(0, 2, 1, 0, 0), Segment(2, Bytes("00 00"))}), 1},
      {"a line that overflows", Cat({BitmapHeader(10, 2, 1, 0, 0), Segment(2, Bytes("D5FF C2AA"))}), 1},
      {"lines that run out of data", Cat({BitmapHeader(10, 2, 1, 0, 0), Segment(2, Bytes("02FFC0"))}), 1},
      {"a pattern beyond the table",
       Cat({BitmapHeader(4, 1, 8, 0, 1), Segment(1, Bytes("400101")), PatternTable()}), 1},
      {"a bitmap whose lines never come", Cat({BitmapHeader(10, 2, 1, 0, 0), Segment(1, Bytes("02FFC0")), kParagraph}),
       1},
      {"a bitmap whose colour table never comes", Cat({BitmapHeader(4, 2, 8, 2, 0), Segment(2, Bytes("C401 C402"))}),
       1},
  };
  for (const Case& c : cases) {
    for (std::uint16_t mode : {std::uint16_t{0}, kImageToWorkFile}) {
      EXPECT_EQ(Extract(c.body, mode).result, c.result) << c.what << " mode " << mode;
      EXPECT_EQ(WorkFiles(), 0u) << c.what;
    }
  }
}

TEST_F(ImageExtractTest, ArgumentsAreChecked) {
  ByteVec body = kMonoBody;
  BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), body.data()};
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  void* rec = nullptr;
  std::uint16_t key = 0, end = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  cvsBFDesc out{};
  EXPECT_EQ(cvsCDGetImage(0, key, rec, 0, &out), 3u);
  EXPECT_EQ(cvsCDGetImage(reader, key, nullptr, 0, &out), 1u);
  EXPECT_EQ(cvsCDGetImage(reader, key, rec, 0, nullptr), 1u);
  EXPECT_EQ(ImageExtract(0, reader, key, rec, length, 0, &out), 3u);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
}

}  // namespace

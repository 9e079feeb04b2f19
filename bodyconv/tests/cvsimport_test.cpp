// Images into rich text: the PCX import library's reader (hand-made files,
// files written by Python's PIL, and damaged files refused) and its
// compressed lines; the import path through the loaded libraries (a PCX
// round trip extract -> import -> extract, TIFF bytes, faxes); the
// exported operations' checks; failed imports leaving no work file; and
// the attachment file icon with and without its marker, rendered back to
// exactly one attachment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bfdesc_bytes.h"
#include "cdget.h"
#include "cvs_session_fixture.h"
#include "cvsimage.h"
#include "cvsimport.h"
#include "cvspcx.h"
#include "cvsresobj.h"
#include "image_records.h"
#include "imp/bitmaprecords.h"
#include "imp/pcxread.h"
#include "pil_oracle.h"

namespace {

using namespace imagerecords;

// Gives two lower-case digits for each byte, the form in which the PIL tests write their pixels
// and palettes.
std::string Hex(const ByteVec& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(PCXRead, HandMadeFilesAreDecodedLineByLine) {
  // 10 x 2 at 1 bit, 2 bytes a line: C1 FF C1 C0 | C2 AA.
  PCXImage image;
  std::string why;
  ASSERT_TRUE(PCXRead(Cat({PCXHeader(3, 1, 9, 1, 2), Bytes("C1FF C1C0 C2AA")}), &image, &why)) << why;
  // The header holds the largest coordinates, so a maximum of 9 with a minimum of 0 means 10
  // pixels, and 1 means 2 lines.
  EXPECT_EQ(image.width, 10);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.bitsPerPixel, 1);
  EXPECT_EQ(image.lineBytes, 2u);
  // C1 FF and C1 C0 are runs of one, which is how bytes with both top bits set have to be written.
  // C2 AA is a run of two and fills the second line.
  EXPECT_EQ(image.pixels, Bytes("FFC0 AAAA"));
  EXPECT_TRUE(image.palette.empty());
  // Lines padded to 4 bytes, a run going on over the end of line 1, and a
  // palette trailer at 8 bits: 3 x 2, lines 01 02 03 | 04 04 04.
  ByteVec palette(769, 0);
  // The trailer is this mark followed by 256 colours of three bytes, 1 + 768 bytes in all.
  palette[0] = 0x0C;
  palette[1] = 0x7F;
  ByteVec file = Cat({PCXHeader(5, 8, 2, 1, 4), Bytes("010203 C200 C304"), palette});
  ASSERT_TRUE(PCXRead(file, &image, &why)) << why;
  EXPECT_EQ(image.pixels, Bytes("010203 000404"));
  ASSERT_EQ(image.palette.size(), 768u);
  // The mark itself is not part of the palette, so the first colour byte is the one after it.
  EXPECT_EQ(image.palette[0], 0x7F);
}

TEST(PCXRead, DamagedFilesAreRefused) {
  ByteVec palette(769, 0);
  palette[0] = 0x0C;
  // Takes the header by value, so changing a byte for one case leaves `mono` as it was for the
  // next.
  auto withHeader = [](ByteVec header, std::size_t at, std::uint8_t value) {
    header[at] = value;
    return header;
  };
  // The same header that the test above accepts, so a case that changes one byte is refused
  // because of that byte. Setting byte 4 to 10, for example, puts the x minimum above the maximum
  // of 9.
  const ByteVec mono = PCXHeader(3, 1, 9, 1, 2);
  struct Case {
    const char* what;
    ByteVec file;
  } cases[] = {
      {"no header", ByteVec(127, 0)},
      {"another maker", Cat({withHeader(mono, 0, 9), Bytes("C1FF C1C0 C2AA")})},
      {"not run-length", Cat({withHeader(mono, 2, 0), Bytes("C1FF C1C0 C2AA")})},
      {"4 bits per pixel", Cat({withHeader(mono, 3, 4), Bytes("C1FF C1C0 C2AA")})},
      {"three planes", Cat({withHeader(mono, 65, 3), Bytes("C1FF C1C0 C2AA")})},
      {"x maximum below x minimum", Cat({withHeader(mono, 4, 10), Bytes("C1FF C1C0 C2AA")})},
      {"too few bytes per line", Cat({PCXHeader(3, 1, 9, 1, 1), Bytes("C1FF C1C0")})},
      {"the data ends early", Cat({mono, Bytes("C1FF C1C0 C1AA")})},
      {"a run without its byte", Cat({mono, Bytes("C1FF C1C0 AA C1")})},
      {"a run past the last line", Cat({mono, Bytes("C1FF C1C0 C3AA")})},
      {"far too little data for the size", Cat({PCXHeader(3, 1, 0xFFFE, 0xFFFE, 0x2000), Bytes("FFFF")})},
      {"8 bits without a palette", Cat({PCXHeader(5, 8, 2, 1, 4), Bytes("C400 C400")})},
      {"a palette without its mark", Cat({PCXHeader(5, 8, 2, 1, 4), Bytes("C400 C400"), ByteVec(769, 0)})},
      {"the palette takes the image's data", Cat({PCXHeader(5, 8, 2, 1, 4), palette})},
  };
  // The 1-bit cases need 2 lines of 2 bytes, 4 decoded bytes. C1FF C1C0 C1AA gives only 3, and
  // ending in C3AA gives 5. In the last case the 769 bytes after the header are all needed for the
  // palette, which leaves nothing for the lines.
  for (const Case& c : cases) {
    PCXImage image;
    // A new string for each case, so a reason left from an earlier refusal cannot pass the check
    // below.
    std::string why;
    EXPECT_FALSE(PCXRead(c.file, &image, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(PCXRead, FilesWrittenByPILReadBackToTheirPixels) {
  // The skip comes before the directory is made, so it leaves nothing behind.
  if (!pil::Have()) GTEST_SKIP() << "python3-pil is not installed";
  // A directory of its own: other runs of these tests may be going on.
  char tmpl[] = "/tmp/pcxread_pil_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // 10 x 3 at 1 bit (PIL pads its lines to an even 2 bytes).
  PCXImage image;
  std::string why;
  ASSERT_TRUE(PCXRead(pil::Write(dir, "1", 10, 3, "ffc00000a580"), &image, &why)) << why;
  EXPECT_EQ(image.width, 10);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.bitsPerPixel, 1);
  EXPECT_EQ(Hex(image.pixels), "ffc00000a580");
  // 70 x 2 palette image: a run longer than 63 and plain bytes.
  std::string pixels = std::string(140, 'c') + "00010203" + std::string(132, '7');
  std::string palette = "102030405060708090";
  ASSERT_TRUE(PCXRead(pil::Write(dir, "P", 70, 2, pixels, palette), &image, &why)) << why;
  EXPECT_EQ(image.bitsPerPixel, 8);
  EXPECT_EQ(Hex(image.pixels), pixels);
  // The picture defines three colours, so only the first 9 palette bytes are compared; the palette
  // read back is longer.
  EXPECT_EQ(Hex(ByteVec(image.palette.begin(), image.palette.begin() + 9)), palette);
  std::filesystem::remove_all(dir);
}

TEST(BitmapCompressLine, LinesDecodeBackThroughTheLibrarysDecoder) {
  ByteVec mixed;
  // Four equal bytes alternate with five that change, so the compressor has to switch between runs
  // and literals many times.
  for (int i = 0; i < 500; ++i) mixed.push_back(static_cast<std::uint8_t>(i % 9 < 4 ? 0x55 : i * 13));
  // The lengths 63 and 64 lie on either side of the short run's limit. A long run's 14-bit count
  // reaches 16383, so 20000 equal bytes have to be split.
  const ByteVec lines[] = {{}, {7}, {1, 2}, {3, 3}, ByteVec(63, 9), ByteVec(64, 9), ByteVec(20000, 0xC5), mixed};
  for (const ByteVec& line : lines) {
    ByteVec compressed;
    BitmapCompressLine(line, &compressed);
    if (line.empty()) {
      // An empty line compresses to nothing, which leaves nothing to decode.
      EXPECT_TRUE(compressed.empty());
      continue;
    }
    ByteVec decoded(2 * line.size());
    std::uint32_t consumed = 0;
    // The pattern table is empty, and a pattern fill would fail without one, so success shows that
    // the line uses only runs and literals.
    ASSERT_TRUE(cvsBitmapDecodeLine(compressed, 1, {}, decoded, static_cast<std::uint32_t>(line.size()), &consumed))
        << line.size();
    // The decoder stops once the line is full. Equal counts show that the compressor wrote no
    // bytes beyond it.
    EXPECT_EQ(consumed, compressed.size());
    EXPECT_EQ(ByteVec(decoded.begin(), decoded.begin() + line.size()), line);
  }
  // A run of 64 takes the 14-bit count; literals stop before a pair.
  ByteVec out;
  BitmapCompressLine(ByteVec(64, 9), &out);
  // The count is made of the low six bits of 80 and the whole next byte: 0 x 256 + 64.
  EXPECT_EQ(out, Bytes("8040 09"));
  out.clear();
  BitmapCompressLine(Bytes("01020303"), &out);
  // 02 announces the two literal pixels 01 and 02; C2 repeats 03 twice.
  EXPECT_EQ(out, Bytes("020102 C203"));
}

class ImageImportTest : public CvsWorkDirTest {
 protected:
  void SetUp() override {
    CvsWorkDirTest::SetUp();
    char tmpl[] = "/tmp/cvs_import_input_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Input files live outside the work directory, so WorkFiles() counts just what the library
    // left there.
    inputDir_ = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(inputDir_);
    CvsWorkDirTest::TearDown();
  }
  // The descriptor points into `bytes` and copies nothing, so the vector must outlive it.
  static BFDesc Memory(const ByteVec& bytes) {
    return BFDesc{kBFDescMemory, static_cast<std::uint32_t>(bytes.size()),
                  const_cast<std::uint8_t*>(bytes.data())};
  }
  // A file outside the work directory holding `bytes`, as a descriptor.
  BFDesc File(const ByteVec& bytes) {
    // The path is a member because the returned descriptor points at its characters. Each call
    // writes to the same file, so a descriptor from an earlier call then refers to the new
    // contents.
    path_ = inputDir_ + "/image.bin";
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // As with other file descriptors, the size is that of the name with its terminating zero, not
    // that of the file.
    return BFDesc{kBFDescFile, static_cast<std::uint32_t>(path_.size() + 1), path_.data()};
  }
  // The image extracted from the last image of a rich-text body (a
  // marker before it carries an icon of its own).
  ByteVec ExtractLast(const BFDesc& body) {
    std::uint32_t reader = 0;
    EXPECT_EQ(cvsCDGetBegin(session_, &body, kCDGetRecords, &reader), 0u);
    ByteVec image;
    for (;;) {
      void* rec = nullptr;
      std::uint16_t key = 0, end = 0;
      std::uint32_t length = 0;
      if (cvsCDGetNextRecord(reader, &rec, &key, &length, &end) != 0 || end) break;
      // The three records that begin an image: TIFF, bitmap header and graphic.
      if (key == 0x94 || key == 0x95 || key == 0xFF93) {
        cvsBFDesc out{};
        EXPECT_EQ(cvsCDGetImage(reader, key, rec, 0, &out), 0u);
        image = BFDescBytes(out);
        // The bytes have been copied, and each turn has its own descriptor, so it is released
        // before the next image.
        cvsBuffFileDescFree(session_, &out);
      }
    }
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
    return image;
  }
  ByteVec ExtractLast(const ByteVec& body) { return ExtractLast(Memory(body)); }
  // The bytes of a result object and its kind; the object is freed.
  ByteVec Take(std::uint32_t h, std::uint16_t* kind = nullptr) {
    BFDesc* v = nullptr;
    EXPECT_EQ(wpCVSObjectLock(h, reinterpret_cast<void**>(&v)), 0u);
    ByteVec bytes;
    if (v) {
      if (kind) *kind = v->kind;
      // Here data is a file name and size its length, so the contents have to come from the file
      // itself.
      if (v->kind == kBFDescFile) {
        std::ifstream f(static_cast<const char*>(v->data), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
      } else if (v->data) {
        bytes.assign(static_cast<std::uint8_t*>(v->data), static_cast<std::uint8_t*>(v->data) + v->size);
      }
      // The unlock must come before the free, which refuses a locked object.
      EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
    }
    EXPECT_EQ(wpCVSObjectFree(h), 0u);
    return bytes;
  }
  // The image a conversion's rich text holds, extracted again.
  ByteVec Reextracted(std::uint32_t h) { return ExtractLast(Take(h)); }
  // Copies an icon out of the session's resources. The bytes still begin with the two-byte
  // data-type word, which callers remove when they need the records alone.
  ByteVec ResourceIcon(std::uint32_t id) {
    std::uint32_t size = 0;
    const void* data = nullptr;
    EXPECT_EQ(cvsResourceIconGet(session_, id, &size, &data), 0u);
    return ByteVec(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  }
  // Compares raw bytes without a terminating zero, so the text is found wherever it stands in the
  // records.
  static bool Contains(const ByteVec& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }
  std::string inputDir_;
  std::string path_;
};

// Keeps the pointers it is given, so the name arrays have to live as long as the descriptor.
BPDesc Desc(std::uint32_t type, char* displayName = nullptr, char* fileName = nullptr) {
  return BPDesc{type, 0, kBPCharsetNone, 0, nullptr, nullptr, displayName, fileName};
}

TEST_F(ImageImportTest, APCXRoundTripExtractImportExtractGivesTheSameBytes) {
  // The library's own icon (its data-type word dropped), the 10 x 2
  // monochrome bitmap and the 4 x 2 palette bitmap.
  ByteVec icon = ResourceIcon(1);
  // ExtractLast reads a body that begins with its first record, so the two bytes before it have to
  // go.
  icon.erase(icon.begin(), icon.begin() + 2);
  for (const ByteVec& body : {icon, kMonoBody, kPaletteBody}) {
    ByteVec pcx = ExtractLast(body);
    // A PCX header alone takes 128 bytes. Anything longer holds pixel data too, so the comparisons
    // below are not between empty images.
    ASSERT_GT(pcx.size(), 128u);
    for (std::uint32_t type : {kBPTypePCX, kBPTypeFax}) {
      BPDesc desc = Desc(type);
      BFDesc image = Memory(pcx);
      std::uint32_t h = 0;
      // The same bytes go through both operations. Each accepts only its own body-part type and
      // gives 9 for the other's, so the function has to match the type.
      auto convert = type == kBPTypeFax ? wpCVSConvertFAXToRichText : wpCVSConvertImageToRichText;
      // Flag 2 leaves out the marker, so the rich text holds this image alone. The file case below
      // uses no flags and has the marker's icon as well, which ExtractLast passes over.
      ASSERT_EQ(convert(session_, &image, &desc, 2, &h), 0u);
      EXPECT_EQ(Reextracted(h), pcx) << "type " << type;
      // From a file the result is a work file.
      image = File(pcx);
      ASSERT_EQ(convert(session_, &image, &desc, 0, &h), 0u);
      std::uint16_t kind = 0;
      // Take frees the result and so deletes its work file. The bytes are kept here because the
      // kind is checked as well.
      ByteVec rich = Take(h, &kind);
      EXPECT_EQ(kind, kBFDescFile);
      EXPECT_EQ(ExtractLast(rich), pcx);
    }
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ImageImportTest, TIFFBytesComeBackAsTheyWent) {
  const ByteVec tiff = Bytes("49492A00 08000000 0100 0001 0300 01000000 0100 0000 0000");
  BPDesc desc = Desc(kBPTypeTIFF);
  BFDesc image = Memory(tiff);
  std::uint32_t h = 0;
  // Flag 1 asks for a work file even though the image comes from memory.
  ASSERT_EQ(wpCVSConvertImageToRichText(session_, &image, &desc, 1, &h), 0u);
  std::uint16_t kind = 0;
  ByteVec rich = Take(h, &kind);
  EXPECT_EQ(kind, kBFDescFile);
  EXPECT_TRUE(Contains(rich, "|BPDesc|")) << "the marker comes first without flag 2";
  EXPECT_EQ(ExtractLast(rich), tiff);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ImageImportTest, TheExportedOperationsCheckTheirArguments) {
  ByteVec pcx = ExtractLast(kMonoBody);
  BFDesc image = Memory(pcx);
  // A size without a data pointer counts as a missing argument and gives 6, like a null
  // descriptor.
  BFDesc noData{kBFDescMemory, 4, nullptr};
  char name[] = "report.txt";
  BPDesc fax = Desc(kBPTypeFax), pcxDesc = Desc(kBPTypePCX), text = Desc(kBPTypePlainText),
         file = Desc(kBPTypeAttachedFile, name, name);
  // Shared by all the calls, which run in order while the table is being filled. It is still 0
  // afterwards only if no refused call stored a result.
  std::uint32_t h = 0;
  // The results fall into four groups: 9 for a body-part type the operation does not take, 2 for
  // no session, 6 for a missing argument, and 7 for flags that need more than the two low bits.
  struct Case {
    const char* what;
    wpkCVSResult got;
    wpkCVSResult want;
  } cases[] = {
      {"an image with a fax desc", wpCVSConvertImageToRichText(session_, &image, &fax, 0, &h), 9},
      {"a fax with a PCX desc", wpCVSConvertFAXToRichText(session_, &image, &pcxDesc, 0, &h), 9},
      {"an image with a text desc", wpCVSConvertImageToRichText(session_, &image, &text, 0, &h), 9},
      {"an icon with a text desc", wpCVSEmbedFileIcon(session_, nullptr, &text, 0, &h), 9},
      {"no session", wpCVSConvertImageToRichText(0, &image, &pcxDesc, 0, &h), 2},
      {"no session for an icon", wpCVSEmbedFileIcon(0, nullptr, &file, 0, &h), 2},
      {"no desc", wpCVSConvertFAXToRichText(session_, &image, nullptr, 0, &h), 6},
      {"no result", wpCVSConvertImageToRichText(session_, &image, &pcxDesc, 0, nullptr), 6},
      {"no result for an icon", wpCVSEmbedFileIcon(session_, nullptr, &file, 0, nullptr), 6},
      {"no image", wpCVSConvertImageToRichText(session_, nullptr, &pcxDesc, 0, &h), 6},
      {"an image without data", wpCVSConvertFAXToRichText(session_, &noData, &fax, 0, &h), 6},
      {"an icon without data", wpCVSEmbedFileIcon(session_, &noData, &file, 0, &h), 6},
      {"flags above 3", wpCVSConvertImageToRichText(session_, &image, &pcxDesc, 4, &h), 7},
      {"icon flags above 3", wpCVSEmbedFileIcon(session_, nullptr, &file, 4, &h), 7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ImageImportTest, AFailedImportLeavesNoWorkFile) {
  // The header calls for 2 lines of 2 bytes, but the data decodes to the single byte FF.
  const ByteVec damaged = Cat({PCXHeader(3, 1, 9, 1, 2), Bytes("C1FF")});
  // An image from a file makes its result a work file as well, so the second turn fails where a
  // file would have been the output.
  for (bool fromFile : {false, true}) {
    BFDesc image = fromFile ? File(damaged) : Memory(damaged);
    BPDesc desc = Desc(kBPTypePCX);
    std::uint32_t h = 0;
    // The import library refuses the file: 1.
    EXPECT_EQ(wpCVSConvertImageToRichText(session_, &image, &desc, 0, &h), 1u) << fromFile;
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(WorkFiles(), 0u) << fromFile;
    // An import library that cannot be loaded: 1, for either output kind.
    ByteVec pcx = ExtractLast(kMonoBody);
    // In the file case this overwrites the damaged file. `image` is no longer used by then.
    BFDesc good = fromFile ? File(pcx) : Memory(pcx);
    for (std::uint16_t kind : {kImportToMemory, kImportToWorkFile}) {
      cvsBFDesc out{};
      EXPECT_EQ(cvsImportImage(session_, &good, kBPTypePCX, "libnosuchimp.so", kind, &out), 1u);
      // No handle comes back from a failed import, so there is nothing for the caller to free.
      EXPECT_EQ(out.data, 0u);
      EXPECT_EQ(WorkFiles(), 0u) << fromFile << " " << kind;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(path_)) << "the caller's own file stays";
  cvsBFDesc out{};
  ByteVec pcx = ExtractLast(kMonoBody);
  BFDesc image = Memory(pcx);
  // The type is checked too: plain text is not an image type and gives 9, although the data is a
  // good PCX.
  EXPECT_EQ(cvsImportPCX(session_, &image, kBPTypePlainText, kImportToMemory, &out), 9u);
}

TEST_F(ImageImportTest, AnImportToMemoryHoldsTheRecordsAfterTheDataTypeWord) {
  ByteVec pcx = ExtractLast(kMonoBody);
  BFDesc image = Memory(pcx);
  cvsBFDesc out{};
  // The attached-file type is accepted as well as the PCX type, since a file's icon may be made
  // from a PCX image.
  ASSERT_EQ(cvsImportPCX(session_, &image, kBPTypeAttachedFile, kImportToMemory, &out), 0u);
  EXPECT_EQ(out.kind, kBFDescMemory);
  // Copied before the descriptor is freed on the next line, which ends the life of its data.
  ByteVec records = BFDescBytes(out);
  cvsBuffFileDescFree(session_, &out);
  // The data-type word, the header (10 x 2, 1 bit, one sample) and one
  // segment of two lines: 02 FF C0 (literal) and C2 AA (a run of two).
  EXPECT_EQ(records, Cat({Bytes("0100"), BitmapHeader(10, 2, 1, 0, 0), Segment(2, Bytes("02FFC0 C2AA"))}));
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ImageImportTest, AFileIconCarriesTheMarkerAndTheLibrarysIcon) {
  char display[] = "Quarterly report", fileName[] = "report.txt";
  BPDesc desc = Desc(kBPTypeAttachedFile, display, fileName);
  ByteVec icon = ResourceIcon(1);
  // Leaves out the data-type word, because rich text contains the icon's records without it.
  const ByteVec iconRecords(icon.begin() + 2, icon.end());
  // Covers both bits in every combination: 1 asks for a work file, 2 leaves out the marker. Flags
  // 3 thus give a file without a marker.
  for (std::uint16_t flags : {0, 1, 2, 3}) {
    std::uint32_t h = 0;
    // With no image given, the library's own icon 1 is used.
    ASSERT_EQ(wpCVSEmbedFileIcon(session_, nullptr, &desc, flags, &h), 0u) << flags;
    std::uint16_t kind = 0;
    ByteVec rich = Take(h, &kind);
    EXPECT_EQ(kind, flags & 1 ? kBFDescFile : kBFDescMemory) << flags;
    EXPECT_EQ(Contains(rich, "|BPDesc|"), (flags & 2) == 0) << flags;
    // The file name has to be there even without the marker, as the file hotspot carries it too.
    EXPECT_TRUE(Contains(rich, "report.txt")) << flags;
    EXPECT_TRUE(std::search(rich.begin(), rich.end(), iconRecords.begin(), iconRecords.end()) != rich.end())
        << "icon 1's records follow the file hotspot, flags " << flags;
    // With a marker the body holds two images. The file's icon is the last one, so the same
    // comparison works for all four flag values.
    EXPECT_EQ(ExtractLast(rich), ExtractLast(iconRecords)) << flags;
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(ImageImportTest, AFileIconFromAnImportedImage) {
  char name[] = "scan.pcx";
  BPDesc desc = Desc(kBPTypeAttachedFile, name, name);
  ByteVec pcx = ExtractLast(kMonoBody);
  for (bool fromFile : {false, true}) {
    // The flags stay 0 in both turns, so the kind of the result follows from where the image comes
    // from.
    BFDesc image = fromFile ? File(pcx) : Memory(pcx);
    std::uint32_t h = 0;
    ASSERT_EQ(wpCVSEmbedFileIcon(session_, &image, &desc, 0, &h), 0u);
    std::uint16_t kind = 0;
    ByteVec rich = Take(h, &kind);
    EXPECT_EQ(kind, fromFile ? kBFDescFile : kBFDescMemory);
    EXPECT_EQ(ExtractLast(rich), pcx) << "the icon is the imported bitmap";
  }
  // A damaged icon image fails the embedding.
  ByteVec damaged(pcx.begin(), pcx.begin() + 130);
  // 130 bytes are the 128-byte header and the first encoded pair, C1 FF. That is one decoded byte
  // of the 4 the picture needs.
  BFDesc image = Memory(damaged);
  std::uint32_t h = 0;
  EXPECT_EQ(wpCVSEmbedFileIcon(session_, &image, &desc, 0, &h), 1u);
  EXPECT_EQ(WorkFiles(), 0u);
}

}  // namespace

namespace {

// The attachments a rendering of a body gives: (type, file name, display name).
struct Attachment {
  std::uint32_t type;
  std::string fileName, displayName;
};

class FileIconRenderTest : public ImageImportTest {
 protected:
  // Renders the rich text to a body-part list and returns the entries that are not plain text, in
  // list order. The names are copied into strings, because the view's pointers are not to be used
  // once the list is unlocked and freed.
  std::vector<Attachment> RenderedAttachments(const ByteVec& rich, std::uint32_t flags) {
    std::vector<Attachment> out;
    BFDesc in = Memory(rich);
    std::uint32_t list = 0;
    EXPECT_EQ(wpCVSRenderRichTextBody(session_, &in, kRenderCharset, flags, &list), 0u) << flags;
    // Without a list there is nothing to lock or free, and the empty result then fails the
    // caller's count.
    if (!list) return out;
    void* view = nullptr;
    EXPECT_EQ(wpCVSObjectLock(list, &view), 0u);
    const auto* l = static_cast<const BodyPartList*>(view);
    // A failed expectation does not stop the function, so the view is tested for null before its
    // entries are read.
    for (std::uint16_t i = 0; l && i < l->entries; ++i) {
      const BPDesc* d = l->entry[i].desc;
      // Plain-text entries hold the body's own text and are not attachments.
      if (d->type != kBPTypePlainText)
        out.push_back({d->type, d->fileName ? d->fileName : "", d->displayName ? d->displayName : ""});
    }
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    return out;
  }
  static constexpr std::uint16_t kRenderCharset = CSID_UTF8;  // UTF-8
};

TEST_F(FileIconRenderTest, AnEmbeddedFileIconRendersBackToOneAttachment) {
  char display[] = "Quarterly report", fileName[] = "report.txt";
  BPDesc desc = Desc(kBPTypeAttachedFile, display, fileName);
  // With and without the marker; rendered with attachments in place and
  // appended.
  for (std::uint16_t embedFlags : {0, 2}) {
    std::uint32_t h = 0;
    ASSERT_EQ(wpCVSEmbedFileIcon(session_, nullptr, &desc, embedFlags, &h), 0u);
    // Take frees the object, so both renderings below work from this one copy of the bytes.
    const ByteVec rich = Take(h);
    for (std::uint32_t renderFlags : {0x000u, 0x080u}) {
      std::vector<Attachment> got = RenderedAttachments(rich, renderFlags);
      // With embed flags 0 the body has a marker and a file hotspot for the same file. Together
      // they must give one attachment, not two.
      ASSERT_EQ(got.size(), 1u) << "embed flags " << embedFlags << ", render flags " << renderFlags;
      EXPECT_EQ(got[0].type, kBPTypeAttachedFile);
      EXPECT_EQ(got[0].fileName, "report.txt");
      // The display name has to survive without the marker as well, where the marker cannot supply
      // it.
      EXPECT_EQ(got[0].displayName, "Quarterly report")
          << "embed flags " << embedFlags << ", render flags " << renderFlags;
    }
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

}  // namespace

// The writer's records in charsets: the descriptor marker and the file icon
// against bytes written by hand, text records cut between characters when
// the converted text passes the u16 limit, and a body written and read back
// through the reader, its markers recognised and its descriptor fields read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdmarker.h"
#include "cdreader.h"
#include "cdstream.h"
#include "cdwriter.h"
#include "ods.h"
#include "rt_hex.h"
#include "str_sessions.h"

namespace {

using ByteVec = std::vector<std::uint8_t>;

// Takes the string's full length, so NULs inside it are kept.
ByteVec Ascii(const std::string& s) { return ByteVec(s.begin(), s.end()); }

ByteVec Cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test starts with an open memory sink and writes through w_. End closes the sink and hands
// back the bytes; TearDown then discards it whether or not End ran, so a test that stops early
// leaves no open output behind.
class CDWriterTest : public StrSessionsTest {
 protected:
  void SetUp() override {
    StrSessionsTest::SetUp();
    cnMemInit();
    ASSERT_EQ(cvsCDSinkBegin(&w_.sink, kCDOutMemory, nullptr, false), 0u);
    w_.app = ascii_;
    w_.richText = kmbcs_;
    w_.ascii = ascii_;
    w_.endOfLine = "\r\n";
  }
  void TearDown() override {
    cvsCDSinkDiscard(&w_.sink);
    cnMemDeinit();
    StrSessionsTest::TearDown();
  }
  // Ends the output and gives its bytes.
  ByteVec End() {
    cvsCDOutput out;
    EXPECT_EQ(cvsCDSinkEnd(&w_.sink, &out), 0u);
    ByteVec bytes;
    // A zero handle means there is no data, and the result is then an empty vector.
    if (out.data) {
      void* p = nullptr;
      cnMemHandleLock(&out.data, &p);
      // The bytes are copied while the handle is locked; after the free below the pointer is dead.
      bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + out.size);
      cnMemHandleUnlock(&out.data);
      cnMemHandleFree(&out.data);
    }
    return bytes;
  }
  cvsCDWriterCore w_;
  const ByteVec icon_ = Bytes("8102");
  // Differs from icon_ in length and content, so the expected bytes show which of the two the
  // writer picked.
  const ByteVec otherIcon_ = Bytes("8104 4142");
};

TEST_F(CDWriterTest, ADescriptorMarkerOfATextPartIsWrittenAsExpected) {
  cvsCDDescMarkerInput desc;
  desc.type = 10;
  desc.charset = CSID_ASCII;
  desc.title = "T";
  desc.description = "D";
  ASSERT_EQ(cvsCDWriterDescMarker(&w_, desc, icon_, otherIcon_), 0u);
  // The length 30 is given because the literal contains NULs. It is cut into pieces so that a NUL
  // followed by a digit is not read as one octal escape: "\010" would be a single character. The
  // pieces count 5 for the visible text, 9 for the signature and 16 for the fields.
  ByteVec data = Ascii(std::string("T\r\nD\0|BPDesc|\0" "10\0" "0\0" "31\0" "0\0" "T\0\0\0D\0", 30));
  // The first 8102 is the paragraph before the hotspot and the later one is the icon. 0x2E is 46,
  // the 16 header bytes plus the 30 (0x1E) of data. After the icon come the hotspot end and a text
  // record of 8 bytes, which is a header with no text.
  EXPECT_EQ(End(), Cat({Bytes("8102"), Bytes("A9FF 2E00 0100 0000 0D000000 1E00 0000"), data,
                        Bytes("85FF 0800 0100000A"), icon_, Bytes("AA02 85FF 0800 0100000A")}));
}

TEST_F(CDWriterTest, ADescriptorMarkerOfAFileHasNoParagraphTheOtherIconAndTheCharsetAsMinusOne) {
  cvsCDDescMarkerInput desc;
  desc.type = 1;
  desc.charset = 0xFFFF;
  // Comes out as the field "-2", the signed reading of the 32-bit value, just as the charset
  // 0xFFFF becomes "-1".
  desc.reserved2 = 0xFFFFFFFE;
  desc.displayName = "x";
  ASSERT_EQ(cvsCDWriterDescMarker(&w_, desc, icon_, otherIcon_), 0u);
  ByteVec data = Ascii(std::string("\r\n\0|BPDesc|\0" "1\0" "0\0" "-1\0" "-2\0" "\0x\0\0\0", 27));
  // The record is 16 + 27 = 43 (0x2B) bytes long, an odd length, so a zero byte follows that the
  // length does not count.
  EXPECT_EQ(End(), Cat({Bytes("A9FF 2B00 0100 0000 0D000000 1B00 0000"), data, Bytes("00"),
                        Bytes("85FF 0800 0100000A"), otherIcon_, Bytes("AA02 85FF 0800 0100000A")}));
}

TEST_F(CDWriterTest, AFileIconIsWrittenAsExpected) {
  ASSERT_EQ(cvsCDWriterFileIcon(&w_, "Doc", "d.bin", icon_.data(), 2, "File: "), 0u);
  // The hotspot data holds the file name before the display name, the reverse of the argument
  // order: 6 + 4 = 10 bytes, and 16 + 10 = 26 (0x1A) for the record. The text record is 8 + 9 = 17
  // (0x11) bytes long and therefore padded.
  EXPECT_EQ(End(), Cat({Bytes("A9FF 1A00 0400 0000 09000000 0A00 0000"), Ascii(std::string("d.bin\0Doc\0", 10)),
                        icon_, Bytes("85FF 1100 0100000A"), Ascii("File: Doc"), Bytes("00"),
                        Bytes("AA02 85FF 0800 0100000A")}));
  EXPECT_EQ(cvsCDWriterFileIcon(&w_, nullptr, "d.bin", icon_.data(), 2, "File: "), wpkCVSNullPointer);
}

TEST_F(CDWriterTest, ATextTooLongForOneRecordIsCutBetweenCharacters) {
  // 40000 Greek letters: two KMBCS bytes each, 80000 bytes in all; the
  // limit of one record's text is odd, so a cut there would split one.
  std::u16string alphas(40000, u'\u0391');
  // The length is in bytes, not characters: 40000 UTF-16 units make 80000.
  ASSERT_EQ(cvsCDWriterText(&w_, 0x0A000001, alphas.data(), 2 * static_cast<std::uint32_t>(alphas.size()), ucs2_),
            0u);
  ByteVec body = End();
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  std::vector<std::uint32_t> texts;
  ByteVec all;
  for (;;) {
    void* rec;
    std::uint16_t key, end;
    std::uint32_t length;
    ASSERT_EQ(cvsCDStreamNextRecord(&s, &rec, &key, &length, &end), 0u);
    if (end) break;
    ASSERT_EQ(key, RTSIG_TEXT);
    // A text record has 8 bytes of header before its text: signature, length and font.
    texts.push_back(length - 8);
    all.insert(all.end(), static_cast<std::uint8_t*>(rec) + 8, static_cast<std::uint8_t*>(rec) + length);
  }
  cvsCDStreamClose(&s);
  // A 16-bit length that includes the header leaves at most 65535 - 8 = 65527 bytes for text, so
  // 80000 bytes need two records.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0] % 2, 0u) << "whole characters in the first record";
  EXPECT_EQ(texts[0] + texts[1], 80000u);
  // Each letter must be the group byte 0x02 followed by one more byte. A character lost or split
  // at the cut would shift the rest and put other bytes at the even offsets.
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) ASSERT_EQ(all[i], 0x02) << i;  // every group byte in place
}

TEST_F(CDWriterTest, AWrittenBodyReadsBackWithItsMarkersRecognised) {
  RT_PABDEF pab{};
  pab.PABID = 4;
  pab.LeftMargin = 1440;
  ASSERT_EQ(cvsCDSinkPABDef(&w_.sink, &pab), 0u);
  ASSERT_EQ(cvsCDSinkParagraph(&w_.sink), 0u);
  ASSERT_EQ(cvsCDSinkPABRef(&w_.sink, 4), 0u);
  std::u16string hello = u"H\u00e9";
  // Four bytes are the two UTF-16 units of the string.
  ASSERT_EQ(cvsCDWriterText(&w_, 0x0A000001, hello.data(), 4, ucs2_), 0u);
  cvsCDDescMarkerInput desc;
  desc.type = 1;
  desc.charset = 0xFFFF;
  desc.displayName = "report.pdf";
  desc.fileName = "report.pdf";
  ASSERT_EQ(cvsCDWriterDescMarker(&w_, desc, icon_, otherIcon_), 0u);
  ASSERT_EQ(cvsCDWriterFileIcon(&w_, "report.pdf", "r.pdf", icon_.data(), 2, "File: "), 0u);
  ByteVec body = End();

  cvsCDReaderCore r;
  // The reader turns the KMBCS text of the body into UTF-16, so the checks below compare and step
  // in two-byte units.
  ASSERT_EQ(cvsCDReaderOpen(&r, body.data(), static_cast<std::uint32_t>(body.size()), nullptr, kCDModeRecords, true,
                            ucs2_, kmbcs_),
            0u);
  std::vector<std::uint16_t> keys;
  std::vector<ByteVec> records;
  for (;;) {
    void* rec;
    std::uint16_t key, end;
    std::uint32_t length;
    ASSERT_EQ(cvsCDReaderNextRecord(&r, &rec, &key, &length, &end), 0u);
    if (end) break;
    keys.push_back(key);
    // The records are copied because the checks look at them by index after the reader has been
    // closed.
    records.emplace_back(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length);
  }
  cvsCDReaderClose(&r);
  // The first four keys are the paragraph definition, the paragraph, its reference and the text.
  // The descriptor marker gives the next five, from 0xFFA9 at index 4, and the file icon the last
  // five, from 0xFFA9 at index 9 with its caption at index 11.
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0xFF82, 0x81, 0x83, 0xFF85, 0xFFA9, 0xFF85, 0x81, 0xAA, 0xFF85,
                                              0xFFA9, 0x81, 0xFF85, 0xAA, 0xFF85}));
  EXPECT_EQ(ByteVec(records[3].begin() + 8, records[3].end()), U(hello));

  // The marker's data: visible text, NUL, then the signature and fields.
  const ByteVec& hotspot = records[4];
  ASSERT_EQ(hotspot[4], RT_HOTSPOT_POPUP);
  // The hotspot's data starts after its 16-byte header.
  ByteVec data(hotspot.begin() + 16, hotspot.end());
  std::size_t afterVisible = 0;
  while (data[afterVisible] || data[afterVisible + 1]) afterVisible += 2;
  // Steps over the two-byte terminator that stopped the search, so the offset points at the
  // signature.
  afterVisible += 2;
  std::uint16_t isMarker = 0;
  ASSERT_EQ(cvsCDMarkerSignature(data.data() + afterVisible, static_cast<std::uint32_t>(data.size() - afterVisible),
                                 kMarkerBPDesc, &isMarker),
            0u);
  EXPECT_EQ(isMarker, 1);
  // "|BPDesc|" has 8 characters; with the terminator that is 9 units, or 18 bytes.
  std::size_t fieldsAt = afterVisible + 2 * 9;  // the signature and its terminator
  cvsCDDescFields fields;
  ASSERT_TRUE(cvsCDParseDescFields(data.data() + fieldsAt, static_cast<std::uint32_t>(data.size() - fieldsAt),
                                   &fields));
  EXPECT_EQ(fields.type, 1);
  // The marker stores the charset as the text -1, whose low 16 bits are the 0xFFFF that was
  // written.
  EXPECT_EQ(static_cast<std::uint16_t>(fields.charset), 0xFFFF);
  EXPECT_EQ(fields.displayName, u"report.pdf");
  EXPECT_EQ(fields.fileName, u"report.pdf");
  EXPECT_EQ(fields.title, u"");

  // The file icon's hotspot: the file name, then the display name.
  const ByteVec& file = records[9];
  EXPECT_EQ(file[4], RT_HOTSPOT_FILE);
  // The explicit 17 keeps both terminators: 6 units for "r.pdf" and 11 for "report.pdf".
  EXPECT_EQ(ByteVec(file.begin() + 16, file.end()), U(std::u16string(u"r.pdf\0report.pdf\0", 17)));
  EXPECT_EQ(ByteVec(records[11].begin() + 8, records[11].end()), U(u"File: report.pdf"));
}

}  // namespace

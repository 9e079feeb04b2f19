// The reader's record cursor: texts of every text-bearing record kind
// translated from KMBCS into UCS-2 against hand-written bytes, damaged
// records refused without reading past them, long texts cut into several
// text records with one step back, and records left as they are when the
// rich-text charset is UCS-2.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdreader.h"
#include "cdxlate.h"
#include "ods.h"
#include "rt_hex.h"
#include "str_sessions.h"

namespace {

using ByteVec = std::vector<std::uint8_t>;

// Joins the parts in order, so that an expected record can mix hex for its fixed fields with UCS-2
// made from a literal.
ByteVec Cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Outcome of one read. The record is a copy, so it can still be compared after the reader has
// moved on.
struct Got {
  wpkCVSResult result;
  std::uint16_t key, end;
  ByteVec record;
};

class CDReaderTest : public StrSessionsTest {
 protected:
  // Keeps the bytes in body_ because callers pass temporaries, which end before the reader is done
  // with them. The fatal assertion leaves only this helper, not the test that called it.
  void Open(const ByteVec& body, bool translate = true) {
    body_ = body;
    ASSERT_EQ(cvsCDReaderOpen(&r_, body_.data(), static_cast<std::uint32_t>(body_.size()), nullptr, kCDModeRecords,
                              translate, ucs2_, kmbcs_),
              0u);
  }
  // Closes the reader before the base class tears down, as the reader was opened with that class's
  // sessions. Tests that close in their loop reach this with a reader already closed, so closing
  // twice must do no harm.
  void TearDown() override {
    cvsCDReaderClose(&r_);
    StrSessionsTest::TearDown();
  }
  Got Next() {
    Got g{};
    void* rec = nullptr;
    std::uint32_t length = 0;
    g.result = cvsCDReaderNextRecord(&r_, &rec, &g.key, &length, &g.end);
    // A refused read may give no record. The copy then stays empty, and the test looks at the
    // result alone.
    if (rec) g.record.assign(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length);
    return g;
  }
  ByteVec body_;
  cvsCDReaderCore r_;
};

TEST_F(CDReaderTest, TextsOfEveryTextBearingKindComeOutInUCS2) {
  struct Case {
    const char* name;
    // Record as stored. Its length word leaves out the zero byte that pads an odd length, so a
    // length of 13 is followed by 14 bytes in all.
    ByteVec canonical;
    ByteVec expected;
  } cases[] = {
      {"text record of length 13; a bare byte is of group 1, code page 850",
       Bytes("85FF 0D00 0101000A 48E96C6C6F 00"),
       Cat({Bytes("85FF 1200 0101000A"), U(u"H\u00dallo")})},
      {"text record without text", Bytes("85FF 0800 0101000A"), Bytes("85FF 0800 0101000A")},
      {"hotspot data holding NULs is translated as counted bytes",
       Bytes("A9FF 1500 0100 0000 0D000000 0500 0000 41 00 7C42 00 00"),
       Cat({Bytes("A9FF 1A00 0100 0000 0D000000 0A00 0000"), U(std::u16string(u"A\0|B\0", 5))})},
      {"special text keeps its terminator, bytes behind it dropped",
       Bytes("91FF 0C00 0000 616263 00 5A5A"),
       Cat({Bytes("91FF 0E00 0000"), U(std::u16string(u"abc\0", 4))})},
      {"field: marks, count and lengths, texts",
       Bytes("8FFF 1900 01000000 0200 0000 3031 0200 0300 0200 6F6E6574 77 00"),
       Cat({Bytes("8FFF 2000 01000000 0200 0000"), U(u"01"), Bytes("0200 0300 0200"), U(u"onetw")})},
  };
  // Only the text doubles; the fixed part keeps its size. The first text record grows from 8 + 5 =
  // 13 to 8 + 10 = 18 bytes (0x12), the hotspot from 16 + 5 to 16 + 10 = 26 (0x1A). In the field
  // record the lengths 3 and 2 stay as they are, since they count characters, while its marks and
  // texts take two bytes each: 12 + 4 + 6 + 10 = 32 (0x20).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.canonical);
    Got g = Next();
    ASSERT_EQ(g.result, 0u);
    EXPECT_EQ(g.record, c.expected);
    cvsCDReaderClose(&r_);
  }
}

TEST_F(CDReaderTest, AStyleNameComesOutWithItsUCS2NameInEightyEightBytes) {
  // The stored record has 0x30 = 48 bytes: 10 fixed, 36 for the name and 2 behind it. Translated,
  // the name area is 76 bytes wide, so the two trailing bytes move from offset 46 to 86 and the
  // record has 10 + 76 + 2 = 88.
  ByteVec rec = Bytes("A630 0000 00000000 0700");
  std::string name = "||FileItem";
  ByteVec field(36, 0);
  std::memcpy(field.data(), name.data(), name.size());
  rec.insert(rec.end(), field.begin(), field.end());
  rec.insert(rec.end(), {0x12, 0x34});
  Open(rec);
  Got g = Next();
  ASSERT_EQ(g.result, 0u);
  ASSERT_EQ(g.record.size(), kCDStyleNameRecordSize);
  EXPECT_EQ(g.record[1], kCDStyleNameRecordSize);
  EXPECT_EQ(g.record[8], 7) << "paragraph-definition id kept";
  ByteVec expectedName = U(u"||FileItem");
  expectedName.resize(76, 0);
  EXPECT_EQ(ByteVec(g.record.begin() + 10, g.record.begin() + 86), expectedName);
  EXPECT_EQ(ByteVec(g.record.begin() + 86, g.record.end()), Bytes("1234"));
}

TEST_F(CDReaderTest, DamagedRecordsAreRefusedAndTheReaderReleased) {
  struct Case {
    const char* name;
    ByteVec canonical;
  } cases[] = {
      {"text record shorter than its fixed part", Bytes("85FF 0600 0101")},
      {"hotspot data longer than the record", Bytes("A9FF 1400 0100 0000 0D000000 0800 0000 4142")},
      {"special text without its terminator", Bytes("91FF 0A00 0000 61626364")},
      {"field marks past the record", Bytes("8FFF 0E00 01000000 0500 0000 3031")},
      {"field lengths past the record", Bytes("8FFF 1000 01000000 0000 0000 0300 0100")},
      {"field texts shorter than their lengths", Bytes("8FFF 1400 01000000 0200 0000 3030 0100 0500 4142")},
      {"field marks fewer than its choices", Bytes("8FFF 1100 01000000 0300 0000 10A4A2 0000 00")},
      {"style name shorter than its fixed part", Bytes("A614 0000 00000000 0100 4142 0000 0000 0000 0000")},
      {"paragraph definition shorter than its fixed part", Bytes("82FF 0800 0100 0000")},
      {"table cell cut short", Bytes("A406 0102 0304")},
  };
  // Each case breaks one size rule. For example, the field with short texts has 20 bytes: 12
  // fixed, 2 marks, a count, and one length of 5, which leaves just 2 bytes of text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so that a read past the record shows under ASan.
    Open(c.canonical);
    EXPECT_EQ(Next().result, wpkCVSReadError);
    // A read error ends the reading for good: the next call reports failure instead of going on
    // behind the damaged record.
    EXPECT_EQ(Next().result, wpkCVSFailed) << "only closing is left";
    cvsCDReaderClose(&r_);
  }
}

TEST_F(CDReaderTest, RecordsOfTheirHeaderAloneStayReadableToTheirFixedPart) {
  // A header with nothing behind it is accepted for these two kinds, although a fixed part cut off
  // midway is refused. The reported length stays that of the header.
  Open(Bytes("A602 82FF 0400"));
  Got style = Next();
  ASSERT_EQ(style.result, 0u);
  EXPECT_EQ(style.record, Bytes("A602"));
  Got pabdef = Next();
  ASSERT_EQ(pabdef.result, 0u);
  EXPECT_EQ(pabdef.record, Bytes("82FF 0400"));
  // What lies behind the record is zero, not another record's bytes.
  void* rec;
  std::uint16_t key, end;
  std::uint32_t length;
  // Going back reads the style name after another record has been through the reader, so leftover
  // bytes would show. The call is made directly because Next copies no more than the reported
  // length, here 2 bytes, and the byte checked is at offset 87.
  ASSERT_EQ(cvsCDReaderRestart(&r_), 0u);
  ASSERT_EQ(cvsCDReaderNextRecord(&r_, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(static_cast<std::uint8_t*>(rec)[kCDStyleNameRecordSize - 1], 0);
}

TEST_F(CDReaderTest, ATextTooLongForOneRecordAfterTranslationIsCutIntoSeveral) {
  const std::uint32_t textBytes = 40000;  // 80000 bytes in UCS-2
  ByteVec body = Bytes("85FF 0000 0301000A");
  // 8 + 40000 = 40008 still fits the 16-bit length field, whereas 80008 after translation would
  // not. The zero length in the literal is patched here.
  std::uint16_t length = static_cast<std::uint16_t>(8 + textBytes);
  std::memcpy(body.data() + 2, &length, 2);
  // The running alphabet makes a character lost, doubled or swapped at the cut show up at its
  // index.
  for (std::uint32_t i = 0; i < textBytes; ++i) body.push_back(static_cast<std::uint8_t>('a' + i % 26));
  ByteVec after = Bytes("8102");
  body.insert(body.end(), after.begin(), after.end());
  Open(body);
  std::u16string text;
  std::vector<std::uint32_t> pieces;
  for (;;) {
    Got g = Next();
    ASSERT_EQ(g.result, 0u);
    // Fails if the input ends before the paragraph record, which would otherwise keep this loop
    // from stopping.
    ASSERT_EQ(g.end, 0);
    if (g.key != RTSIG_TEXT) {
      EXPECT_EQ(g.key, RTSIG_PARAGRAPH);
      break;
    }
    std::uint16_t recLength;
    std::memcpy(&recLength, g.record.data() + 2, 2);
    ASSERT_EQ(recLength, g.record.size()) << "the length field holds the piece, nothing wraps";
    EXPECT_EQ(ByteVec(g.record.begin() + 4, g.record.begin() + 8), Bytes("0301000A")) << "same font in every piece";
    pieces.push_back(recLength - 8);
    for (std::size_t i = 8; i + 1 < g.record.size(); i += 2)
      text.push_back(static_cast<char16_t>(g.record[i] | (g.record[i + 1] << 8)));
  }
  // The first piece is filled to the limit and the second takes the remainder of the 80000 bytes.
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{kCDMaxTextPiece, 2 * textBytes - kCDMaxTextPiece}));
  ASSERT_EQ(text.size(), textBytes);
  for (std::uint32_t i = 0; i < textBytes; ++i) ASSERT_EQ(text[i], u'a' + i % 26) << i;
}

TEST_F(CDReaderTest, OneStepBackFromAPieceGivesThatPieceAgain) {
  ByteVec body = Bytes("85FF 0000 0101000A");
  const std::uint16_t textBytes = 50000;
  // 50000 characters become 100000 bytes, enough for exactly two pieces.
  std::uint16_t length = 8 + textBytes;
  std::memcpy(body.data() + 2, &length, 2);
  body.insert(body.end(), textBytes, 'x');
  Open(body);
  Got first = Next();
  ASSERT_EQ(first.result, 0u);
  EXPECT_EQ(cvsCDReaderUnget(&r_), 0u);
  EXPECT_EQ(Next().record, first.record) << "back over the first piece re-reads the record";
  Got second = Next();
  ASSERT_EQ(second.result, 0u);
  EXPECT_EQ(second.record.size(), 8u + 2 * textBytes - kCDMaxTextPiece);
  EXPECT_EQ(cvsCDReaderUnget(&r_), 0u);
  // The refused second step must not undo the first: the next read still gives the second piece.
  EXPECT_EQ(cvsCDReaderUnget(&r_), wpkCVSFailed) << "only one step back";
  EXPECT_EQ(Next().record, second.record);
  EXPECT_EQ(Next().end, 1);
}

TEST_F(CDReaderTest, NothingIsTranslatedWhenTheRecordsAreUCS2) {
  ByteVec body = Bytes("85FF 0D00 0101000A 48E96C6C6F 00 A9FF 1200 0100 0000 0D000000 0200 0000 4100");
  Open(body, false);
  // The length of 13 and the byte E9 come through unchanged. The pad byte is not part of the
  // record but has to be skipped, or the hotspot behind it would not be found.
  EXPECT_EQ(Next().record, Bytes("85FF 0D00 0101000A 48E96C6C6F"));
  EXPECT_EQ(Next().record, Bytes("A9FF 1200 0100 0000 0D000000 0200 0000 4100"));
}

TEST_F(CDReaderTest, ATranslatedRecordThatOutgrowsItsLengthFieldIsRefused) {
  // Hotspot data of 40000 bytes: 80000 in UCS-2, more than a u16 holds.
  ByteVec body = Bytes("A9FF 0000 0100 0000 0D000000 0000 0000");
  // The stored record is valid at 16 + 40000 = 40016 bytes, but would need 80016 once translated.
  // Unlike plain text, hotspot data is not cut into several records, so the read fails.
  const std::uint16_t data = 40000, length = 16 + data;
  std::memcpy(body.data() + 2, &length, 2);
  std::memcpy(body.data() + 12, &data, 2);
  body.insert(body.end(), data, 'y');
  Open(body);
  EXPECT_EQ(Next().result, wpkCVSOutOfRange);
}

}  // namespace

// The reader and writer objects of a session: readers over memory and work
// files, one step back, records cut short, markers recognised by style
// name and visible text and descriptors built from them; writers of every
// kind ending as buffer-file descriptors, the data-type word, empty text
// records, the descriptor marker with the session's icons, and a body
// written and read back record for record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bfdesc_bytes.h"
#include "cdget.h"
#include "cdmarker.h"
#include "cdput.h"
#include "cdxlate.h"
#include "cvs_session_fixture.h"
#include "cvsresobj.h"
#include "ods.h"
#include "rt_hex.h"

namespace {

using ByteVec = std::vector<std::uint8_t>;

// Holds its own copy of the bytes, so a record stays usable after the reader has moved on or been
// closed.
struct Rec {
  std::uint16_t key;
  ByteVec bytes;
};

// Gives the low byte first, the order in which the records hold their characters: U+00FC becomes
// FC 00.
ByteVec U(const std::u16string& s) {
  ByteVec out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Each test gets a fresh directory as the session's work path. Work files therefore land in a
// known place, where a test can check their paths or that none was left behind.
class CDGetPutTest : public CvsSessionTest {
 protected:
  // The base set-up has to come first because the configuration call below needs session_. mkdtemp
  // replaces the X characters in tmpl itself, so the name is copied to dir_ only afterwards.
  void SetUp() override {
    CvsSessionTest::SetUp();
    char tmpl[] = "/tmp/cdgetput_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELWorkPath, 0, dir_.c_str()), 0u);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CvsSessionTest::TearDown();
  }
  // Every record of a reader until the end; the last result in *last.
  std::vector<Rec> ReadAll(std::uint32_t reader, wpkCVSResult* last = nullptr) {
    // Ends at the end flag or at the first failure, and neither of those calls adds a record. Both
    // look alike in the returned list; only *last tells a complete body (0) from a damaged one.
    std::vector<Rec> out;
    for (;;) {
      void* rec = nullptr;
      std::uint16_t key = 0, end = 0;
      std::uint32_t length = 0;
      wpkCVSResult r = cvsCDGetNextRecord(reader, &rec, &key, &length, &end);
      if (last) *last = r;
      if (r != 0 || end) return out;
      out.push_back({key, ByteVec(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length)});
    }
  }
  // The descriptor points straight into `body` without copying it here. That holds because the
  // reader is opened, drained and ended within this call, while the caller's vector is alive.
  std::vector<Rec> ReadMemory(const ByteVec& body, wpkCVSResult* last = nullptr) {
    BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), const_cast<std::uint8_t*>(body.data())};
    std::uint32_t reader = 0;
    EXPECT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
    std::vector<Rec> out = ReadAll(reader, last);
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
    return out;
  }
  // The bytes of a writer's output and its kind.
  ByteVec Output(const cvsBFDesc& d) { return BFDescBytes(d); }
  // For a file output the handle's block holds the path, so the file must be unlinked before the
  // block is freed. Clearing the handle makes a second call harmless.
  void Free(cvsBFDesc* d) {
    if (d->kind == kBFDescFile && d->data) {
      void* p = nullptr;
      cnMemHandleLock(&d->data, &p);
      ::unlink(static_cast<const char*>(p));
      cnMemHandleUnlock(&d->data);
    }
    if (d->data) cnMemHandleFree(&d->data);
    d->data = 0;
  }
  ByteVec Icon(std::uint32_t id) {
    std::uint32_t size = 0;
    const void* data = nullptr;
    EXPECT_EQ(cvsResourceIconGet(session_, id, &size, &data), 0u);
    return ByteVec(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  }
  std::string dir_;
};

TEST_F(CDGetPutTest, AReaderOverMemoryTranslatesStepsBackOnceAndEnds) {
  // The first word is the data type. The text record's length 0x0D is 13: 4 bytes of header, 4 of
  // font and 5 of "Hello", followed by a pad byte because 13 is odd. The next record has key 0x81
  // and length 5, made of 2 header bytes and "ABC", again with a pad.
  ByteVec body = Bytes("0100 85FF 0D00 0101000A 48656C6C6F 00 8105 414243 00");
  BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), body.data()};
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  void* rec;
  std::uint16_t key, end;
  std::uint32_t length;
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(key, RTSIG_TEXT) << "the data-type word is skipped";
  // The text comes back as two-byte characters, so its length grows to 0x12: 4 + 4 + 10 = 18. The
  // pad byte is not part of the returned length.
  EXPECT_EQ(ByteVec(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length),
            Bytes("85FF 1200 0101000A 4800 6500 6C00 6C00 6F00"));
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(key, 0x81);
  EXPECT_EQ(cvsCDGetUngetLast(reader), 0u);
  EXPECT_EQ(cvsCDGetUngetLast(reader), 1u) << "only one step back";
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(key, 0x81);
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(end, 1) << "asking after the last record";
  // A restart leads back to the text record, not to the data-type word in front of it.
  EXPECT_EQ(cvsCDGetRestart(reader), 0u);
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(key, RTSIG_TEXT);
  std::uint32_t n = 0;
  void* block = nullptr;
  EXPECT_EQ(cvsCDGetNextBlock(reader, 4, &n, &block), 0u) << "blocks of a record reader come as they are";
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);

  // The same bytes opened for blocks come back without any record handling: the first 4 bytes are
  // the data-type word plus the text signature. Asking such a reader for a record is refused.
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetBlocks, &reader), 0u);
  ASSERT_EQ(cvsCDGetNextBlock(reader, 4, &n, &block), 0u);
  EXPECT_EQ(ByteVec(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + n), Bytes("0100 85FF"))
      << "a block reader starts at offset 0";
  EXPECT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), wpkCVSOutOfRange);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
}

TEST_F(CDGetPutTest, ReaderArgumentsAndDamagedBodies) {
  ByteVec body = Bytes("8304 0900 8103 41");  // an odd record at the end without its pad
  BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), body.data()};
  std::uint32_t reader = 0;
  EXPECT_EQ(cvsCDGetBegin(0, &in, kCDGetRecords, &reader), wpkCVSNullSession);
  EXPECT_EQ(cvsCDGetBegin(session_, nullptr, kCDGetRecords, &reader), wpkCVSFailed);
  EXPECT_EQ(cvsCDGetBegin(session_, &in, 2, &reader), wpkCVSBadFlags);
  EXPECT_EQ(reader, 0u);
  void* rec;
  std::uint16_t key, end;
  std::uint32_t length;
  EXPECT_EQ(cvsCDGetNextRecord(0, &rec, &key, &length, &end), wpkCVSNullSession);
  EXPECT_EQ(cvsCDGetUngetLast(0), wpkCVSNullSession);
  wpkCVSResult last;
  // The intact first record is still delivered; the failure appears only on the call that reaches
  // the incomplete one.
  EXPECT_EQ(ReadMemory(body, &last).size(), 1u);
  EXPECT_EQ(last, wpkCVSReadError);
  // A path that with its terminator passes 1024 bytes.
  std::string longPath(1024, 'x');
  // The size of a file descriptor counts the terminator, here 1025. The result is wpkCVSBadFile
  // and not the wpkCVSFileNotFound of the next case, so an overlong path is told apart from a
  // missing file.
  BFDesc file{kBFDescFile, static_cast<std::uint32_t>(longPath.size() + 1), longPath.data()};
  EXPECT_EQ(cvsCDGetBegin(session_, &file, kCDGetRecords, &reader), wpkCVSBadFile);
  std::string missing = dir_ + "/missing";
  BFDesc none{kBFDescFile, static_cast<std::uint32_t>(missing.size() + 1), missing.data()};
  EXPECT_EQ(cvsCDGetBegin(session_, &none, kCDGetRecords, &reader), wpkCVSFileNotFound);
}

TEST_F(CDGetPutTest, StyleNameMarkersAreRecognisedInTheRecordsRead) {
  struct Case {
    const char* name;
    std::uint16_t isMarker;
    std::uint32_t id;
  } cases[] = {{"||FileItem", 1, 100}, {"|BPAttr|", 1, 2}, {"Heading", 0, 0}};
  for (const Case& c : cases) {
    // The length byte 0x30 is 48: these 10 bytes, the 36-byte name and the 2 zero bytes appended
    // below. Changing the size of any part means changing this byte too.
    ByteVec body = Bytes("A630 0000 00000000 0400");
    // The zero fill terminates the name and pads it to its fixed width.
    ByteVec name(36, 0);
    std::memcpy(name.data(), c.name, std::strlen(c.name));
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), {0, 0});
    BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), body.data()};
    std::uint32_t reader = 0;
    ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
    void* rec;
    // Starting isMarker at 9, a value the call does not give, shows that the 0 for "Heading" was
    // really written.
    std::uint16_t key, end, isMarker = 9;
    std::uint32_t length, id = 0;
    ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
    EXPECT_EQ(cvsCDGetIsBodyPartMarkerStyleName(reader, rec, &isMarker, &id), 0u);
    EXPECT_EQ(isMarker, c.isMarker) << c.name;
    // The id is compared for markers only; this test sets no rule for what it holds otherwise.
    if (c.isMarker) {
      EXPECT_EQ(id, c.id) << c.name;
    }
    EXPECT_EQ(cvsCDGetIsBodyPartMarkerStyleName(reader, nullptr, &isMarker, &id), wpkCVSFailed);
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
  }
}

TEST_F(CDGetPutTest, DescriptorsAreBuiltFromMarkerTexts) {
  // The body only serves to open a reader, which the descriptor calls take as their first
  // argument. None of its records is read here.
  ByteVec body = Bytes("8102");
  BFDesc in{kBFDescMemory, 2, body.data()};
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  auto text = [](const cvsBPDesc& d, std::uint32_t h) {
    (void)d;
    // Handle 0 stands for an absent field, so an empty title is expected as no handle rather than
    // as an empty string.
    if (!h) return std::string("(none)");
    void* p = nullptr;
    cnMemHandleLock(&h, &p);
    std::string s = static_cast<const char*>(p);
    cnMemHandleUnlock(&h);
    return s;
  };
  // The descriptor marker's fields: the charset -1 is 0xFFFF.
  std::u16string fields(u"1\0" u"0\0" u"-1\0" u"0\0" u"\0" u"Shown\0" u"f.txt\0" u"\0", 23);
  cvsBPDesc d{};
  std::uint16_t valid = 9;
  // The literal holds 23 characters: eight fields, each with its terminator. Its length is given
  // because a plain pointer constructor would stop at the first NUL, and it is written in pieces
  // so that \0 does not take a following digit into an octal escape. The call wants bytes, hence 2
  // * 23 = 46.
  ASSERT_EQ(cvsCDGetDesc(reader, fields.data(), static_cast<std::uint32_t>(2 * fields.size()), kMarkerBPDesc, &d,
                         &valid),
            0u);
  ASSERT_EQ(valid, 1);
  EXPECT_EQ(d.type, 1u);
  EXPECT_EQ(d.charset, 0xFFFF);
  EXPECT_EQ(text(d, d.title), "(none)");
  EXPECT_EQ(text(d, d.displayName), "Shown");
  EXPECT_EQ(text(d, d.fileName), "f.txt");
  cvsBodyPartDescFree(&d);
  // The same fields without their last terminator: no descriptor.
  valid = 9;
  // With 44 bytes the final terminator is cut off. Text that forms no descriptor is an answer and
  // not an error: the call returns 0 and clears `valid`.
  EXPECT_EQ(cvsCDGetDesc(reader, fields.data(), static_cast<std::uint32_t>(2 * fields.size() - 2), kMarkerBPDesc, &d,
                         &valid),
            0u);
  EXPECT_EQ(valid, 0);
  // An attached file: the name without its leading blanks, one handle.
  std::u16string file = u"  report.pdf";
  ASSERT_EQ(cvsCDGetDesc(reader, file.data(), static_cast<std::uint32_t>(2 * file.size()), kMarkerFileItem, &d,
                         &valid),
            0u);
  ASSERT_EQ(valid, 1);
  EXPECT_EQ(d.type, 1u);
  // Both names are one and the same handle, not two copies of the text, so a change to this block
  // shows in both fields.
  EXPECT_EQ(d.displayName, d.fileName);
  EXPECT_EQ(text(d, d.fileName), "report.pdf");
  cvsBodyPartDescFree(&d);
  // The marker id decides the descriptor's type, and the text becomes its title. Ids 102 and 104
  // give the same type, so the id cannot be recovered from the type.
  struct Item {
    std::uint32_t id;
    std::uint32_t type;
  } items[] = {{101, 20}, {102, 10}, {103, 30}, {104, 10}};
  std::u16string title = u"A title";
  for (const Item& i : items) {
    ASSERT_EQ(cvsCDGetDesc(reader, title.data(), static_cast<std::uint32_t>(2 * title.size()), i.id, &d, &valid), 0u);
    ASSERT_EQ(valid, 1);
    EXPECT_EQ(d.type, i.type) << i.id;
    EXPECT_EQ(text(d, d.title), "A title");
    cvsBodyPartDescFree(&d);
  }
  // Id 2 is what the style name "|BPAttr|" gives in the test above: a recognised marker need not
  // yield a descriptor. 105 is the number just after the last id that does.
  for (std::uint32_t id : {2u, 7u, 105u}) {
    valid = 9;
    EXPECT_EQ(cvsCDGetDesc(reader, title.data(), 4, id, &d, &valid), 0u);
    EXPECT_EQ(valid, 0) << id;
  }
  EXPECT_EQ(cvsCDGetDesc(reader, nullptr, 0, 1, &d, &valid), wpkCVSFailed);
  std::uint16_t isMarker = 0;
  std::u16string attached = u"Attached File: x";
  // The text has 16 characters, so its length in bytes is 32.
  EXPECT_EQ(cvsCDGetIsBodyPartMarkerSignature(reader, attached.data(), 32, kMarkerFileItem, &isMarker), 0u);
  EXPECT_EQ(isMarker, 1);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
}

TEST_F(CDGetPutTest, WriterKindsAndTheirEnds) {
  std::uint32_t writer = 0;
  EXPECT_EQ(cvsCDPutBegin(session_, 4, 1, 0, &writer), wpkCVSFailed);
  EXPECT_EQ(cvsCDPutBegin(0, 1, 1, 0, &writer), wpkCVSNullSession);
  EXPECT_EQ(cvsCDPutParagraph(0), wpkCVSNullSession);
  // Ended without output: kind 0, size 0, no data.
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutMemory, 2, kCDPutModeRichText, &writer), 0u);
  // Nonzero start values show that ending an unused writer sets all three fields.
  cvsBFDesc out{9, 9, 9};
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.data, 0u);
  // An empty text record is its fixed part alone; raw data gets no pad.
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutMemory, 2, kCDPutModeRaw, &writer), 0u);
  std::uint32_t font = 0x0A000001;
  ASSERT_EQ(cvsCDPutText(writer, &font, nullptr, 0, CSID_ASCII), 0u);
  ASSERT_EQ(cvsCDPutData(writer, "abc", 3), 0u);
  // A missing font is an argument error that leaves the writer usable: the end below still
  // succeeds and the output holds nothing of this call.
  EXPECT_EQ(cvsCDPutText(writer, nullptr, "x", 1, CSID_ASCII), wpkCVSFailed);
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  // The length 8 is 4 bytes of header plus 4 of font, with 0x0A000001 stored low byte first. "abc"
  // follows directly, giving 11 bytes in all.
  EXPECT_EQ(Output(out), Bytes("85FF 0800 0100000A 616263"));
  Free(&out);
  // A file output in mode 1 with the data-type word asked for.
  std::uint16_t one = 1;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELIncludeDataType, 2, &one), 0u);
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutFile, 2, kCDPutModeRichText, &writer), 0u);
  ASSERT_EQ(cvsCDPutParagraph(writer), 0u);
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  ASSERT_EQ(out.kind, kBFDescFile);
  // The first word is the requested data type, the second the paragraph record. The writers above,
  // started before the setting was made, put no such word in front.
  EXPECT_EQ(Output(out), Bytes("0100 8102"));
  std::uint32_t h = out.data;
  void* p = nullptr;
  cnMemHandleLock(&h, &p);
  std::string path = static_cast<const char*>(p);
  cnMemHandleUnlock(&h);
  // For a file, `size` is the length of the path with its terminator and not the size of the
  // file's contents.
  EXPECT_EQ(out.size, path.size() + 1);
  EXPECT_EQ(path.rfind(dir_ + "/", 0), 0u) << path;
  // This also deletes the work file; otherwise the check for an empty directory at the end of the
  // test would find it.
  Free(&out);
  // A writer whose record call failed leaves no file and can only be ended.
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutFile, 2, kCDPutModeRaw, &writer), 0u);
  EXPECT_EQ(cvsCDPutData(writer, nullptr, 3), wpkCVSFailed) << "an argument error leaves the writer as it was";
  ASSERT_EQ(cvsCDPutParagraph(writer), 0u);
  // Unlike the argument error above, this failure is lasting: later record calls are refused, the
  // end reports the failure too, and the paragraph already accepted is not handed out.
  EXPECT_NE(cvsCDPutText(writer, &font, "x", 1, 9999), 0u) << "no string session for that charset";
  EXPECT_EQ(cvsCDPutParagraph(writer), wpkCVSFailed) << "only ending is left";
  EXPECT_EQ(cvsCDPutEnd(writer, &out), wpkCVSFailed);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(CDGetPutTest, TheDescriptorMarkerUsesTheSessionsIcons) {
  std::uint32_t writer = 0;
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutMemory, 2, kCDPutModeRaw, &writer), 0u);
  cvsBPDesc file{};
  file.type = 1;
  file.charset = 0xFFFF;
  ASSERT_EQ(cvsCDPutDesc(writer, &file), 0u);
  cvsBPDesc text{};
  text.type = 10;
  text.charset = CSID_ASCII;
  ASSERT_EQ(cvsCDPutDesc(writer, &text), 0u);
  EXPECT_EQ(cvsCDPutDesc(writer, nullptr), 0u);
  cvsBFDesc out{};
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  ByteVec bytes = Output(out);
  Free(&out);
  // File part: no paragraph, icon 3; text part: a paragraph, icon 2.
  std::string fileData("\r\n\0|BPDesc|\0" "1\0" "0\0" "-1\0" "0\0" "\0\0\0\0", 25);
  // The length 0x29 is 41: 16 fixed bytes plus the 25 of fileData, whose own length is the 0x19
  // near the end. Those 25 are 12 for the marker's signature, 9 for the type, flags and charset
  // fields, and 4 terminators of empty fields. 41 is odd, so a pad byte follows the data. Charset
  // 0xFFFF is written as the text -1.
  ByteVec want = Bytes("A9FF 2900 0100 0000 0D000000 1900 0000");
  want.insert(want.end(), fileData.begin(), fileData.end());
  want.push_back(0);
  ByteVec emptyText = Bytes("85FF 0800 0100000A");
  want.insert(want.end(), emptyText.begin(), emptyText.end());
  ByteVec icon3 = Icon(3), icon2 = Icon(2);
  ASSERT_FALSE(icon3.empty());
  want.insert(want.end(), icon3.begin(), icon3.end());
  if (want.size() % 2) want.push_back(0);
  // Only the front of the output is compared, since the second marker follows it. Taking the
  // smaller size makes a short output fail the comparison instead of reading past its end.
  EXPECT_EQ(ByteVec(bytes.begin(), bytes.begin() + std::min(bytes.size(), want.size())), want);
  // When nothing is found, search returns the end, so `second` equals the size and the check below
  // fails.
  std::size_t second = std::search(bytes.begin() + 1, bytes.end(), icon2.begin(), icon2.end()) - bytes.begin();
  EXPECT_LT(second, bytes.size()) << "the text part's marker carries icon 2";
}

TEST_F(CDGetPutTest, AWrittenBodyReadsBackRecordForRecord) {
  std::uint32_t writer = 0;
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutMemoryThenFile, 2, kCDPutModeRaw, &writer), 0u);
  std::uint8_t pab[kCDPABDefSize];
  ASSERT_EQ(cvsCDPutSetDefaultPABDef(session_, pab), 0u);
  ASSERT_EQ(cvsCDPutPABDef(writer, pab), 0u);
  ASSERT_EQ(cvsCDPutParagraph(writer), 0u);
  ASSERT_EQ(cvsCDPutPABRef(writer, 1), 0u);
  std::uint32_t font = 0x0A000101;
  std::u16string hello = u"Gr\u00fc\u00dfe";
  // The length argument counts bytes, not characters: 10 for these five. The ASCII text below
  // takes one byte for each character, yet both are read back as two-byte characters.
  ASSERT_EQ(cvsCDPutText(writer, &font, hello.data(), static_cast<std::uint16_t>(2 * hello.size()), CSID_UCS2), 0u);
  ASSERT_EQ(cvsCDPutText(writer, &font, "plain", 5, CSID_ASCII), 0u);
  ASSERT_EQ(cvsCDPutPopupText(writer, "see", 3, 31, "more", 4, 31, &font), 0u);
  char display[] = "Report", name[] = "r.pdf";
  // The icon is itself a record, a paragraph of 2 bytes, so it appears as a second key 0x81 when
  // the body is read back.
  ByteVec icon = Bytes("8102");
  ASSERT_EQ(cvsCDPutFileIcon(writer, display, name, icon.data(), 2), 0u);
  // The refused call leaves no trace: the output ends normally and the key list below holds one
  // file icon only.
  EXPECT_EQ(cvsCDPutFileIcon(writer, nullptr, name, icon.data(), 2), wpkCVSNullPointer);
  cvsBFDesc out{};
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  ByteVec body = Output(out);
  Free(&out);

  std::vector<Rec> recs = ReadMemory(body);
  std::vector<std::uint16_t> keys;
  for (const Rec& r : recs) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0xFF82, 0x81, 0x83, 0xFF85, 0xFF85, 0xFFA9, 0xFF85, 0xAA, 0xFFA9, 0x81,
                                              0xFF85, 0xAA, 0xFF85}));
  // Must stop the test on a mismatch, because the checks below use fixed indexes up to 10.
  ASSERT_EQ(recs.size(), keys.size());
  RT_PABDEF def;
  std::memcpy(&def, recs[0].bytes.data(), sizeof def);
  EXPECT_EQ(def.PABID, 1);
  EXPECT_EQ(def.LeftMargin, 1440);
  EXPECT_EQ(def.FirstLineLeftMargin, 1440);
  // Skips the 8 fixed bytes of a text record; the checks of key 0xFFA9 skip 16 instead, the fixed
  // size seen in the descriptor marker above.
  EXPECT_EQ(ByteVec(recs[3].bytes.begin() + 8, recs[3].bytes.end()), U(hello));
  EXPECT_EQ(ByteVec(recs[4].bytes.begin() + 8, recs[4].bytes.end()), U(u"plain"));
  EXPECT_EQ(ByteVec(recs[5].bytes.begin() + 16, recs[5].bytes.end()), U(u"more"));
  EXPECT_EQ(recs[5].bytes[8], 5) << "popup flags";
  // The file name is stored before the display name, the reverse of the call's argument order. The
  // 13 characters are 6 for "r.pdf" and 7 for "Report", each with its NUL.
  EXPECT_EQ(ByteVec(recs[8].bytes.begin() + 16, recs[8].bytes.end()), U(std::u16string(u"r.pdf\0Report\0", 13)));
  EXPECT_EQ(ByteVec(recs[10].bytes.begin() + 8, recs[10].bytes.end()), U(u"File: Report"));
}

TEST_F(CDGetPutTest, AWorkFileWrittenIsReadBackThroughItsDescriptor) {
  std::uint32_t writer = 0;
  ASSERT_EQ(cvsCDPutBegin(session_, kCDPutFile, 2, kCDPutModeRaw, &writer), 0u);
  std::uint32_t font = 0x0A000001;
  std::string big(70000, 'z');  // more than the staging area, and cut into two text records
  ASSERT_EQ(cvsCDPutText(writer, &font, big.data(), 60000, CSID_ASCII), 0u);
  ASSERT_EQ(cvsCDPutText(writer, &font, big.data(), 9, CSID_ASCII), 0u);
  cvsBFDesc out{};
  ASSERT_EQ(cvsCDPutEnd(writer, &out), 0u);
  ASSERT_EQ(out.kind, kBFDescFile);
  void* path = nullptr;
  cnMemHandleLock(&out.data, &path);
  // `in` points at the path inside the locked block, so the block stays locked until the reader
  // has ended. Only then may Free unlink the file and release the handle.
  BFDesc in{kBFDescFile, out.size, path};
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  std::vector<Rec> recs = ReadAll(reader);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
  cnMemHandleUnlock(&out.data);
  Free(&out);
  std::vector<std::size_t> texts;
  for (const Rec& r : recs) {
    EXPECT_EQ(r.key, RTSIG_TEXT);
    // Bytes after the 8 fixed ones, halved, give the number of characters.
    texts.push_back((r.bytes.size() - 8) / 2);
  }
  // 60000 characters are 120000 bytes of UCS-2: two records.
  EXPECT_EQ(texts, (std::vector<std::size_t>{kCDMaxTextPiece / 2, 60000 - kCDMaxTextPiece / 2, 9}));
}

TEST_F(CDGetPutTest, SmallCallsOfTheWriter) {
  std::uint16_t id = 0;
  EXPECT_EQ(cvsCDPutGetFirstAvailablePABID(&id), 0u);
  EXPECT_EQ(id, kCDFirstAvailablePABID);
  EXPECT_EQ(cvsCDPutGetFirstAvailablePABID(nullptr), wpkCVSFailed);
  EXPECT_EQ(cvsCDPutOLEIcon(), wpkCVSNotSupported);
  EXPECT_EQ(cvsCDPutSetDefaultPABDef(session_, nullptr), wpkCVSFailed);
  // The last two of the six words return below as LeftMargin 720 and FirstLineLeftMargin 360,
  // replacing the 1440 that the round-trip test sees without this setting.
  std::uint16_t margins[6] = {0, 0, 75, 75, 720, 360};
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPghDefMargins, sizeof margins, margins), 0u);
  RT_PABDEF def;
  // The 0xEE fill makes the zeros expected in RightMargin and Tabs meaningful: they can only come
  // from the call.
  std::memset(&def, 0xEE, sizeof def);
  ASSERT_EQ(cvsCDPutSetDefaultPABDef(session_, &def), 0u);
  EXPECT_EQ(def.Header.Signature, 0xFF82);
  EXPECT_EQ(def.Header.Length, 72);
  EXPECT_EQ(def.PABID, 1);
  EXPECT_EQ(def.LeftMargin, 720);
  EXPECT_EQ(def.FirstLineLeftMargin, 360);
  EXPECT_EQ(def.RightMargin, 0);
  EXPECT_EQ(def.Tabs, 0);
}

}  // namespace

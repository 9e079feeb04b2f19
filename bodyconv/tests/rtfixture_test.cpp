// The fixture language for rich-text bodies: every construct compiled and
// read back through the session's rich-text reader with its signature and
// fields; both kinds of body-part marker recognised by the reader's marker
// calls; the writer's constructs; damaged records; lines that cannot be
// compiled.
#include "rtfixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cdget.h"
#include "cdmarker.h"
#include "cmem.h"
#include "cvs_session_fixture.h"
#include "ods.h"

namespace {

using ByteVec = std::vector<std::uint8_t>;

// One record as the reader returned it, copied out of the reader's memory so that it can be
// examined after the reader is closed. The tests take the fixed part out with As and the trailing
// text with TextFrom.
struct Rec {
  std::uint16_t key;
  ByteVec bytes;  // host form, texts in UCS-2
  // T must be trivially copyable, since the fields are filled by a byte copy. The copy also avoids
  // reading a struct through a vector pointer that may not be aligned for it.
  template <typename T>
  T As() const {
    T t{};
    // The smaller of the two sizes is copied, so a record shorter than T leaves the remaining
    // fields at the zero set by T t{}.
    std::memcpy(&t, bytes.data(), std::min(sizeof t, bytes.size()));
    return t;
  }
  // The UCS-2 text from `offset` to the end of the record.
  std::u16string TextFrom(std::size_t offset) const {
    // The offset must not exceed the record size, because the subtraction is unsigned. The byte
    // count is halved into UCS-2 units, so 30 bytes with offset 8 give 11 characters; NULs inside
    // the text are kept.
    std::u16string s((bytes.size() - offset) / 2, u'\0');
    std::memcpy(s.data(), bytes.data() + offset, s.size() * 2);
    return s;
  }
};

// Adds compile and read helpers to the session fixture; session_ comes from the base class. The
// helpers that return a value use EXPECT checks, because the fatal ASSERT macros work only in
// functions returning void.
class RTFixtureTest : public CvsSessionTest {
 protected:
  RTFixtureBody Compile(const std::string& source) {
    RTFixtureBody body;
    std::string error;
    // A failed compilation marks the test as failed with the compiler's message but does not stop
    // it, so callers still get a body and must check the record count before indexing.
    EXPECT_TRUE(RTFixtureCompile(session_, source, &body, &error)) << error;
    return body;
  }
  // Every record of the body; the last reader result in *last.
  std::vector<Rec> Read(RTFixtureBody& body, wpkCVSResult* last = nullptr) {
    BFDesc in = body.Desc();
    std::uint32_t reader = 0;
    EXPECT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
    std::vector<Rec> out;
    for (;;) {
      void* rec = nullptr;
      std::uint16_t key = 0, end = 0;
      std::uint32_t length = 0;
      // The reader hands back a pointer and a length for each record. The loop stops on a non-zero
      // result or on the end flag, and the call that stops it adds no record.
      wpkCVSResult r = cvsCDGetNextRecord(reader, &rec, &key, &length, &end);
      // Stored on every call, so the caller ends up with the result that stopped the loop: 0 for a
      // normal end, non-zero for a refused record.
      if (last) *last = r;
      if (r != 0 || end) break;
      out.push_back({key, ByteVec(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length)});
    }
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
    return out;
  }
  std::vector<Rec> CompileAndRead(const std::string& source) {
    // The body needs a name here because Read takes it by non-const reference, which a temporary
    // cannot bind to.
    RTFixtureBody body = Compile(source);
    return Read(body);
  }
  // The text of a handle in the application charset (US-ASCII here).
  static std::string HandleText(std::uint32_t handle) {
    // A zero handle means the descriptor field is absent, and it is given as an empty string
    // instead of being locked.
    if (!handle) return {};
    void* p = nullptr;
    cnMemHandleLock(&handle, &p);
    // The text is copied up to its first NUL while the handle is locked, so the result stays valid
    // after the unlock. The handle itself is not freed here; the tests do that through
    // cvsBodyPartDescFree.
    std::string s(static_cast<const char*>(p));
    cnMemHandleUnlock(&handle);
    return s;
  }
};

// One record per construct: its key, host length and fields.
TEST_F(RTFixtureTest, EachConstructReadsBackWithItsSignatureAndFields) {
  // One row of the table: a single source line that must compile to exactly one record. A null
  // check means that the key, and the length if given, are all that is compared.
  struct Case {
    const char* source;
    std::uint16_t key;
    std::uint32_t length;  // host length, 0 when not checked
    std::function<void(const Rec&)> check;
  };
  const std::vector<Case> cases = {
      {"par", RTSIG_PARAGRAPH, 2, nullptr},
      {"ref 2", RTSIG_PABREF, 4, [](const Rec& r) { EXPECT_EQ(r.As<RT_PABREF>().PABID, 2); }},
      {"pardef id=2 just=4 spacing=1 before=2 after=3 left=1440 right=100 first=720 tabs=720,1440 hide",
       RTSIG_PABDEF, 72,
       [](const Rec& r) {
         auto d = r.As<RT_PABDEF>();
         EXPECT_EQ(d.PABID, 2);
         EXPECT_EQ(d.Justification, 4);
         EXPECT_EQ(d.LineSpacing, 1);
         EXPECT_EQ(d.SpacingBefore, 2);
         EXPECT_EQ(d.SpacingAfter, 3);
         EXPECT_EQ(d.LeftMargin, 1440);
         EXPECT_EQ(d.RightMargin, 100);
         EXPECT_EQ(d.FirstLineLeftMargin, 720);
         // A fatal failure here leaves only this lambda, so the Tab entries are not read without
         // two tabs, while the loop over the cases carries on.
         ASSERT_EQ(d.Tabs, 2);
         EXPECT_EQ(d.Tab[0], 720);
         EXPECT_EQ(d.Tab[1], 1440);
         EXPECT_EQ(d.Flags, RT_PAB_HIDDEN);
       }},
      {"pardef id=5 hidealso", RTSIG_PABDEF, 72,
       [](const Rec& r) { EXPECT_EQ(r.As<RT_PABDEF>().Flags, RT_PAB_HIDDEN_ALSO); }},
      {"text \"Hello world\" font=0x0A020104", RTSIG_TEXT, 8 + 22,
       [](const Rec& r) {
         EXPECT_EQ(r.As<RT_TEXT>().FontID, 0x0A020104u);
         EXPECT_EQ(r.TextFrom(sizeof(RT_TEXT)), u"Hello world");
       }},
      {"text \"\"", RTSIG_TEXT, 8, [](const Rec& r) { EXPECT_EQ(r.As<RT_TEXT>().FontID, 0u); }},
      {"text \"ab\" repeat=3", RTSIG_TEXT, 8 + 12,
       [](const Rec& r) { EXPECT_EQ(r.TextFrom(sizeof(RT_TEXT)), u"ababab"); }},
      {"text \"\\u00e9t\\u00e9 \\\"q\\\"\\t\\x41\"", RTSIG_TEXT, 0,
       [](const Rec& r) { EXPECT_EQ(r.TextFrom(sizeof(RT_TEXT)), u"\u00e9t\u00e9 \"q\"\tA"); }},
      {"style \"||FileItem\" pardef=3 flags=7", RTSIG_STYLE_NAME, 0,
       [](const Rec& r) {
         auto s = r.As<RT_STYLE_NAME>();
         EXPECT_EQ(s.PABID, 3);
         EXPECT_EQ(s.Flags, 7u);
         // Read up to the first NUL rather than to the end of the record, so that whatever follows
         // the name in the record does not enter the comparison.
         EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.bytes.data() + offsetof(RT_STYLE_NAME, Name))),
                   u"||FileItem");
       }},
      {"popup \"shown\" \"second\"", RTSIG_HOTSPOT_BEGIN, 0,
       [](const Rec& r) {
         auto h = r.As<RT_HOTSPOT_BEGIN>();
         EXPECT_EQ(h.Type, RT_HOTSPOT_POPUP);
         EXPECT_EQ(h.Flags, kPopupMarkerFlags);
         // The explicit length is needed because the literal contains NULs, at which the plain
         // constructor would stop. It counts 5 + 1 for the first string and 6 + 1 for the second,
         // 13 units.
         EXPECT_EQ(r.TextFrom(sizeof h), std::u16string(u"shown\0second\0", 13));
       }},
      {"hotspot type=2 flags=3 data=\"x\", \"yz\"", RTSIG_HOTSPOT_BEGIN, 16 + 10,
       [](const Rec& r) {
         auto h = r.As<RT_HOTSPOT_BEGIN>();
         EXPECT_EQ(h.Type, 2);
         EXPECT_EQ(h.Flags, 3u);
         // DataLength is in bytes and includes the NUL after each string: "x" takes 2 units and
         // "yz" takes 3, so 5 units make 10 bytes.
         EXPECT_EQ(h.DataLength, 10);
         EXPECT_EQ(r.TextFrom(sizeof h), std::u16string(u"x\0yz\0", 5));
       }},
      {"hotspot type=3", RTSIG_HOTSPOT_BEGIN, 16, [](const Rec& r) { EXPECT_EQ(r.As<RT_HOTSPOT_BEGIN>().Type, 3); }},
      {"end", RTSIG_HOTSPOT_END, 2, nullptr},
      {"table left=1440 hspace=142 vspace=71 althspace=1 altvspace=2 flags=1", RTSIG_TABLE_BEGIN, 14,
       [](const Rec& r) {
         auto t = r.As<RT_TABLE_BEGIN>();
         EXPECT_EQ(t.LeftMargin, 1440);
         EXPECT_EQ(t.HorizSpace, 142);
         EXPECT_EQ(t.VertSpace, 71);
         EXPECT_EQ(t.AltHorizSpace, 1);
         EXPECT_EQ(t.AltVertSpace, 2);
         EXPECT_EQ(t.Flags, RT_TABLE_PROPORTIONAL);
       }},
      {"cell row=1 col=2 left=1440 right=4320 width=14400 borders=0xFF", RTSIG_TABLE_CELL, 20,
       [](const Rec& r) {
         auto c = r.As<RT_TABLE_CELL>();
         EXPECT_EQ(c.Row, 1);
         EXPECT_EQ(c.Column, 2);
         EXPECT_EQ(c.LeftEdge, 1440);
         EXPECT_EQ(c.RightEdge, 4320);
         EXPECT_EQ(c.Width, 14400);
         EXPECT_EQ(c.Borders, 0xFF);
       }},
      {"cell row=0 col=0 prop=28800", RTSIG_TABLE_CELL, 20,
       [](const Rec& r) { EXPECT_EQ(r.As<RT_TABLE_CELL>().Width, 28800); }},
      {"tableend", RTSIG_TABLE_END, 6, nullptr},
      {"field font=0x0A000001 flags=1 choices \"a\" sel, \"bc|x\", \"d\" sel", RTSIG_FIELD, 0,
       [](const Rec& r) {
         auto f = r.As<RT_FIELD>();
         EXPECT_EQ(f.FontID, 0x0A000001u);
         EXPECT_EQ(f.Choices, 3);
         EXPECT_EQ(f.Flags, 1);
         // Marks, the count and lengths, the texts: 12 + 6 + 2 + 6 + 12 bytes.
         ASSERT_EQ(r.bytes.size(), 38u);
         std::u16string rest = r.TextFrom(sizeof f);
         // One mark per choice, in order: "a" and "d" carry sel and get 1, "bc|x" does not and
         // gets 0.
         EXPECT_EQ(rest.substr(0, 3), u"101");
         // The count of choices comes first, then the length of each in characters. The bar in
         // "bc|x" is ordinary text, so that choice counts 4.
         EXPECT_EQ(rest.substr(3, 4), std::u16string({3, 1, 4, 1}));
         // The texts follow one another with no separator, so only the lengths before them tell
         // where a choice ends. They start at unit 7, after 3 marks, 1 count and 3 lengths.
         EXPECT_EQ(rest.substr(7), u"abc|xd");
       }},
      {"fff91 \"note\"", RTSIG_SPECIAL_TEXT, 6 + 10,
       [](const Rec& r) { EXPECT_EQ(r.TextFrom(sizeof(RT_SPECIAL_TEXT)), std::u16string(u"note\0", 5)); }},
      {"record 0xB7", 0xB7, 2, nullptr},
      {"record 0xB9 0102", 0xB9, 4, [](const Rec& r) { EXPECT_EQ(r.bytes[2], 1); }},
      {"record 0xFFA7 01 02 0000 0000 0000 0000 0000 0000 0000", 0xFFA7, 20, [](const Rec& r) { EXPECT_EQ(r.bytes[5], 2); }},
      {"record 0x94 long 00000000 49492A00", RTSIG_TIFF_IMAGE, 16, nullptr},
      {"tiff 49492A00 0800", RTSIG_TIFF_IMAGE, 12 + 6,
       [](const Rec& r) { EXPECT_EQ(r.bytes[12], 0x49); }},
      {"bitmap width=8 height=2 bpp=4 samples=1 colors=2 patterns=1", RTSIG_BITMAP_HEADER, 40,
       [](const Rec& r) {
         auto b = r.As<RT_BITMAP_HEADER>();
         EXPECT_EQ(b.Width, 8);
         EXPECT_EQ(b.Height, 2);
         EXPECT_EQ(b.BitsPerPixel, 4);
         EXPECT_EQ(b.SamplesPerPixel, 1);
         EXPECT_EQ(b.ColorEntries, 2);
         EXPECT_EQ(b.PatternEntries, 1);
       }},
      {"colortable 000000 FFFFFF", RTSIG_COLOR_TABLE, 8 + 6, nullptr},
      {"segment lines=2 0102", RTSIG_BITMAP_SEGMENT, 20 + 2,
       [](const Rec& r) {
         auto s = r.As<RT_BITMAP_SEGMENT>();
         EXPECT_EQ(s.Lines, 2);
         // The source line gives no data size; it comes from the two hex bytes 01 02.
         EXPECT_EQ(s.DataSize, 2);
       }},
      {"graphic 0102 03", RTSIG_GRAPHIC, 20 + 3, [](const Rec& r) { EXPECT_EQ(r.bytes[22], 3); }},
  };
  for (const Case& c : cases) {
    // Adds the source line to any failure message in this round, which is the only way to tell the
    // rows apart.
    SCOPED_TRACE(c.source);
    std::vector<Rec> recs = CompileAndRead(c.source);
    // Guards the recs[0] accesses below. Being fatal in the test body itself, a failure here ends
    // the whole test and the remaining rows are not run.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].key, c.key);
    if (c.length) {
      EXPECT_EQ(recs[0].bytes.size(), c.length);
    }
    if (c.check) c.check(recs[0]);
  }
}

TEST_F(RTFixtureTest, RecordsFollowInOrderAndCommentsAndBlankLinesAreSkipped) {
  // Only a comment, an empty line and a line of blanks: the compilation must succeed and yield no
  // bytes at all.
  RTFixtureBody empty = Compile("# nothing\n\n   \n");
  EXPECT_TRUE(empty.bytes.empty());
  BFDesc none = empty.Desc();
  EXPECT_EQ(none.size, 0u);
  EXPECT_NE(none.data, nullptr) << "an empty body still has a data pointer";
  // Mixes in a CRLF line end, an indented line and a text of three letters. The end record after
  // that text is found only if the reader steps over the text to the right place.
  std::vector<Rec> recs = CompileAndRead("pardef id=4\n\n# a paragraph\npar\r\n  ref 4\ntext \"odd\"\nend\n");
  ASSERT_EQ(recs.size(), 5u);
  const std::uint16_t keys[] = {RTSIG_PABDEF, RTSIG_PARAGRAPH, RTSIG_PABREF, RTSIG_TEXT, RTSIG_HOTSPOT_END};
  for (std::size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].key, keys[i]);
}

TEST_F(RTFixtureTest, FileDescriptorNamesTheBodyWrittenToAFile) {
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place with the name it creates.
  char dir[] = "/tmp/rtfixture_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RTFixtureBody body = Compile("par\ntext \"in a file\"\n");
  // Unlike Desc, which describes the bytes in memory, FileDesc writes the body to the given path
  // and describes that file.
  BFDesc in = body.FileDesc(std::string(dir) + "/body.rt");
  ASSERT_NE(in.data, nullptr);
  EXPECT_EQ(in.kind, kBFDescFile);
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  void* rec = nullptr;
  std::uint16_t key = 0, end = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(key, RTSIG_PARAGRAPH);
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  ASSERT_EQ(key, RTSIG_TEXT);
  // The text starts after the 8-byte fixed part, which is 4 char16_t units. Its length is the rest
  // of the record halved: nine characters make 18 bytes, so the record is 26 bytes long.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(rec) + 4, (length - 8) / 2), u"in a file");
  // Running out of records is not an error: the call returns 0 and reports the end through the
  // flag.
  EXPECT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
  // The directory "missing" does not exist, so the file cannot be written, and a null data pointer
  // is how FileDesc reports that.
  EXPECT_EQ(body.FileDesc(std::string(dir) + "/missing/body.rt").data, nullptr);
  std::filesystem::remove_all(dir);
}

// The popup marker: an 0xFFA9 record of type 1 whose data is the visible
// text, NUL, "|BPDesc|", NUL and the fields, from which the reader builds
// the descriptor.
TEST_F(RTFixtureTest, PopupDescriptorMarkerGivesItsDescriptor) {
  std::vector<Rec> recs = CompileAndRead(
      "popup \"Report\" desc type=1 charset=4 title=\"T\" display=\"Report\" name=\"a.txt\" descr=\"D\"\n"
      "text \"\"\nend\n");
  // The empty text still makes a record, so the three source lines give popup, text and end.
  ASSERT_EQ(recs.size(), 3u);
  ASSERT_EQ(recs[0].key, RTSIG_HOTSPOT_BEGIN);
  auto h = recs[0].As<RT_HOTSPOT_BEGIN>();
  EXPECT_EQ(h.Type, RT_HOTSPOT_POPUP);
  std::u16string data = recs[0].TextFrom(sizeof h);
  // 41 units: 7 for the visible text, 9 for the marker, 8 for four one-digit fields and 17 for the
  // four strings, each with its NUL. Type and charset are the first and third digits; the other
  // two are not set by the source and read 0. The literal is split after each NUL that a digit
  // follows, as "\01" would be taken as one octal escape.
  EXPECT_EQ(data, std::u16string(u"Report\0|BPDesc|\0" u"1\0" u"0\0" u"4\0" u"0\0" u"T\0Report\0a.txt\0D\0", 41));

  // The second string carries the marker; what follows it is the fields.
  RTFixtureBody body = Compile("popup \"Report\" desc type=1 display=\"Report\" name=\"a.txt\"");
  BFDesc in = body.Desc();
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  void* rec = nullptr;
  std::uint16_t key = 0, end = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  // Skips the fixed part and then 7 units, "Report" and its NUL. The pointer counts in char16_t,
  // hence the division of sizeof by 2.
  const char16_t* second = static_cast<const char16_t*>(rec) + sizeof(RT_HOTSPOT_BEGIN) / 2 + 7;
  // The same 7 units skipped above, now as 14 bytes, because the marker calls take their lengths
  // in bytes.
  std::uint32_t secondBytes = length - sizeof(RT_HOTSPOT_BEGIN) - 14;
  std::uint16_t isMarker = 0;
  EXPECT_EQ(cvsCDGetIsBodyPartMarkerSignature(reader, second, static_cast<std::uint16_t>(secondBytes), kMarkerBPDesc,
                                              &isMarker),
            0u);
  EXPECT_EQ(isMarker, 1);
  cvsBPDesc desc{};
  std::uint16_t valid = 0;
  // Passes only the fields: "|BPDesc|" and its NUL are 9 units, so the pointer moves by 9 and the
  // byte length drops by 18.
  EXPECT_EQ(cvsCDGetDesc(reader, second + 9, secondBytes - 18, kMarkerBPDesc, &desc, &valid), 0u);
  ASSERT_EQ(valid, 1);
  EXPECT_EQ(desc.type, 1u);
  // The source line names no charset, yet the descriptor comes back with US-ASCII.
  EXPECT_EQ(desc.charset, CSID_ASCII);
  EXPECT_EQ(HandleText(desc.fileName), "a.txt");
  EXPECT_EQ(HandleText(desc.displayName), "Report");
  // A field left out of the source gives a zero handle, not a handle to an empty string.
  EXPECT_EQ(desc.title, 0u);
  // Comes after the HandleText calls, which need the descriptor's handles to be still valid.
  cvsBodyPartDescFree(&desc);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
}

// The style-name marker: an 0xA6 style named "||FileItem", a hidden
// paragraph referring to it, the visible text, and the descriptor in the
// next text record.
TEST_F(RTFixtureTest, StyleNameMarkerIsRecognisedAndGivesItsDescriptor) {
  // The style refers to paragraph definition 3 before that definition appears, and ref 3 then puts
  // the two texts under it. The steps below consume the records in exactly this order.
  RTFixtureBody body = Compile(R"(style "||FileItem" pardef=3
pardef id=3 hide
par
ref 3
text "Attached File:"
text "  a.txt"
)");
  BFDesc in = body.Desc();
  std::uint32_t reader = 0;
  ASSERT_EQ(cvsCDGetBegin(session_, &in, kCDGetRecords, &reader), 0u);
  void* rec = nullptr;
  std::uint16_t key = 0, end = 0, isMarker = 0;
  std::uint32_t length = 0, markerId = 0;
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  ASSERT_EQ(key, RTSIG_STYLE_NAME);
  // This call takes the whole style record, whereas the signature call further down takes only the
  // text behind the fixed part.
  EXPECT_EQ(cvsCDGetIsBodyPartMarkerStyleName(reader, rec, &isMarker, &markerId), 0u);
  EXPECT_EQ(isMarker, 1);
  EXPECT_EQ(markerId, kMarkerFileItem);
  RT_STYLE_NAME style;
  std::memcpy(&style, rec, sizeof style);
  EXPECT_EQ(style.PABID, 3);
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  RT_PABDEF def;
  std::memcpy(&def, rec, sizeof def);
  EXPECT_EQ(def.PABID, 3);
  EXPECT_TRUE(def.Flags & RT_PAB_HIDDEN);
  // Steps over the paragraph and its reference and leaves rec and length on the first text record,
  // which the signature check below uses.
  for (std::uint16_t want : {RTSIG_PARAGRAPH, RTSIG_PABREF, RTSIG_TEXT}) {
    ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
    EXPECT_EQ(key, want);
  }
  // Cleared because the style-name check already set it to 1; otherwise a call that left it
  // untouched would still pass.
  isMarker = 0;
  EXPECT_EQ(cvsCDGetIsBodyPartMarkerSignature(reader, static_cast<std::uint8_t*>(rec) + sizeof(RT_TEXT),
                                              static_cast<std::uint16_t>(length - sizeof(RT_TEXT)), kMarkerFileItem,
                                              &isMarker),
            0u);
  EXPECT_EQ(isMarker, 1);
  ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
  ASSERT_EQ(key, RTSIG_TEXT);
  cvsBPDesc desc{};
  std::uint16_t valid = 0;
  // The text is "  a.txt" with two leading blanks, and the descriptor's file name comes back
  // without them.
  EXPECT_EQ(cvsCDGetDesc(reader, static_cast<std::uint8_t*>(rec) + sizeof(RT_TEXT), length - sizeof(RT_TEXT),
                         kMarkerFileItem, &desc, &valid),
            0u);
  ASSERT_EQ(valid, 1);
  EXPECT_EQ(desc.type, 1u);
  EXPECT_EQ(HandleText(desc.fileName), "a.txt");
  cvsBodyPartDescFree(&desc);
  EXPECT_EQ(cvsCDGetEnd(reader), 0u);
}

// The constructs the writer makes whole: descriptor marker, file icon and
// popup text.
TEST_F(RTFixtureTest, WriterConstructsReadBack) {
  {
    SCOPED_TRACE("descmarker");
    std::vector<Rec> recs = CompileAndRead("descmarker type=1 display=\"Report\" name=\"a.txt\"");
    ASSERT_GE(recs.size(), 4u);
    // Not a text part: no paragraph before the popup.
    ASSERT_EQ(recs[0].key, RTSIG_HOTSPOT_BEGIN);
    EXPECT_EQ(recs[0].As<RT_HOTSPOT_BEGIN>().Type, RT_HOTSPOT_POPUP);
    EXPECT_NE(recs[0].TextFrom(sizeof(RT_HOTSPOT_BEGIN)).find(u"|BPDesc|"), std::u16string::npos);
    EXPECT_EQ(recs[1].key, RTSIG_TEXT);
    // The closing records are counted from the back, since the test does not fix how many records
    // the visible part takes.
    EXPECT_EQ(recs[recs.size() - 2].key, RTSIG_HOTSPOT_END);
    EXPECT_EQ(recs.back().key, RTSIG_TEXT);
  }
  {
    SCOPED_TRACE("descmarker of a text part");
    // The counterpart of the case above: with type 10 a paragraph record comes before the popup.
    std::vector<Rec> recs = CompileAndRead("descmarker type=10 title=\"Body\"");
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0].key, RTSIG_PARAGRAPH);
    EXPECT_EQ(recs[1].key, RTSIG_HOTSPOT_BEGIN);
  }
  {
    SCOPED_TRACE("filehotspot");
    std::vector<Rec> recs = CompileAndRead("filehotspot \"a.txt\" \"Report\"");
    ASSERT_GE(recs.size(), 2u);
    ASSERT_EQ(recs[0].key, RTSIG_HOTSPOT_BEGIN);
    auto h = recs[0].As<RT_HOTSPOT_BEGIN>();
    EXPECT_EQ(h.Type, RT_HOTSPOT_FILE);
    EXPECT_EQ(recs[0].TextFrom(sizeof h), std::u16string(u"a.txt\0Report\0", 13));
    // The icon's records, the label, the end and an empty text record.
    ASSERT_GE(recs.size(), 5u);
    // Third from the end: the label is followed by the hotspot end and the empty text record. The
    // icon before it may take a varying number of records.
    const Rec& label = recs[recs.size() - 3];
    ASSERT_EQ(label.key, RTSIG_TEXT);
    std::u16string shown = label.TextFrom(sizeof(RT_TEXT));
    // Guards the substr below: with fewer than 6 characters the unsigned subtraction would wrap
    // and substr would throw. Only the tail is compared, so the label may have something in front
    // of "Report".
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown.substr(shown.size() - 6), u"Report");
    EXPECT_EQ(recs[recs.size() - 2].key, RTSIG_HOTSPOT_END);
    EXPECT_EQ(recs.back().key, RTSIG_TEXT);
    // A record of exactly the fixed part's size carries no text.
    EXPECT_EQ(recs.back().bytes.size(), sizeof(RT_TEXT));
  }
  {
    SCOPED_TRACE("popuptext");
    std::vector<Rec> recs = CompileAndRead("popuptext \"shown\" \"hidden\" font=0x0A000001");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].key, RTSIG_HOTSPOT_BEGIN);
    EXPECT_EQ(recs[0].As<RT_HOTSPOT_BEGIN>().Type, RT_HOTSPOT_POPUP);
    ASSERT_EQ(recs[1].key, RTSIG_TEXT);
    EXPECT_EQ(recs[1].As<RT_TEXT>().FontID, 0x0A000001u);
    EXPECT_EQ(recs[1].TextFrom(sizeof(RT_TEXT)), u"shown");
    EXPECT_EQ(recs[2].key, RTSIG_HOTSPOT_END);
  }
}

// Raw bytes make damaged records, which the reader refuses.
TEST_F(RTFixtureTest, RawBytesMakeDamagedRecords) {
  // The numbers are written low byte first. In the second row the length 0A00 announces 10 bytes,
  // but only 8 are there, header included.
  const char* damaged[] = {
      "raw 85FF 0600 0100",               // a text record shorter than its fixed part
      "raw 85FF 0A00 01000000",           // a length past the end
      "raw A9FF 1000 0100 0000 0000 FF00 0000",  // hotspot data past the record
      "raw 91FF 0800 0000 4142",          // a special text without its NUL
  };
  for (const char* source : damaged) {
    SCOPED_TRACE(source);
    // The sound paragraph in front shows that reading starts normally and that the refusal
    // concerns the second record.
    RTFixtureBody body = Compile(std::string("par\n") + source);
    wpkCVSResult last = 0;
    std::vector<Rec> recs = Read(body, &last);
    EXPECT_EQ(recs.size(), 1u);
    // One record alone would also fit a body that simply ended after the paragraph; the non-zero
    // result tells a refusal from a normal end.
    EXPECT_NE(last, 0u);
  }
}

TEST_F(RTFixtureTest, LinesThatCannotBeCompiledNameTheirLine) {
  // Besides unknown words and malformed strings, the rows cover limits: a style name of 37
  // characters, three hex digits that leave half a byte, 21 tab stops, and a repeat that would
  // make 12 billion characters.
  const char* bad[] = {
      "frobnicate",
      "text \"unclosed",
      "text \"bad \\q escape\"",
      "ref x",
      "pardef just=1",
      "style \"0123456789012345678901234567890123456\" pardef=1",
      "raw 123",
      "cell row=300 col=0",
      "record 0x1FF",
      "field choices sel",
      "text \"abc\" repeat=4000000000",
      "pardef id=1 tabs=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    RTFixtureBody body;
    std::string error;
    // The bad line stands between two good ones, so its number must be counted and cannot be just
    // the first or the last.
    EXPECT_FALSE(RTFixtureCompile(session_, std::string("par\n") + line + "\npar", &body, &error));
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test; the wording after the line number is left open.
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
}

}  // namespace

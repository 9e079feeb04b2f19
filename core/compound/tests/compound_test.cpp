// Compound text: styles and text paragraphs, text records split at a
// character boundary, closing into a memory block, a file and an item,
// assimilating rich-text items with fresh paragraph definition ids, and the
// dump of the result.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compound_fixture.h"
#include "osenv.h"
#include "osmem.h"
#include "rtstream.h"
#include "zdb.h"

namespace {

// Drives compound texts from creation to close and compares the resulting records with exact lists
// of keys, paragraph definition ids and texts. Stand-alone cases use CompoundTest, while those
// that read rich-text items from a note use CompoundNoteTest with its open database. A style must
// be defined before text refers to its id, and closing ends the handle, so checks on the content
// come after the close. Refused calls are followed by further work on the same handle, which shows
// that they left no records and used up no ids.
TEST_F(CompoundTest, EachDelimiterEndsAParagraphInTheDefinedStyle) {
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  // The default left margin is checked because AddBodyItem and the expected dumps rely on it, the
  // second style there differing by its 2880.
  EXPECT_EQ(style.LeftMargin, 1440);
  style.Justification = 3;
  DWORD id = 0;
  ASSERT_EQ(CompoundTextDefineStyle(ct, "", &style, &id), NOERROR);
  EXPECT_EQ(id, 1u);
  const char text[] = "First line\r\n\r\nThird line\r\n";
  // The size leaves out the literal's terminating zero, which would otherwise become part of the
  // text.
  ASSERT_EQ(CompoundTextAddText(ct, id, 0x0A000101, text, sizeof text - 1, "\r\n", 2, nullptr), NOERROR);
  std::vector<Rec> recs = CloseToRecords(ct);
  // One definition (0xFF82) is followed by three groups of paragraph (0x81), reference (0x83) and
  // text (0xFF85). The blank line keeps a group of its own, and the delimiter at the very end
  // opens no fourth.
  ASSERT_EQ(Keys(recs), (std::vector<WORD>{0xFF82, 0x81, 0x83, 0xFF85, 0x81, 0x83, 0xFF85, 0x81, 0x83, 0xFF85}));
  EXPECT_EQ(recs[0].As<RT_PABDEF>().PABID, 1);
  EXPECT_EQ(recs[0].As<RT_PABDEF>().Justification, 3);
  EXPECT_EQ(recs[2].As<RT_PABREF>().PABID, 1);
  // With one definition in front and three records to a group, the texts are at 3, 6 and 9. Index
  // 6 is the blank line, whose text record exists but is empty.
  EXPECT_EQ(recs[3].As<RT_TEXT>().FontID, 0x0A000101u);
  EXPECT_EQ(recs[3].Tail(sizeof(RT_TEXT)), "First line");
  EXPECT_EQ(recs[6].Tail(sizeof(RT_TEXT)), "");
  EXPECT_EQ(recs[9].Tail(sizeof(RT_TEXT)), "Third line");
}

TEST_F(CompoundTest, StylesArgumentsAndHandlesAreChecked) {
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD id;
  ASSERT_EQ(CompoundTextDefineStyle(ct, "Quote", &style, &id), NOERROR);
  // Quote is the one style so far, so the next id has no definition behind it. The record list
  // below shows that the refused text left nothing.
  EXPECT_EQ(CompoundTextAddText(ct, id + 1, 0, "x", 1, nullptr, 0, nullptr), ERR_ZDB_BAD_ARG);
  style.Tabs = RT_MAX_TABS + 1;
  // One tab more than the maximum refuses the whole style. No id is spent on it: the default style
  // defined next gets 2.
  EXPECT_EQ(CompoundTextDefineStyle(ct, "", &style, &id), ERR_ZDB_BAD_ARG);
  // Style 0 is the default style, defined on first use.
  ASSERT_EQ(CompoundTextAddText(ct, 0, 0, "plain", 5, nullptr, 0, nullptr), NOERROR);
  std::vector<Rec> recs = CloseToRecords(ct);
  // The named style gives a definition and a name record (0xA6), the default style a definition
  // alone. That definition appears just before the first paragraph that uses it.
  ASSERT_EQ(Keys(recs), (std::vector<WORD>{0xFF82, 0xA6, 0xFF82, 0x81, 0x83, 0xFF85}));
  EXPECT_STREQ(recs[1].As<RT_STYLE_NAME>().Name, "Quote");
  EXPECT_EQ(recs[1].As<RT_STYLE_NAME>().PABID, 1);
  EXPECT_EQ(recs[4].As<RT_PABREF>().PABID, 2);
  // A closed handle is gone.
  EXPECT_EQ(CompoundTextAddText(ct, 0, 0, "x", 1, nullptr, 0, nullptr), ERR_ZDB_BAD_HANDLE);
  // The close already ended the handle, so discarding it is an error too. A fresh compound text is
  // needed to see a discard succeed.
  EXPECT_EQ(CompoundTextDiscard(ct), ERR_ZDB_BAD_HANDLE);
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  EXPECT_EQ(CompoundTextDiscard(ct), NOERROR);
}

TEST_F(CompoundTest, LongTextIsSplitIntoRecordsWithoutCuttingACharacter) {
  // A three-byte character (0x10 lead) straddles the record limit.
  std::string text(COMPOUND_TEXT_RECORD_MAX - 1, 'a');
  // The filler leaves one byte free in the first record, so the lead byte would fit but its two
  // followers would not.
  text += "\x10\x88\x9F";
  text += std::string(100, 'b');
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  ASSERT_EQ(CompoundTextAddText(ct, 0, 0, text.data(), static_cast<DWORD>(text.size()), "\r\n", 0, nullptr),
            NOERROR);
  std::vector<Rec> recs = CloseToRecords(ct);
  // The split adds a second text record directly after the first, with no new paragraph or
  // reference: both belong to the same paragraph.
  ASSERT_EQ(Keys(recs), (std::vector<WORD>{0xFF82, 0x81, 0x83, 0xFF85, 0xFF85}));
  std::string first = recs[3].Tail(sizeof(RT_TEXT)), second = recs[4].Tail(sizeof(RT_TEXT));
  // The first record stops one byte below the limit, and the character moves whole to the start of
  // the second.
  EXPECT_EQ(first.size(), COMPOUND_TEXT_RECORD_MAX - 1);
  EXPECT_EQ(second.substr(0, 3), "\x10\x88\x9F");
  // Joining the two pieces shows that no byte was lost or doubled at the split.
  EXPECT_EQ(first + second, text);
}

TEST_F(CompoundTest, ALargeStandAloneTextClosesIntoAPrivateFile) {
  // The text alone is as large as the memory limit, so the records around it push the whole stream
  // past it.
  std::string text(COMPOUND_MEMORY_MAX, 'x');
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  ASSERT_EQ(CompoundTextAddText(ct, 0, 0, text.data(), static_cast<DWORD>(text.size()), nullptr, 0, nullptr),
            NOERROR);
  // The handle starts as a non-null value, so the null found afterwards must have been written by
  // the close. A null handle tells the caller to look for the result in the file.
  HANDLE h = 1;
  DWORD size = 0;
  char file[256] = "";
  ASSERT_EQ(CompoundTextClose(ct, &h, &size, file, sizeof file), NOERROR);
  EXPECT_EQ(h, NULLHANDLE);
  // A search from the end limited to position 0 is a prefix test: the path must lie in the test's
  // own data directory.
  ASSERT_EQ(std::string(file).rfind(dir_ + "/", 0), 0u) << file;
  struct stat st;
  ASSERT_EQ(stat(file, &st), 0);
  // Reading and writing are for the owner alone, as the file holds the content of a message.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<DWORD>(st.st_size), size);
  std::ifstream in(file, std::ios::binary);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file has the same form as a memory block, type word first, so Records reads both.
  std::vector<Rec> recs = Records(bytes.data(), static_cast<DWORD>(bytes.size()));
  std::string back;
  // The text may be spread over several records, so the pieces are joined before they are
  // compared.
  for (const Rec& r : recs)
    if (r.key == RTSIG_TEXT) back += r.Tail(sizeof(RT_TEXT));
  EXPECT_EQ(back, text);
  // A buffer too small for the path is refused and leaves no file.
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  ASSERT_EQ(CompoundTextAddText(ct, 0, 0, text.data(), static_cast<DWORD>(text.size()), nullptr, 0, nullptr),
            NOERROR);
  // Four bytes cannot hold the path, since the directory's name is already longer.
  EXPECT_EQ(CompoundTextClose(ct, &h, &size, file, 4), ERR_ZDB_BAD_ARG);
  std::size_t files = 0;
  // Each comparison adds 0 or 1. The file of the first, successful close is still there, so a
  // count of 1 means that the refused close left none.
  for (auto& e : std::filesystem::directory_iterator(dir_)) files += e.path().filename().string().rfind("ct", 0) == 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(CompoundNoteTest, TwoBodyItemsAreAssimilatedWithFreshParagraphIds) {
  // Each call closes a compound text of its own, so both stored items number their styles 1 and 2.
  // Copied unchanged, their ids would clash with each other and with the style defined below.
  AddBodyItem("one", "two");
  AddBodyItem("three", "four");
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD own;
  ASSERT_EQ(CompoundTextDefineStyle(ct, "", &style, &own), NOERROR);
  // One call takes both items named "Body", in the order they were added.
  ASSERT_EQ(CompoundTextAssimilateItem(ct, note_, "Body", 0), NOERROR);
  // The id handed out before the assimilation must still name the same style afterwards.
  ASSERT_EQ(CompoundTextAddText(ct, own, 0, "end", 3, nullptr, 0, nullptr), NOERROR);
  std::vector<Rec> recs = CloseToRecords(ct);
  // Definitions and their users: own 1; first item 1->2, 2->3; second 1->4, 2->5.
  std::vector<std::pair<WORD, WORD>> ids;
  // Texts are gathered apart from the ids, with a bar after each so that record boundaries show.
  std::string texts;
  for (const Rec& r : recs) {
    if (r.key == RTSIG_PABDEF) ids.push_back({r.key, r.As<RT_PABDEF>().PABID});
    if (r.key == RTSIG_PABREF) ids.push_back({r.key, r.As<RT_PABREF>().PABID});
    if (r.key == RTSIG_STYLE_NAME) ids.push_back({r.key, r.As<RT_STYLE_NAME>().PABID});
    if (r.key == RTSIG_TEXT) texts += r.Tail(sizeof(RT_TEXT)) + "|";
  }
  // Within an item both definitions come before the first reference, because AddBodyItem defines
  // its two styles before adding text.
  std::vector<std::pair<WORD, WORD>> want = {
      {0xFF82, 1},                                                   // own style
      {0xFF82, 2}, {0xA6, 2}, {0xFF82, 3}, {0x83, 2}, {0x83, 3},     // first item
      {0xFF82, 4}, {0xA6, 4}, {0xFF82, 5}, {0x83, 4}, {0x83, 5},     // second item
      {0x83, 1}};                                                    // own text
  EXPECT_EQ(ids, want);
  EXPECT_EQ(texts, "one|two|three|four|end|");
}

TEST_F(CompoundNoteTest, ABrokenItemIsRefusedAndAddsNothing) {
  // The whole item comes first on purpose: the call meets the damage after an item that could have
  // been taken, and must take that one back as well.
  AddBodyItem("good", "item");
  const BYTE broken[] = {0x85, 0xFF, 0x20, 0x00, 0x01};  // runs past the end
  ASSERT_EQ(ZDBItemAppend(note_, 0, "Body", 4, TYPE_COMPOSITE, broken, sizeof broken), NOERROR);
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  EXPECT_EQ(CompoundTextAssimilateItem(ct, note_, "Body", 0), ERR_ZDB_CORRUPT);
  // A missing item adds nothing, and the ids of the refused call are free again.
  EXPECT_EQ(CompoundTextAssimilateItem(ct, note_, "Missing", 0), NOERROR);
  DWORD id;
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  ASSERT_EQ(CompoundTextDefineStyle(ct, "", &style, &id), NOERROR);
  // Two ids would be gone if the good item's styles had stayed, and this one would be 3.
  EXPECT_EQ(id, 1u);
  // The single definition is the style just added, so no record of the good item remains.
  EXPECT_EQ(Keys(CloseToRecords(ct)), (std::vector<WORD>{0xFF82}));
}

TEST_F(CompoundNoteTest, TheAssimilatedBodyReadsBackThroughTheDump) {
  AddBodyItem("Hello", "World");
  AddBodyItem("Second", "item");
  // The target note's compound text has no style of its own, so the first item keeps 1 and 2 and
  // the second moves to 3 and 4.
  std::string body = DumpedBody([&](HANDLE ct) { return CompoundTextAssimilateItem(ct, note_, "Body", 0); });
  // Without the tool DumpedBody returns an empty string, so the comparison is skipped.
  // Assimilating, closing and storing have been checked by then.
  if (!std::getenv("MAILRELAY_BIN")) GTEST_SKIP() << "MAILRELAY_BIN not set";
  // Both definitions named "Lead" stay: styles of the same name are not merged. A text record's
  // length is 8 bytes plus its text, so "Hello" gives 13 and "item" 12.
  const char* want =
      "  Body: COMPOSITE flags 0x0000 = rich text\n"
      "    PABDEF length=72 PABID=1 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    STYLE_NAME length=48 Flags=0x00000000 PABID=1 Name=\"Lead\"\n"
      "    PABDEF length=72 PABID=2 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=2880 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=1\n"
      "    TEXT length=13 FontID=0x0A000101 \"Hello\"\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=2\n"
      "    TEXT length=13 FontID=0x0A000101 \"World\"\n"
      "    PABDEF length=72 PABID=3 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    STYLE_NAME length=48 Flags=0x00000000 PABID=3 Name=\"Lead\"\n"
      "    PABDEF length=72 PABID=4 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=2880 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=3\n"
      "    TEXT length=14 FontID=0x0A000101 \"Second\"\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=4\n"
      "    TEXT length=12 FontID=0x0A000101 \"item\"\n";
  EXPECT_EQ(body, want);
}

}  // namespace

namespace {

// A rich-text value in memory, made by a stand-alone compound text of one
// named style and one paragraph.
std::vector<BYTE> Value(const char* text) {
  // The text must be short enough to close into memory, since a larger one would go to a file and
  // leave no block to lock below.
  HANDLE ct;
  EXPECT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD id;
  // Being the first style of a new compound text, it gets id 1 in every value made here, which is
  // what makes two values clash.
  EXPECT_EQ(CompoundTextDefineStyle(ct, "Lead", &style, &id), NOERROR);
  EXPECT_EQ(CompoundTextAddText(ct, id, 0, text, static_cast<DWORD>(std::strlen(text)), nullptr, 0, nullptr), NOERROR);
  HANDLE h = NULLHANDLE;
  DWORD size = 0;
  char file[256];
  EXPECT_EQ(CompoundTextClose(ct, &h, &size, file, sizeof file), NOERROR);
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
  // The bytes are copied while the block is locked. The vector then owns them, and the block can
  // be freed.
  std::vector<BYTE> v(p, p + size);
  OSUnlockObject(h);
  OSMemFree(h);
  return v;
}

TEST_F(CompoundTest, AValueInMemoryIsAssimilatedWithFreshParagraphIds) {
  HANDLE ct;
  ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  // The default style, defined by this first use, takes id 1, the same id that both values use
  // inside.
  ASSERT_EQ(CompoundTextAddText(ct, 0, 0, "own", 3, nullptr, 0, nullptr), NOERROR);
  std::vector<BYTE> first = Value("first"), second = Value("second");
  ASSERT_EQ(CompoundTextAssimilateBuffer(ct, first.data(), static_cast<DWORD>(first.size()), 0), NOERROR);
  // Refused values add nothing and take no id.
  std::vector<BYTE> text = {0x00, 0x05, 'x'};
  // A value of another type and a null pointer are bad arguments, told apart from a rich-text
  // value that is damaged.
  EXPECT_EQ(CompoundTextAssimilateBuffer(ct, text.data(), static_cast<DWORD>(text.size()), 0), ERR_ZDB_BAD_ARG);
  EXPECT_EQ(CompoundTextAssimilateBuffer(ct, nullptr, 2, 0), ERR_ZDB_BAD_ARG);
  // Dropping three bytes cuts into the last record, the text "first", while the type word and the
  // records before it stay whole.
  std::vector<BYTE> cut(first.begin(), first.end() - 3);
  EXPECT_EQ(CompoundTextAssimilateBuffer(ct, cut.data(), static_cast<DWORD>(cut.size()), 0), ERR_ZDB_CORRUPT);
  // The second value continues at id 3, right after the first one's 2, so the cut value between
  // them used none.
  ASSERT_EQ(CompoundTextAssimilateBuffer(ct, second.data(), static_cast<DWORD>(second.size()), 0), NOERROR);
  std::vector<std::pair<WORD, WORD>> ids;
  std::string texts;
  for (const Rec& r : CloseToRecords(ct)) {
    if (r.key == RTSIG_PABDEF) ids.push_back({r.key, r.As<RT_PABDEF>().PABID});
    if (r.key == RTSIG_PABREF) ids.push_back({r.key, r.As<RT_PABREF>().PABID});
    if (r.key == RTSIG_STYLE_NAME) ids.push_back({r.key, r.As<RT_STYLE_NAME>().PABID});
    if (r.key == RTSIG_TEXT) texts += r.Tail(sizeof(RT_TEXT)) + "|";
  }
  // Id 1 belongs to the own text and has no name record. Each value's definition, name and
  // reference move together from 1, to 2 for the first and 3 for the second.
  EXPECT_EQ(ids, (std::vector<std::pair<WORD, WORD>>{
                     {0xFF82, 1}, {0x83, 1}, {0xFF82, 2}, {0xA6, 2}, {0x83, 2}, {0xFF82, 3}, {0xA6, 3}, {0x83, 3}}));
  EXPECT_EQ(texts, "own|first|second|");
}

}  // namespace

// Items: the value model, duplicate names, stable block ids, typed reads,
// text lists and time ranges.
#include <cstring>
#include <vector>

#include "zdb_test_util.h"

namespace {

// Drives the item calls of an open note and checks what they store, find and hand back. Most
// checks go from a name to block ids through ZDBItemInfo, then lock the value's block to see its
// raw bytes, which start with a two-byte type word ahead of the data. Stored and Read package that
// path for the round-trip test, while the other tests lock blocks themselves or use the typed
// getters. Each test makes its own database and closes its notes before it.
struct Stored {
  WORD type;
  DWORD len;
  std::vector<BYTE> bytes;  // type word included
};

// Copies the bytes out while the block is locked, so the result stays usable after the unlock and
// after later changes to the note.
Stored Read(HANDLE note, const char* name) {
  Stored s{};
  BLOCKID value;
  EXPECT_EQ(ZDBItemInfo(note, name, 0xFFFF, nullptr, &s.type, &value, &s.len), NOERROR) << name;
  const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
  s.bytes.assign(p, p + s.len);
  OSUnlockBlock(value);
  return s;
}

}  // namespace

TEST_F(ZdbTest, ValueModelRoundTripsEveryTypeThroughTheDatabase) {
  HANDLE db = MakeDb("values.zdb");
  double num = 42.5;
  TIMEDATE t{{123456, 2461000}};
  // A list value is a count word, one length word per entry, then the characters with no
  // terminators: 2 entries of lengths 1 and 2 give "a" and "bc", 9 bytes in all.
  BYTE list[] = {2, 0, 1, 0, 2, 0, 'a', 'b', 'c'};
  BYTE user[] = {32, 'F', 'M', 'T', 0, 9, 8, 7};
  // Two words, 0 and 1, come before one pair of 8-byte times: {1, 2} is its start and {3, 4} its
  // end, so 2 + 2 + 16 = 20 bytes.
  BYTE range[] = {0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  BYTE rich[] = {0xAA, 0xBB};
  struct Case {
    const char* name;
    WORD type;
    const void* data;
    DWORD len;
  } cases[] = {
      {"Num", TYPE_NUMBER, &num, 8},       {"Time", TYPE_TIME, &t, 8},
      {"Text", TYPE_TEXT, "hello", 5},     {"Empty", TYPE_TEXT, "", 0},
      {"List", TYPE_TEXT_LIST, list, 9},   {"User", TYPE_USERDATA, user, 8},
      {"Range", TYPE_TIME_RANGE, range, 20}, {"Rich", TYPE_COMPOSITE, rich, 2},
  };
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  // The length given here excludes the type word, and a name length of 0xFFFF means the name ends
  // at its null.
  for (auto& c : cases) ASSERT_EQ(ZDBItemAppend(note, ITEM_SUMMARY, c.name, 0xFFFF, c.type, c.data, c.len), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, UPDATE_FORCE), NOERROR);
  NOTEID id;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);
  // The note was closed and is opened again by id, so the checks below see what the database
  // stored and not the items built in memory.
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  for (auto& c : cases) {
    Stored s = Read(note, c.name);
    EXPECT_EQ(s.type, c.type) << c.name;
    // The stored length counts the type word: "hello" gives 7 and the empty text 2. This must be
    // an ASSERT, as the memcmp below relies on that many bytes being there.
    ASSERT_EQ(s.len, c.len + 2) << c.name;
    // The type word is stored low byte first.
    EXPECT_EQ(s.bytes[0] | (s.bytes[1] << 8), c.type) << c.name;
    EXPECT_EQ(std::memcmp(s.bytes.data() + 2, c.data, c.len), 0) << c.name;
  }
  double back = 0;
  EXPECT_TRUE(ZDBItemGetNumber(note, "Num", &back));
  EXPECT_EQ(back, 42.5);
  // 42.5 reads as the integer 42; an item that is not a number, such as Text below, yields the
  // caller's default.
  EXPECT_EQ(ZDBItemGetLong(note, "Num", -1), 42);
  EXPECT_EQ(ZDBItemGetLong(note, "Text", -1), -1);
  TIMEDATE tb{};
  EXPECT_TRUE(ZDBItemGetTime(note, "Time", &tb));
  EXPECT_EQ(tb.Innards[0], 123456u);
  EXPECT_EQ(tb.Innards[1], 2461000u);
  // A time range reads as its first pair's start.
  EXPECT_TRUE(ZDBItemGetTime(note, "Range", &tb));
  EXPECT_EQ(tb.Innards[0], 1u);
  EXPECT_EQ(tb.Innards[1], 2u);
  EXPECT_FALSE(ZDBItemGetTime(note, "Missing", &tb));
  char buf[16];
  EXPECT_EQ(ZDBItemGetText(note, "Text", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(ZDBItemGetText(note, "Text", buf, 3), 2);  // cut, terminated
  EXPECT_STREQ(buf, "he");
  // Read as plain text, a list gives its first entry.
  EXPECT_EQ(ZDBItemGetText(note, "List", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(ZDBItemGetTextListEntries(note, "List"), 2);
  // Entries count from 0, so 1 is "bc" and 2 is already past the end, which returns length 0.
  EXPECT_EQ(ZDBItemGetTextListEntry(note, "List", 1, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "bc");
  EXPECT_EQ(ZDBItemGetTextListEntry(note, "List", 2, buf, sizeof buf), 0);
  EXPECT_EQ(ZDBItemGetText(note, "Missing", buf, sizeof buf), 0);
  // The getter above reports a missing item as length 0, whereas this call returns a distinct
  // status. Outputs the caller doesn't want may be null.
  EXPECT_EQ(ZDBItemInfo(note, "Missing", 0xFFFF, nullptr, nullptr, nullptr, nullptr), ERR_ZDB_ITEM_NOT_FOUND);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

// Names match without regard to case, so "Body", "BODY" and "body" are one run of duplicates,
// visited in the order they were appended even with "Other" in between.
TEST_F(ZdbTest, DuplicateNamesReadFirstAndWalkTheRest) {
  HANDLE db = MakeDb("dup.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ZDBItemAppend(note, 0, "Body", 4, TYPE_TEXT, "one", 3);
  ZDBItemAppend(note, 0, "Other", 5, TYPE_TEXT, "x", 1);
  ZDBItemAppend(note, 0, "BODY", 4, TYPE_TEXT, "two", 3);
  ZDBItemAppend(note, 0, "body", 4, TYPE_TEXT, "three", 5);
  char buf[16];
  EXPECT_EQ(ZDBItemGetText(note, "Body", buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "one");
  std::vector<std::string> seen;
  BLOCKID item, value;
  DWORD len;
  STATUS s = ZDBItemInfo(note, "Body", 4, &item, nullptr, &value, &len);
  while (s == NOERROR) {
    const char* p = static_cast<const char*>(OSLockBlock(value));
    seen.emplace_back(p + 2, len - 2);
    // The search resumes after the item passed in, and the same variable receives the next one,
    // which moves the loop forward.
    s = ZDBItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &len);
  }
  // Tells the normal end of the walk from a stop on some other error.
  EXPECT_EQ(s, ERR_ZDB_ITEM_NOT_FOUND);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  // Delete removes every item of the name; a second delete finds none.
  EXPECT_EQ(ZDBItemDelete(note, "body", 4), NOERROR);
  EXPECT_FALSE(ZDBItemIsPresent(note, "Body", 4));
  EXPECT_TRUE(ZDBItemIsPresent(note, "Other", 5));
  EXPECT_EQ(ZDBItemDelete(note, "Body", 4), ERR_ZDB_ITEM_NOT_FOUND);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

// Holds ids taken before 300 appends of 100 to 399 bytes and a delete partway through, then
// resolves them without looking the item up again.
TEST_F(ZdbTest, ValueBlockIdsStayValidWhileOtherItemsChange) {
  HANDLE db = MakeDb("bid.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ZDBItemAppend(note, 0, "Keep", 4, TYPE_TEXT, "stable value", 12);
  ZDBItemAppend(note, 0, "Gone", 4, TYPE_TEXT, "x", 1);
  BLOCKID item, value;
  ASSERT_EQ(ZDBItemInfo(note, "Keep", 4, &item, nullptr, &value, nullptr), NOERROR);
  for (int i = 0; i < 300; ++i) {
    std::string name = "Filler" + std::to_string(i);
    std::string data(100 + i, 'f');
    ASSERT_EQ(ZDBItemAppend(note, 0, name.c_str(), 0xFFFF, TYPE_TEXT, data.data(), data.size()), NOERROR);
    if (i == 150) {
      ASSERT_EQ(ZDBItemDelete(note, "Gone", 4), NOERROR);
    }
  }
  // The id is locked afresh here; what must survive the changes is the id, not an earlier pointer.
  const char* p = static_cast<const char*>(OSLockBlock(value));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p + 2, 12), "stable value");
  char name[32];
  WORD nameLen = 0, flags = 0;
  DWORD len = 0;
  EXPECT_EQ(ZDBItemQuery(note, item, name, sizeof name, &nameLen, &flags, nullptr, nullptr, &len), NOERROR);
  EXPECT_STREQ(name, "Keep");
  // 12 characters plus the type word.
  EXPECT_EQ(len, 14u);
  // The item saves with its value and reads back unchanged.
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  p = static_cast<const char*>(OSLockBlock(value));
  EXPECT_EQ(std::string(p + 2, 12), "stable value");
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, AppendShapesAndOwnershipOfCallerBlocks) {
  HANDLE db = MakeDb("shapes.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  // By block id: the value carries its type word and the note takes the block.
  HANDLE list;
  void* plist;
  WORD size;
  ASSERT_EQ(ListAllocate(0, 0, TRUE_, &list, &plist, &size), NOERROR);
  OSUnlockObject(list);
  // Each call updates size, and the append below passes that final size as the value's length.
  ASSERT_EQ(ListAddEntry(list, TRUE_, &size, 0, "alice", 5), NOERROR);
  ASSERT_EQ(ListAddEntry(list, TRUE_, &size, 1, "bob", 3), NOERROR);
  ASSERT_EQ(ZDBItemAppendByBLOCKID(note, ITEM_SUMMARY, "FailureReason", 13, BLOCKID{list, 0}, size), NOERROR);
  EXPECT_EQ(OSLockObject(list), nullptr);  // freed: it belongs to the note now
  char buf[16];
  EXPECT_EQ(ZDBItemGetTextListEntries(note, "FailureReason"), 2);
  EXPECT_EQ(ZDBItemGetTextListEntry(note, "FailureReason", 1, buf, sizeof buf), 3);
  // Copying an item of another open note by its block id.
  HANDLE other;
  ASSERT_EQ(ZDBNoteCreate(db, &other), NOERROR);
  BLOCKID item;
  ASSERT_EQ(ZDBItemInfo(note, "FailureReason", 0xFFFF, &item, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(ZDBItemCopy(other, item), NOERROR);
  EXPECT_EQ(ZDBItemGetTextListEntries(other, "FailureReason"), 2);
  // Text lists built one entry at a time, with and without duplicates.
  ASSERT_EQ(ZDBItemCreateTextList(other, "SendTo", "a@x", 0xFFFF), NOERROR);
  // The last argument says whether a duplicate may be added. The list grows from 1 to 2 here,
  // stays at 2 for the FALSE_ call, which still succeeds, and reaches 3 with the last one.
  ASSERT_EQ(ZDBItemAppendTextList(other, "SendTo", "b@x", 0xFFFF, TRUE_), NOERROR);
  ASSERT_EQ(ZDBItemAppendTextList(other, "SendTo", "b@x", 0xFFFF, FALSE_), NOERROR);
  ASSERT_EQ(ZDBItemAppendTextList(other, "SendTo", "b@x", 3, TRUE_), NOERROR);
  EXPECT_EQ(ZDBItemGetTextListEntries(other, "SendTo"), 3);
  ZDBNoteClose(other);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, SetReplacesEveryItemOfTheNameWithOneSummaryItem) {
  HANDLE db = MakeDb("set.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ZDBItemAppend(note, 0, "State", 5, TYPE_TEXT, "a", 1);
  ZDBItemAppend(note, 0, "State", 5, TYPE_TEXT, "b", 1);
  ASSERT_EQ(ZDBItemSetNumber(note, "State", 4), NOERROR);
  WORD type = 0;
  BLOCKID item;
  ASSERT_EQ(ZDBItemInfo(note, "State", 5, &item, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_NUMBER);
  WORD flags = 0;
  ZDBItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
  // Both replaced items were appended with flags 0, so the summary flag can only come from the set
  // call.
  EXPECT_TRUE(flags & ITEM_SUMMARY);
  // The first match is the number and nothing follows it, so neither text item is left.
  EXPECT_EQ(ZDBItemInfoNext(note, item, "State", 5, nullptr, nullptr, nullptr, nullptr), ERR_ZDB_ITEM_NOT_FOUND);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

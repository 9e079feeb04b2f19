// Text lists in memory blocks and ID tables.
#include <cstring>
#include <string>
#include <vector>

#include "zdb_test_util.h"

namespace {

// Builds text lists and ID tables through their handles and checks contents, order and byte sizes.
// Entries reads a list back by locking its block and asking for each text with its length, so
// empty entries show up as empty strings. The prefix flag must match the one given to
// ListAllocate, since it decides whether a type word stands before the entry count. One test
// points the same list calls at the value of a stored text item.
std::vector<std::string> Entries(HANDLE h, BOOL prefix) {
  const void* p = OSLockObject(h);
  std::vector<std::string> out;
  for (WORD i = 0; i < ListGetNumEntries(p, prefix); ++i) {
    char* t;
    WORD len;
    EXPECT_EQ(ListGetText(p, prefix, i, &t, &len), NOERROR);
    out.emplace_back(t, len);
  }
  return out;
}

}  // namespace

TEST(ZdbList, EntriesInsertAnywhereAndRemove) {
  for (BOOL prefix : {FALSE_, TRUE_}) {
    HANDLE h;
    void* p;
    WORD size;
    ASSERT_EQ(ListAllocate(0, 0, prefix, &h, &p, &size), NOERROR);
    EXPECT_EQ(size, prefix ? 4 : 2);
    if (prefix) {
      EXPECT_EQ(*static_cast<WORD*>(p), TYPE_TEXT_LIST);
    }
    OSUnlockObject(h);
    // "a" at 0 pushes "bb" to 1, "dddd" at 2 appends because 2 is the count, and "" at 2 pushes
    // "dddd" to 3. Index 9 lies past the count and is refused.
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "bb", 2), NOERROR);
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "a", 1), NOERROR);
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 2, "dddd", 4), NOERROR);
    ASSERT_EQ(ListAddEntry(h, prefix, &size, 2, "", 0), NOERROR);
    EXPECT_EQ(ListAddEntry(h, prefix, &size, 9, "x", 1), ERR_ZDB_BAD_ARG);
    EXPECT_EQ(Entries(h, prefix), (std::vector<std::string>{"a", "bb", "", "dddd"}));
    // Without prefix: 2 for the count, 4 lengths of 2 bytes and 7 text bytes make 17; the type
    // word makes it 19.
    EXPECT_EQ(size, (prefix ? 2 : 0) + 2 + 4 * 2 + 7);
    EXPECT_EQ(ListGetSize(OSLockObject(h), prefix), size);
    ASSERT_EQ(ListRemoveEntry(h, prefix, &size, 1), NOERROR);
    EXPECT_EQ(Entries(h, prefix), (std::vector<std::string>{"a", "", "dddd"}));
    // Removing "bb" takes away its 2 text bytes and its 2-byte length, so 17 becomes 13.
    EXPECT_EQ(size, (prefix ? 2 : 0) + 2 + 3 * 2 + 5);
    char* t;
    WORD len;
    EXPECT_EQ(ListGetText(OSLockObject(h), prefix, 3, &t, &len), ERR_ZDB_BAD_ARG);
    OSMemFree(h);
  }
}

TEST(ZdbList, ListAllocateWithEmptyEntries) {
  HANDLE h;
  void* p;
  WORD size;
  ASSERT_EQ(ListAllocate(3, 0, TRUE_, &h, &p, &size), NOERROR);
  EXPECT_EQ(ListGetNumEntries(p, TRUE_), 3);
  char* t;
  // Starts at 9 so that the 0 below must have been written by ListGetText.
  WORD len = 9;
  EXPECT_EQ(ListGetText(p, TRUE_, 2, &t, &len), NOERROR);
  EXPECT_EQ(len, 0);
  OSMemFree(h);
}

TEST_F(ZdbTest, TextValueReadsAsAListOfOneEntry) {
  HANDLE db = MakeDb("text.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "FromDomain", "example.org", 0xFFFF), NOERROR);
  BLOCKID value;
  ASSERT_EQ(ZDBItemInfo(note, "FromDomain", 0xFFFF, nullptr, nullptr, &value, nullptr), NOERROR);
  const void* p = OSLockBlock(value);
  EXPECT_EQ(ListGetNumEntries(p, TRUE_), 1);
  char* t = nullptr;
  WORD len = 0;
  ASSERT_EQ(ListGetText(p, TRUE_, 0, &t, &len), NOERROR);
  EXPECT_EQ(std::string(t, len), "example.org");
  EXPECT_EQ(ListGetText(p, TRUE_, 1, &t, &len), ERR_ZDB_BAD_ARG);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST(ZdbIdTable, InsertScanDeleteInOrder) {
  HANDLE t;
  ASSERT_EQ(IDCreateTable(sizeof(NOTEID), &t), NOERROR);
  BOOL inserted;
  // The second 10 is accepted without error but adds nothing, which leaves 4 entries.
  for (NOTEID id : {50u, 10u, 30u, 10u, 70u}) ASSERT_EQ(IDInsert(t, id, &inserted), NOERROR);
  EXPECT_EQ(IDEntries(t), 4u);
  std::vector<NOTEID> seen;
  NOTEID id;
  for (BOOL first = TRUE_; IDScan(t, first, &id); first = FALSE_) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<NOTEID>{10, 30, 50, 70}));
  BOOL deleted;
  ASSERT_EQ(IDDelete(t, 30, &deleted), NOERROR);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(IDIsPresent(t, 30));
  EXPECT_TRUE(IDIsPresent(t, 70));
  for (NOTEID i = 1000; i < 3000; ++i) ASSERT_EQ(IDInsert(t, i, nullptr), NOERROR);  // grows
  // Three ids were left after the delete, and 2000 are new.
  EXPECT_EQ(IDEntries(t), 2003u);
  ASSERT_EQ(IDDestroyTable(t), NOERROR);
}

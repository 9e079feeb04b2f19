// Dynamic arrays: sizes, growth by the step, growth of a 0-entry array,
// clearing, and the check of stored images read back from documents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "osmem.h"
#include "wq_dynarray.h"
#include "wq_format.h"

namespace {

// Drives the DA calls on arrays that are one block of memory: a 24-byte header followed by entries
// of a fixed size. DAAddEntry takes the address of the array pointer so that growth can hand back
// another block, and pointers from DAGetEntry should be fetched again after an add. The shared
// arena is created once, before any test allocates. The last two tests treat the block as plain
// bytes, which are checked by DAStoredImageValid before DAFromStoredCopy adopts them.
class DynArrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR); }
};

// The two fields get different values, so entries that are shifted or mixed up show.
WQSRecipData Record(DWORD n) {
  WQSRecipData r{};
  r.reason = n;
  r.state = n * 2;
  return r;
}

TEST_F(DynArrayTest, GrowsByItsStepAndKeepsEntries) {
  DynArray* da = DACreate(24, 50);
  ASSERT_NE(da, nullptr);
  // 24 for the header plus 50 entries of 24 bytes: 24 + 1200 = 1224.
  EXPECT_EQ(DASize(da), 1224u);
  EXPECT_EQ(da->growStep, 50u);
  EXPECT_EQ(da->free, 50u);
  // The 51st entry is one more than fits, so the array grows by one step of 50: 24 + 100 * 24 =
  // 2424 bytes, with 100 - 51 = 49 free.
  for (DWORD i = 0; i < 51; ++i) {
    WQSRecipData r = Record(i);
    ASSERT_TRUE(DAAddEntry(&da, &r));
  }
  EXPECT_EQ(DASize(da), 2424u);
  EXPECT_EQ(da->free, 49u);
  EXPECT_EQ(DAGetNumberOfEntries(da), 51u);
  for (WORD i = 0; i < 51; ++i) {
    auto* r = static_cast<WQSRecipData*>(DAGetEntry(da, i));
    EXPECT_EQ(r->reason, i);
    EXPECT_EQ(r->state, i * 2u);
  }
  EXPECT_TRUE(DADestroy(da));
}

TEST_F(DynArrayTest, OneEntryArrayGrowsOneAtATime) {
  DynArray* da = DACreate(4, 1);
  ASSERT_NE(da, nullptr);
  DWORD v = 7;
  ASSERT_TRUE(DAAddEntry(&da, &v));
  EXPECT_EQ(da->free, 0u);
  EXPECT_EQ(DASize(da), 28u);
  for (DWORD i = 0; i < 5; ++i) {
    ASSERT_TRUE(DAAddEntry(&da, &i));
    // With a step of 1 each add needs new room, exactly 4 bytes of it: 32 after the first pass, 48
    // after the fifth.
    EXPECT_EQ(DASize(da), 28u + 4u * (i + 1));
    EXPECT_EQ(da->free, 0u);
  }
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(da, 0)), 7u);
  EXPECT_TRUE(DADestroy(da));
}

TEST_F(DynArrayTest, ZeroEntryArrayStillGrows) {
  DynArray* da = DACreate(2, 0);
  ASSERT_NE(da, nullptr);
  // The header alone. A step of 0 must not keep the adds below from making room.
  EXPECT_EQ(DASize(da), 24u);
  for (WORD i = 0; i < 3; ++i) ASSERT_TRUE(DAAddEntry(&da, &i));
  EXPECT_EQ(DAGetNumberOfEntries(da), 3u);
  EXPECT_EQ(*static_cast<WORD*>(DAGetEntry(da, 2)), 2);
  EXPECT_TRUE(DADestroy(da));
}

TEST_F(DynArrayTest, ClearThenAddWritesAtZero) {
  DynArray* da = DACreate(4, 2);
  ASSERT_NE(da, nullptr);
  DWORD a = 1, b = 2, c = 3;
  DAAddEntry(&da, &a);
  DAAddEntry(&da, &b);
  EXPECT_EQ(DAClear(da), NOERROR);
  EXPECT_EQ(DAGetNumberOfEntries(da), 0u);
  DAAddEntry(&da, &c);
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(da, 0)), 3u);
  // Overwrites the entry in place.
  DAChangeEntry(da, 0, &b);
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(da, 0)), 2u);
  EXPECT_TRUE(DADestroy(da));
}

TEST_F(DynArrayTest, TruncateKeepsTheFirstEntriesAndTheRoom) {
  DynArray* da = DACreate(4, 2);
  ASSERT_NE(da, nullptr);
  DWORD a = 1, b = 2, c = 3;
  DAAddEntry(&da, &a);
  DAAddEntry(&da, &b);
  // Taken while the array is full, so an equal size after the later add proves that the truncated
  // slot was used.
  const DWORD size = DASize(da);
  DATruncate(da, 5);   // more than there are: nothing
  EXPECT_EQ(DAGetNumberOfEntries(da), 2u);
  DATruncate(da, 1);
  EXPECT_EQ(DAGetNumberOfEntries(da), 1u);
  ASSERT_TRUE(DAAddEntry(&da, &c));
  EXPECT_EQ(DASize(da), size) << "the freed room is used again, not grown";
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(da, 0)), 1u);
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(da, 1)), 3u);
  EXPECT_TRUE(DADestroy(da));
}

TEST_F(DynArrayTest, StoredImageChecks) {
  DynArray* da = DACreate(24, 2);
  ASSERT_NE(da, nullptr);
  for (DWORD i = 0; i < 3; ++i) {
    WQSRecipData r = Record(i);
    DAAddEntry(&da, &r);
  }
  // The image includes unused room: three adds to an array of two with a step of 2 give room for
  // four, 24 + 4 * 24 = 120 bytes. The used part is 24 + 3 * 24 = 96, so a length of 96 passes and
  // 95 does not.
  std::vector<BYTE> image(DASize(da));
  std::memcpy(image.data(), da, image.size());
  DADestroy(da);

  struct Case {
    const char* what;
    std::size_t length;
    // 0 accepts any entry size, as the last case shows.
    DWORD expected;
    bool valid;
  };
  const Case cases[] = {
      {"whole image", image.size(), 24, true},
      {"used entries only", 24 + 3 * 24, 24, true},
      {"one byte short", 24 + 3 * 24 - 1, 24, false},
      {"header cut", 10, 24, false},
      {"wrong entry size", image.size(), 4, false},
      {"any entry size", image.size(), 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DAStoredImageValid(image.data(), c.length, c.expected) != 0, c.valid) << c.what;
  }
  // A header claiming more entries than the image holds is refused.
  DynArray header;
  std::memcpy(&header, image.data(), sizeof header);
  // 0x10000000 entries of 24 bytes would take 0x180000000 bytes, more than 32 bits can hold, so
  // the check must not be fooled by a product that wraps.
  header.used = 0x10000000;
  std::memcpy(image.data(), &header, sizeof header);
  EXPECT_FALSE(DAStoredImageValid(image.data(), image.size(), 24));
}

TEST_F(DynArrayTest, AdoptedCopyCanGrowAndBeDestroyed) {
  DynArray* da = DACreate(4, 1);
  DWORD v = 9;
  DAAddEntry(&da, &v);
  const DWORD size = DASize(da);
  HANDLE h = NULLHANDLE;
  ASSERT_EQ(OSMemAlloc(MEMTYPE_WQ_RECIPDATA, size, &h), NOERROR);
  void* p = OSLockObject(h);
  std::memcpy(p, da, size);
  DADestroy(da);
  ASSERT_TRUE(DAStoredImageValid(p, size, 4));
  // The copied header still carries the handle of the destroyed array. Adoption puts in the new
  // block's handle, which growing and destroying depend on.
  DynArray* copy = DAFromStoredCopy(p, size, h);
  EXPECT_EQ(copy->hSelf, h);
  DWORD w = 10;
  // The array was made for one entry and is full, so this add has to grow the adopted block.
  ASSERT_TRUE(DAAddEntry(&copy, &w));
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(copy, 0)), 9u);
  EXPECT_EQ(*static_cast<DWORD*>(DAGetEntry(copy, 1)), 10u);
  EXPECT_TRUE(DADestroy(copy));
}

}  // namespace

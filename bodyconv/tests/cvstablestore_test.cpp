// Tests of a table cell's record store: records of every header kind come
// back as stored, in 4-byte slots that hold at least the kind's fixed part;
// segments grow to their maximum and a further record starts a new one;
// reading stops at the bytes stored.
#include "cvstablestore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cmem.h"
#include "rtrecords.h"

namespace {

class TableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cnMemInit();
    ASSERT_EQ(TableStoreAlloc(&store_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(TableStoreFree(&store_), 0u);
    EXPECT_EQ(store_.first, nullptr);
    cnMemDeinit();
  }
  // Every record left to read, as byte vectors.
  std::vector<std::vector<std::uint8_t>> ReadAll() {
    std::vector<std::vector<std::uint8_t>> out;
    for (;;) {
      const std::uint8_t* rec;
      std::uint16_t key;
      std::uint32_t len;
      std::uint16_t found;
      EXPECT_EQ(TableStoreNext(&store_, &rec, &key, &len, &found), 0u);
      if (!found) break;
      // The key as the record's header gives it.
      EXPECT_EQ(key, rec[1] == 0xFF || rec[1] == 0x00 ? rec[0] | rec[1] << 8 : rec[0]);
      out.emplace_back(rec, rec + len);
    }
    return out;
  }
  std::size_t Segments() const {
    std::size_t n = 0;
    for (const TableStoreSegment* s = store_.first; s; s = s->next) ++n;
    return n;
  }
  TableRecordStore store_{};
};

// A byte-header record of `length` bytes, filled after its header.
std::vector<std::uint8_t> ByteRecord(std::uint8_t key, std::uint8_t length, std::uint8_t fill) {
  std::vector<std::uint8_t> r(length, fill);
  r[0] = key;
  r[1] = length;
  return r;
}
// A word-header text record (0xFF85) of `length` bytes.
std::vector<std::uint8_t> TextRecord(std::uint16_t length, std::uint8_t fill) {
  std::vector<std::uint8_t> r(length, fill);
  WSIG h{RTSIG_TEXT, length};
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}
// A long-header record (host form: 8-byte header) of `length` bytes.
std::vector<std::uint8_t> LongRecord(std::uint16_t key, std::uint32_t length, std::uint8_t fill) {
  std::vector<std::uint8_t> r(length, fill);
  LSIG h{key, length};
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}

TEST_F(TableStoreTest, EmptyStoreHasNoRecord) {
  EXPECT_TRUE(ReadAll().empty());
  TableStoreRewind(&store_);
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(TableStoreTest, RecordsOfEveryHeaderComeBackInOrderInFourByteSlots) {
  struct Case {
    std::vector<std::uint8_t> record;
    std::uint32_t slot;  // bytes the record takes in the segment
  };
  const Case cases[] = {
      {ByteRecord(RTSIG_PARAGRAPH, 2, 0), 4},  // 0x81: fixed part 2 -> slot 4
      {ByteRecord(RTSIG_PABREF, 4, 7), 4},     // 0x83: fixed part 4, exact
      {ByteRecord(RTSIG_PABREF, 5, 9), 8},     // odd length -> 8
      {TextRecord(13, 0x41), 16},              // 13 -> 16
      {TextRecord(16, 0x42), 16},
      {LongRecord(0x94, 21, 0x43), 24},  // 0x94: fixed part 12, 21 -> 24
  };
  std::uint32_t used = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(TableStorePut(&store_, c.record.data(), static_cast<std::uint32_t>(c.record.size())), 0u);
    used += c.slot;
    EXPECT_EQ(store_.current->used, used);
  }
  EXPECT_EQ(Segments(), 1u);
  // Read twice: a rewind starts again at the first record.
  for (int pass = 0; pass < 2; ++pass) {
    TableStoreRewind(&store_);
    auto got = ReadAll();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].record) << "record " << i;
  }
}

TEST_F(TableStoreTest, ShortRecordKeepsItsLengthWithItsFixedPartReadableAsZeros) {
  // A paragraph reference cut down to its header: its id (offset 2) reads
  // as 0, not as the next record's bytes.
  auto cut = ByteRecord(RTSIG_PABREF, 2, 0);
  auto next = ByteRecord(RTSIG_PABREF, 4, 0xEE);
  ASSERT_EQ(TableStorePut(&store_, cut.data(), 2), 0u);
  ASSERT_EQ(TableStorePut(&store_, next.data(), 4), 0u);
  TableStoreRewind(&store_);
  const std::uint8_t* rec;
  std::uint16_t key;
  std::uint32_t len;
  std::uint16_t found;
  ASSERT_EQ(TableStoreNext(&store_, &rec, &key, &len, &found), 0u);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(key, RTSIG_PABREF);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(rec[2], 0);
  EXPECT_EQ(rec[3], 0);
  ASSERT_EQ(TableStoreNext(&store_, &rec, &key, &len, &found), 0u);
  EXPECT_EQ(rec[2], 0xEE);
}

TEST_F(TableStoreTest, SegmentsGrowToTheirMaximumThenANewOneStarts) {
  // Text records of 1000 bytes: 65 fit into 65,000 bytes, the 66th would
  // pass 65,406 and starts a second segment.
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 70; ++i) records.push_back(TextRecord(1000, static_cast<std::uint8_t>(i)));
  for (auto& r : records) ASSERT_EQ(TableStorePut(&store_, r.data(), 1000), 0u);
  ASSERT_EQ(Segments(), 2u);
  EXPECT_EQ(store_.first->used, 65000u);
  EXPECT_LE(store_.first->capacity, kTableSegmentMax);
  EXPECT_EQ(store_.first->next->used, 5000u);
  TableStoreRewind(&store_);
  EXPECT_EQ(ReadAll(), records);
}

TEST_F(TableStoreTest, RecordLargerThanASegmentTakesOneOfItsOwn) {
  auto small = TextRecord(12, 1);
  auto huge = TextRecord(65535, 2);  // the longest text record after translation
  ASSERT_EQ(TableStorePut(&store_, small.data(), 12), 0u);
  ASSERT_EQ(TableStorePut(&store_, huge.data(), 65535), 0u);
  ASSERT_EQ(TableStorePut(&store_, small.data(), 12), 0u);
  EXPECT_EQ(Segments(), 3u);
  TableStoreRewind(&store_);
  auto got = ReadAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], huge);
}

TEST_F(TableStoreTest, RecordWhoseHeaderDisagreesWithItsLengthIsRefused) {
  auto r = TextRecord(12, 1);
  EXPECT_EQ(TableStorePut(&store_, r.data(), 10), 1u);  // header says 12
  auto b = ByteRecord(RTSIG_PARAGRAPH, 2, 0);
  EXPECT_EQ(TableStorePut(&store_, b.data(), 1), 1u);  // shorter than a header
  EXPECT_EQ(TableStorePut(&store_, nullptr, 2), 1u);
  TableStoreRewind(&store_);
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(TableStoreTest, ReadingNeverPassesTheBytesStored) {
  auto r = TextRecord(12, 1);
  ASSERT_EQ(TableStorePut(&store_, r.data(), 12), 0u);
  // A slot whose length word claims more than the segment holds.
  std::uint16_t claimed = 400;
  std::memcpy(store_.first->data + 2, &claimed, sizeof claimed);
  TableStoreRewind(&store_);
  const std::uint8_t* rec;
  std::uint16_t key;
  std::uint32_t len;
  std::uint16_t found;
  EXPECT_EQ(TableStoreNext(&store_, &rec, &key, &len, &found), 1u);
  EXPECT_EQ(found, 0);
}

}  // namespace

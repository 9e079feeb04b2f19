// The writer's byte output: records in canonical form against bytes
// written by hand, the pad rule, memory that runs out and goes on in a
// work file, file output, and the records read back by the record stream.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdsink.h"
#include "cdstream.h"
#include "ods.h"
#include "rt_hex.h"

namespace {

// Gives each test a directory of its own and a maker that creates the sink's work files in it. The
// files are named out0, out1 and so on from a counter that starts anew for each test, so a test
// can predict the path.
class CDSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The outputs are handed over as memory handles, so the memory layer is set up before any sink
    // is used and shut down after the test.
    cnMemInit();
    char tmpl[] = "/tmp/cdsink.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    maker_ = [this](std::string* path, int* fd) {
      *path = dir_ + "/out" + std::to_string(files_++);
      *fd = ::open(path->c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
      return *fd >= 0 ? wpkCVSOK : wpkCVSCreateError;
    };
  }
  void TearDown() override {
    cnMemDeinit();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Returns the bytes of an output and frees its handle, so it can be called once per output. For
  // kind 0 the handle holds the bytes themselves; otherwise it holds the path of a file, as a
  // terminated string. If the handle can't be locked the result is empty, because a fatal
  // assertion is not possible in a function that returns a value.
  std::vector<std::uint8_t> Data(cvsCDOutput& out) {
    void* p = nullptr;
    if (cnMemHandleLock(&out.data, &p) != 0) return {};
    std::vector<std::uint8_t> bytes;
    if (out.kind == 0) {
      bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + out.size);
    } else {
      std::ifstream in(static_cast<char*>(p), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    cnMemHandleFree(&out.data);
    return bytes;
  }
  std::string dir_;
  int files_ = 0;
  cvsCDWorkFileMaker maker_;
};

TEST_F(CDSinkTest, RecordsAreWrittenAsTheStreamHoldsThem) {
  cvsCDSink s;
  // With true as the last argument the output begins with the word 0100; with false it begins with
  // the first thing written.
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemory, maker_, true), 0u);
  RT_PABDEF def{};
  def.PABID = 4;
  def.LeftMargin = 1440;
  ASSERT_EQ(cvsCDSinkPABDef(&s, &def), 0u);
  // The sink fills in the header of the caller's own structure, so the caller need not set
  // signature or length.
  EXPECT_EQ(def.Header.Signature, 0xFF82);
  EXPECT_EQ(def.Header.Length, 72);
  ASSERT_EQ(cvsCDSinkParagraph(&s), 0u);
  ASSERT_EQ(cvsCDSinkPABRef(&s, 5), 0u);
  // The length is 8 + 3 = 11 and does not count the zero byte that follows to make the record
  // even. The font id is stored low byte first, as 01 01 00 0A.
  ASSERT_EQ(cvsCDSinkText(&s, 0x0A000101, "abc", 3), 0u);
  // Null is allowed for an empty text and gives a record of its 8 fixed bytes.
  ASSERT_EQ(cvsCDSinkText(&s, 0x0A000001, nullptr, 0), 0u);
  // The data is counted, not terminated, so the NUL in the middle is kept: 16 + 6 = 22 bytes,
  // 0x16.
  ASSERT_EQ(cvsCDSinkHotspotBegin(&s, 4, 9, "ab\0cd\0", 6), 0u);
  ASSERT_EQ(cvsCDSinkHotspotEnd(&s), 0u);
  ASSERT_EQ(cvsCDSinkWrite(&s, "xyz", 3, false), 0u);
  cvsCDOutput out;
  ASSERT_EQ(cvsCDSinkEnd(&s, &out), 0u);
  EXPECT_EQ(out.kind, 0);
  std::vector<std::uint8_t> bytes = Data(out);
  std::vector<std::uint8_t> pabdef(72, 0);
  std::vector<std::uint8_t> head = Bytes("82FF 4800 0400 0000 0000 0000 0000 A005");
  std::copy(head.begin(), head.end(), pabdef.begin());
  std::vector<std::uint8_t> want = Bytes("0100");
  want.insert(want.end(), pabdef.begin(), pabdef.end());
  std::vector<std::uint8_t> rest = Bytes(
      "8102 8304 0500 85FF 0B00 0101000A 616263 00 85FF 0800 0100000A"
      "A9FF 1600 0400 0000 09000000 0600 0000 6162 0063 6400 AA02 78797A");
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(bytes, want) << "no pad after raw data";
  // Read back by the record stream.
  cvsCDStream r;
  // Leaves off the last 3 bytes, the raw xyz, which do not form a record.
  ASSERT_EQ(cvsCDStreamOpenMemory(&r, bytes.data(), static_cast<std::uint32_t>(bytes.size() - 3), kCDModeRecords), 0u);
  std::vector<std::uint16_t> keys;
  for (;;) {
    void* rec;
    std::uint16_t key, end;
    std::uint32_t length;
    ASSERT_EQ(cvsCDStreamNextRecord(&r, &rec, &key, &length, &end), 0u);
    if (end) break;
    keys.push_back(key);
  }
  // The leading word 0100 is not reported as a record.
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{0xFF82, 0x81, 0x83, 0xFF85, 0xFF85, 0xFFA9, 0xAA}));
}

TEST_F(CDSinkTest, EmptyOutputsAndBadArguments) {
  cvsCDSink s;
  EXPECT_EQ(cvsCDSinkBegin(&s, 4, maker_, false), wpkCVSFailed);
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemory, maker_, false), 0u);
  cvsCDOutput out;
  // A value that no output has, to show that the end fills in the kind even when nothing was
  // written.
  out.kind = 9;
  ASSERT_EQ(cvsCDSinkEnd(&s, &out), 0u);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.data, 0u);
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemory, maker_, false), 0u);
  std::string big(65530, 't');
  EXPECT_EQ(cvsCDSinkWrite(&s, nullptr, 1, false), wpkCVSFailed);
  // 16 + 65530 = 65546 is more than the 65535 that the length word can hold.
  EXPECT_EQ(cvsCDSinkHotspotBegin(&s, 1, 5, big.data(), 65530), wpkCVSOutOfRange) << "record length past a word";
  EXPECT_EQ(cvsCDSinkParagraph(&s), wpkCVSFailed) << "released after a failure";
  EXPECT_EQ(cvsCDSinkEnd(&s, &out), wpkCVSFailed);
}

TEST_F(CDSinkTest, MemoryThatRunsOutGoesOnInAWorkFile) {
  std::vector<std::uint8_t> data(200001);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  cvsCDSink s;
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemoryThenFile, maker_, true), 0u);
  // Lowered so that the switch comes in the second write: 2 + 60000 bytes fit, a further 140001 do
  // not. What memory already holds must then reach the file ahead of the new bytes.
  s.memoryLimit = 70000;
  ASSERT_EQ(cvsCDSinkWrite(&s, data.data(), 60000, false), 0u);
  EXPECT_EQ(s.kind, kCDOutMemoryThenFile);
  ASSERT_EQ(cvsCDSinkWrite(&s, data.data() + 60000, 140001, true), 0u);
  EXPECT_EQ(s.kind, kCDOutFile);
  ASSERT_EQ(cvsCDSinkParagraph(&s), 0u);
  cvsCDOutput out;
  ASSERT_EQ(cvsCDSinkEnd(&s, &out), 0u);
  EXPECT_EQ(out.kind, 1);
  std::string path = dir_ + "/out0";
  // For a file the size is that of the path with its terminator, not of the file's contents.
  EXPECT_EQ(out.size, path.size() + 1);
  std::vector<std::uint8_t> want = Bytes("0100");
  want.insert(want.end(), data.begin(), data.end());
  want.push_back(0);  // pad: 2 + 200001 bytes are odd
  want.push_back(0x81);
  want.push_back(0x02);
  EXPECT_EQ(Data(out), want);

  // Memory alone fails and leaves nothing behind.
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemory, maker_, false), 0u);
  s.memoryLimit = 70000;
  EXPECT_EQ(cvsCDSinkWrite(&s, data.data(), 100000, false), wpkCVSOutOfMemory);
  // The failed write has itself given up the buffer, so the sink needs no discard before it is
  // used again.
  EXPECT_EQ(s.buffer, 0u);
}

TEST_F(CDSinkTest, AGrowingOutputIsMovedOnlyAFewTimes) {
  // 100,000 records of 2 bytes: the room grows by doubling, not record by
  // record (each growth may copy everything written so far).
  constexpr int kRecords = 100000;
  cvsCDSink s;
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutMemory, maker_, false), 0u);
  int growths = 0;
  for (int i = 0; i < kRecords; ++i) {
    const std::uint32_t before = s.capacity;
    ASSERT_EQ(cvsCDSinkParagraph(&s), 0u);
    // Adds 1 whenever a record changed the capacity. Growth record by record would count far
    // beyond the limit of 20.
    growths += s.capacity != before;
  }
  EXPECT_LE(growths, 20) << "about log2 of 200,000 bytes";
  cvsCDOutput out;
  ASSERT_EQ(cvsCDSinkEnd(&s, &out), 0u);
  EXPECT_EQ(out.size, 2u * kRecords) << "the end trims the spare room";
  const std::vector<std::uint8_t> bytes = Data(out);
  ASSERT_EQ(bytes.size(), 2u * kRecords);
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[2 * kRecords - 1], 0x02);
}

TEST_F(CDSinkTest, FileOutputStagesAndIsDeletedWhenDiscarded) {
  std::vector<std::uint8_t> data(150000, 0x5A);
  cvsCDSink s;
  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutFile, maker_, false), 0u);
  ASSERT_EQ(cvsCDSinkWrite(&s, data.data(), 10, false), 0u);
  // A small write is followed by a large one, and then by a short record. The file must hold all
  // of them with the record last, whichever way the sink passed them on.
  ASSERT_EQ(cvsCDSinkWrite(&s, data.data(), 149990, false), 0u);
  ASSERT_EQ(cvsCDSinkText(&s, 1, "hi", 2), 0u);
  cvsCDOutput out;
  ASSERT_EQ(cvsCDSinkEnd(&s, &out), 0u);
  std::vector<std::uint8_t> got = Data(out);
  ASSERT_EQ(got.size(), 150000u + 10);
  // The text record has 8 + 2 = 10 bytes, an even length, so no pad follows and it forms the end
  // of the file.
  EXPECT_EQ(std::vector<std::uint8_t>(got.end() - 10, got.end()), Bytes("85FF 0A00 01000000 6869"));

  ASSERT_EQ(cvsCDSinkBegin(&s, kCDOutFile, maker_, false), 0u);
  // Copied beforehand, so the check after the discard does not depend on what the sink still
  // holds. The file exists from the beginning of the output, before anything is written.
  std::string path = s.path;
  EXPECT_TRUE(std::filesystem::exists(path));
  cvsCDSinkDiscard(&s);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

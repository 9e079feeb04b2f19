// The record stream: the data-type word, pad bytes and one step back,
// records cut short, lengths that do not pass their header, host forms of
// word and long records, block mode, and the same stream read from a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cdstream.h"
#include "ods.h"
#include "rt_hex.h"

namespace {

struct Read {
  wpkCVSResult result;
  std::uint16_t key, end;
  std::vector<std::uint8_t> host;
};

Read Next(cvsCDStream& s) {
  Read r{};
  void* rec = nullptr;
  std::uint32_t length = 0;
  r.result = cvsCDStreamNextRecord(&s, &rec, &r.key, &length, &r.end);
  if (rec) r.host.assign(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length);
  return r;
}

// Every record until the end or a failure: keys, then the last result.
std::vector<std::uint16_t> Keys(cvsCDStream& s, wpkCVSResult* last) {
  std::vector<std::uint16_t> keys;
  for (;;) {
    Read r = Next(s);
    *last = r.result;
    if (r.result != 0 || r.end) return keys;
    keys.push_back(r.key);
  }
}

TEST(CDStream, TheDataTypeWordIsSkippedInRecordModeOnly) {
  std::vector<std::uint8_t> body = Bytes("0100 8102 8304 0700");
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), 8, kCDModeRecords), 0u);
  wpkCVSResult last;
  EXPECT_EQ(Keys(s, &last), (std::vector<std::uint16_t>{0x81, 0x83}));
  EXPECT_EQ(last, 0u);
  Read after = Next(s);
  EXPECT_EQ(after.result, 0u) << "asking after the last record";
  EXPECT_EQ(after.end, 1);
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), 8, kCDModeBlocks), 0u);
  std::uint32_t n;
  void* data;
  ASSERT_EQ(cvsCDStreamNextBlock(&s, 3, &n, &data), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(static_cast<std::uint8_t*>(data)[0], 0x01) << "blocks start at offset 0";
  EXPECT_EQ(Next(s).result, wpkCVSOutOfRange) << "records of a block reader";
  ASSERT_EQ(cvsCDStreamNextBlock(&s, 100, &n, &data), 0u);
  EXPECT_EQ(n, 5u);
  ASSERT_EQ(cvsCDStreamNextBlock(&s, 100, &n, &data), 0u);
  EXPECT_EQ(n, 0u);
}

TEST(CDStream, AnOddRecordIsFollowedByItsPadAndOneStepBackCoversBoth) {
  std::vector<std::uint8_t> body = Bytes("8105 414243 00 8304 0900");
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  Read first = Next(s);
  ASSERT_EQ(first.result, 0u);
  EXPECT_EQ(first.host, Bytes("8105 414243"));
  EXPECT_EQ(s.position, 6u);
  EXPECT_EQ(cvsCDStreamUnget(&s), 0u);
  EXPECT_EQ(s.position, 0u);
  EXPECT_EQ(cvsCDStreamUnget(&s), wpkCVSFailed) << "only one step back";
  EXPECT_EQ(Next(s).key, 0x81);
  EXPECT_EQ(Next(s).key, 0x83);
  EXPECT_EQ(cvsCDStreamRestart(&s), 0u);
  EXPECT_EQ(Next(s).key, 0x81);
}

TEST(CDStream, RecordsCutShortAreRefused) {
  struct {
    const char* name;
    std::string hex;
    std::vector<std::uint16_t> before;
  } cases[] = {
      {"odd record at the end without its pad", "8304 0900 8103 41", {0x83}},
      {"word record past the end", "85FF 2000 01000000", {}},
      {"long length far past the end", "9400 F0FFFFFF 0000", {}},
      {"header cut", "8304 0900 85", {0x83}},
      {"long header cut", "9400 0800", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> body = Bytes(c.hex);
    cvsCDStream s;
    ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
    wpkCVSResult last;
    EXPECT_EQ(Keys(s, &last), c.before) << c.name;
    EXPECT_EQ(last, wpkCVSReadError) << c.name;
    EXPECT_EQ(Next(s).result, wpkCVSFailed) << c.name << ": the reader is released";
  }
}

TEST(CDStream, ALengthThatDoesNotPassItsHeaderTakesTheHeaderOnly) {
  // A byte record claiming length 1, a word record claiming 0, a long one
  // claiming 3: each comes out as its header and the next one follows it.
  std::vector<std::uint8_t> body = Bytes("AA01 85FF 0000 9700 03000000 8304 0500");
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  Read a = Next(s), b = Next(s), c = Next(s), d = Next(s);
  EXPECT_EQ(a.host, Bytes("AA02"));
  EXPECT_EQ(b.host, Bytes("85FF 0400"));
  EXPECT_EQ(c.host, Bytes("9700 0000 08000000"));
  EXPECT_EQ(d.key, 0x83);
  EXPECT_EQ(d.host, Bytes("8304 0500"));
  EXPECT_EQ(Next(s).end, 1);
}

// Fills the stack below the caller with non-zero bytes, so that bytes a
// callee hands out without writing them show up.
[[gnu::noinline]] void DirtyTheStack() {
  volatile unsigned char junk[16384];
  for (auto& b : junk) b = 0xA5;
}

TEST(CDStream, AHeaderOnlyRecordHasNoUndefinedBytes) {
  // The host long header has two bytes of padding after its signature:
  // they come out 0 whatever the stack held before (a copy of a header
  // structure built on the stack handed them out as they were).
  std::vector<std::uint8_t> body = Bytes("9700 03000000 85FF 0000 AA01");
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  DirtyTheStack();
  EXPECT_EQ(Next(s).host, Bytes("9700 0000 08000000"));
  DirtyTheStack();
  EXPECT_EQ(Next(s).host, Bytes("85FF 0400"));
  DirtyTheStack();
  EXPECT_EQ(Next(s).host, Bytes("AA02"));
  cvsCDStreamClose(&s);
}

TEST(CDStream, RecordsComeOutInHostForm) {
  std::vector<std::uint8_t> body = Bytes("85FF 0D00 0101000A 48656C6C6F 00  9400 0E000000 11223344 AABBCCDD  7702 ");
  cvsCDStream s;
  ASSERT_EQ(cvsCDStreamOpenMemory(&s, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  EXPECT_EQ(Next(s).host, Bytes("85FF 0D00 0101000A 48656C6C6F"));
  EXPECT_EQ(Next(s).host, Bytes("9400 0000 10000000 11223344 AABBCCDD")) << "long header widened, length the host one";
  Read unknown = Next(s);
  EXPECT_EQ(unknown.key, 0x77);
  EXPECT_EQ(unknown.host, Bytes("7702")) << "unknown kinds pass whole";
}

TEST(CDStream, AFileGivesTheSameRecordsAsMemory) {
  std::vector<std::uint8_t> body = Bytes("0100 8105 414243 00 85FF 0900 0101000A 58 00 8304 0200");
  std::vector<std::uint8_t> big(9000, 'x');  // a record larger than the file cache
  std::vector<std::uint8_t> head = Bytes("9400 32230000 00000000");  // length 6 + 4 + 9000
  body.insert(body.end(), head.begin(), head.end());
  body.insert(body.end(), big.begin(), big.end());
  char path[] = "/tmp/cdstream.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  cvsCDStream mem, file;
  ASSERT_EQ(cvsCDStreamOpenMemory(&mem, body.data(), static_cast<std::uint32_t>(body.size()), kCDModeRecords), 0u);
  ASSERT_EQ(cvsCDStreamOpenFile(&file, path, kCDModeRecords), 0u);
  for (int i = 0; i < 5; ++i) {
    Read a = Next(mem), b = Next(file);
    EXPECT_EQ(a.result, b.result) << i;
    EXPECT_EQ(a.end, b.end) << i;
    EXPECT_EQ(a.host, b.host) << i;
    if (i == 1) {
      EXPECT_EQ(cvsCDStreamUnget(&file), 0u);
      EXPECT_EQ(Next(file).host, a.host);
    }
  }
  EXPECT_EQ(Next(file).end, 1);
  cvsCDStreamClose(&file);
  cvsCDStreamClose(&mem);
  unlink(path);
  cvsCDStream missing;
  EXPECT_EQ(cvsCDStreamOpenFile(&missing, path, kCDModeRecords), wpkCVSFileNotFound);
}

}  // namespace

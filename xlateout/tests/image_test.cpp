// Image body parts called directly with the task's state in this process:
// an image held in memory goes through a file of the task's own that is
// gone afterwards, a library file stays where it is, and a file that
// cannot be read whole or is missing fails the one message (the read loop
// ends).  What the parts look like in a message is tested through the
// running relay (tests/outbound_conversion_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "xo_fixture.h"

namespace xotest {
namespace {

namespace fs = std::filesystem;

class Image : public XlateoutTest {
 protected:
  void SetUp() override {
    XlateoutTest::SetUp();
    UseWorkDirectory();
    Prepare();
    StartInProcess();
    ASSERT_EQ(OCAllocConversionBuffs(task_), NOERROR);
    OCClearMsgState(task_);
    OC_CONTEXT* oc = OCContext(task_);
    oc->sw.mime = 1;
    oc->sw.encoding = OC_ENC_BASE64;
    oc->m.chunkLimit = OCChunkLimit(OC_ENC_BASE64);
  }

  void TearDown() override {
    if (task_ >= 0 && OCContext(task_) != nullptr) OCFreeConversionBuffs(task_);
    XlateoutTest::TearDown();
  }

  // The part of a PCX image whose data is `data` (kind 0 bytes, kind 1 a path).
  STATUS Convert(std::uint16_t kind, void* data, std::uint32_t size, WORD encoding = OC_ENC_BASE64) {
    BFDesc bf{kind, size, data};
    BPDesc bp{kBPTypePCX, 0, kBPCharsetNone, 0, nullptr, nullptr, nullptr, nullptr};
    BodyPartListEntry entry{1, &bf, &bp};
    OC_BODY_PART node{};
    node.include = 1;
    node.entry = &entry;
    node.encoding = encoding;
    node.hdr.type = OCR_IMAGE;
    node.hdr.write = 1;
    return OCConvertImageBodyPart(task_, &node);
  }
};

TEST_F(Image, InMemoryThroughAFileOfItsOwnThatIsGoneAfterwards) {
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  for (WORD enc : {OC_ENC_BASE64, OC_ENC_QP, OC_ENC_UU, OC_ENC_NONE}) {
    SCOPED_TRACE(enc);
    OCContext(task_)->m.chunkLimit = OCChunkLimit(enc);
    EXPECT_EQ(Convert(kBFDescMemory, bytes.data(), static_cast<std::uint32_t>(bytes.size()), enc), NOERROR) << Log();
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
  }
  // An empty image too.
  EXPECT_EQ(Convert(kBFDescMemory, bytes.data(), 0), NOERROR);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

// A file of 40,000 bytes with base64 is read as 32,768 and 7,232 bytes,
// and the rows ask to read again only while bytes are left.
TEST_F(Image, ReadInChunksOfTheLimit) {
  const std::string file = work_ + "/cvpc0003.pcx";
  std::ofstream(file, std::ios::binary) << std::string(40000, 'y');
  ASSERT_EQ(OCPartFileOpen(task_, file.c_str(), OC_ENC_BASE64), NOERROR);
  OCPartFile(task_)->uu.first = 1;
  std::vector<DWORD> reads;
  int again = 1;
  for (int guard = 0; again && guard < 10; ++guard) {
    ASSERT_EQ(OCPartFileRead(task_, &again), NOERROR);
    reads.push_back(OCGetCurSourceConversionBuff(task_)->length);
    ASSERT_EQ(OCPartFileEncode(task_, &again), NOERROR);
    ASSERT_EQ(OCPartFileWrite(task_, &again), NOERROR);
  }
  EXPECT_EQ(reads, (std::vector<DWORD>{32768, 7232}));
  EXPECT_EQ(OCPartFileEnd(task_, &again), NOERROR);
  EXPECT_EQ(OCPartFile(task_)->file, nullptr);
}

TEST_F(Image, LibraryFileStaysWhereItIs) {
  const std::string file = work_ + "/cvpc0001.pcx";
  std::ofstream(file, std::ios::binary) << std::string(70000, 'x');
  EXPECT_EQ(Convert(kBFDescFile, const_cast<char*>(file.c_str()), static_cast<std::uint32_t>(file.size() + 1)),
            NOERROR);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Image, UnreadableOrMissingFileFailsTheMessage) {
  struct Case {
    const char* name;
    std::string path;
    STATUS status;
  };
  // A directory opens, but no read of it gets its size: the part ends
  // instead of reading again and again.
  const std::vector<Case> cases = {
      {"a directory", work_, OCMsgFail(OC_STS_SHORTREAD)},
      {"a missing file", work_ + "/cvpc0002.pcx", OCMsgFail(OC_STS_TEMPFILE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    EXPECT_EQ(Convert(kBFDescFile, path.data(), static_cast<std::uint32_t>(path.size() + 1)), c.status);
  }
  // A path that does not end within its size is not followed.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_TRUE(OCIsMsgFail(Convert(kBFDescFile, unterminated, sizeof unterminated)));
  // An image in memory without a work directory to hold it.
  std::snprintf(OCContext(task_)->cfg.SMTPWork, sizeof OCContext(task_)->cfg.SMTPWork, "%s/missing", work_.c_str());
  char bytes[16] = {};
  EXPECT_TRUE(OCIsMsgFail(Convert(kBFDescMemory, bytes, sizeof bytes)));
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xotest

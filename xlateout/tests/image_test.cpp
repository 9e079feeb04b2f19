// Image body parts called directly with the task's state in this process:
// an image held in memory goes through a file of the task's own that is
// gone afterwards, a library file stays where it is, and a file that
// cannot be read whole or is missing fails the one message (the read loop
// ends).  What the parts look like in a message is tested through the
// running relay (tests/outbound_conversion_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "compound.h"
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

namespace xotest {
namespace {

class LoneImage : public XlateoutTest {
 protected:
  // A body that is one PCX image with its body-part marker: it renders to
  // the image part alone.  `file` gets the PCX.
  void DepositImageOnly(const std::string& file, const std::vector<Item>& extra, NOTEID* id) {
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; im=Image.new('L',(64,48)); "
                           "im.putdata([(i*5)%256 for i in range(64*48)]); im.save(sys.argv[1])\" " + file).c_str()),
              0);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t session = 0;
    ASSERT_EQ(wpCVSOpenSession(&session), 0u);
    const std::uint16_t app = 256;
    wpCVSSetConfig(session, wpkCVSSELCharSetApp, sizeof app, &app);
    BFDesc image{kBFDescMemory, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    BPDesc desc{kBPTypePCX, 0, kBPCharsetNone, 0, nullptr, nullptr, nullptr, nullptr};
    std::uint32_t object = 0;
    ASSERT_EQ(wpCVSConvertImageToRichText(session, &image, &desc, 0, &object), 0u);
    void* view = nullptr;
    ASSERT_EQ(wpCVSObjectLock(object, &view), 0u);
    const BFDesc* rt = static_cast<const BFDesc*>(view);
    // The records behind the rich-text type word.
    std::string value(2, '\0');
    value[0] = static_cast<char>(TYPE_COMPOSITE & 0xFF);
    value[1] = static_cast<char>(TYPE_COMPOSITE >> 8);
    const auto* p = static_cast<const BYTE*>(rt->data);
    value.append(reinterpret_cast<const char*>(p) + ((p[0] | (p[1] << 8)) == TYPE_COMPOSITE ? 2 : 0),
                 rt->size - ((p[0] | (p[1] << 8)) == TYPE_COMPOSITE ? 2 : 0));
    depositHook_ = [&](HANDLE note) {
      HANDLE ct = NULLHANDLE;
      ASSERT_EQ(CompoundTextCreate(note, "Body", &ct), NOERROR);
      ASSERT_EQ(CompoundTextAssimilateBuffer(ct, value.data(), static_cast<DWORD>(value.size()), 0), NOERROR);
      ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    };
    std::vector<Item> items = {{"Form", {"Memo"}}, {"From", {"CN=Alice Admin/O=ACME"}},
                               {"Recipients", {"a@example.com"}}, {"Subject", {"image only"}}};
    items.insert(items.end(), extra.begin(), extra.end());
    *id = Deposit(items, nullptr);
    depositHook_ = nullptr;
    wpCVSObjectUnlock(object);
    wpCVSObjectFree(object);
    wpCVSCloseSession(session);
  }
};

// An image alone labels the message (or its alternative) with its own
// type, name and transfer encoding; nothing of a header is in the body.
TEST_F(LoneImage, LabelsItsContainer) {
  Prepare();
  const std::string file = dir_ + "/lone.pcx";
  struct Case {
    const char* name;
    std::vector<Item> extra;
    const char* topType;
  };
  const std::vector<Case> cases = {
      {"base64", {}, "application/octet-stream"},
      {"quoted-printable", {{"SMTPEncoding", {"Q"}}}, "application/octet-stream"},
      {"beside its encapsulated form", {{"MailFormat", {"B"}}}, "multipart/alternative"},
  };
  std::vector<NOTEID> ids(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) DepositImageOnly(file, cases[i].extra, &ids[i]);
  StartInProcess();
  ASSERT_EQ(Pass(), NOERROR) << Log();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(State(ids[i]), 4);
    const auto q = Queued(ids[i]);
    ASSERT_EQ(q.size(), 1u);
    const ParsedMessage p = Parse(q[0].text, true);
    EXPECT_EQ(p.defects, "") << q[0].text;
    EXPECT_EQ(p.contentType, cases[i].topType);
    ASSERT_GE(p.parts.size(), 1u) << q[0].text;
    const ParsedPart& image = p.parts[0];
    EXPECT_EQ(image.type, "application/octet-stream") << q[0].text;
    EXPECT_EQ(image.fileName.rfind(".pcx"), image.fileName.size() - 4) << image.fileName;
    ASSERT_NE(image.image, "") << q[0].text;
    EXPECT_EQ(image.image.substr(0, 10), "PCX 64x48 ");
    // No header line went into the data.
    EXPECT_EQ(image.payload.find("Content-"), std::string::npos);
  }
}

}  // namespace
}  // namespace xotest

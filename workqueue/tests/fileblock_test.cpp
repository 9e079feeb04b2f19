// Attachment blocks: two blocks written in interleaved pieces, the message
// saved, opened again and each block read back byte for byte, through the
// work queue and, independently, through the "$FILE" items the core reads;
// the refusals (past the end, a full name field, a copy) and the objects of
// a discarded message.
#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"
#include "wq_test_env.h"
#include "zdbobject.h"

namespace {

using wqtest::WQEnv;

class FileBlockTest : public WQEnv {};

WQSFileDesc Desc(const char* name, DWORD size, WORD host) {
  WQSFileDesc d{};
  std::strncpy(d.fileName, name, sizeof d.fileName - 1);
  d.fileSize = size;
  d.hostType = host;
  d.fileAttributes = 1;
  d.created.Innards[0] = 100;
  d.created.Innards[1] = 2460000;
  d.modified.Innards[0] = 200;
  d.modified.Innards[1] = 2460001;
  return d;
}

// Every byte value, many times over, so a shifted or dropped piece shows.
std::string Binary(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
  return s;
}

std::string ReadBack(WQSMsg* m, const WQSFileBlock& fb, DWORD piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (DWORD at = 0;;) {
    DWORD n = 0;
    EXPECT_EQ(WQSGetFileBlockData(m, &fb, at, buf.data(), piece, &n), NOERROR);
    if (n == 0) break;
    out.append(buf.data(), n);
    at += n;
  }
  return out;
}

TEST_F(FileBlockTest, TwoBlocksWrittenInPiecesReadBackAfterReopen) {
  // A block larger than one chunk and a short one with NULs and high bytes.
  const std::string big = Binary(150000, 7);
  const std::string small("\0\xff\x01zip\r\n\x80", 9);
  const WQSFileDesc descs[] = {Desc("report.pdf", 150000, HOST_MSDOS), Desc("b\xc3\xa4r.bin", 9, HOST_MAC)};

  WQSMsg m{};
  ASSERT_EQ(WQSCreateMsg(&outq_, WQ_MSGTYPE_EXTENDED, &m), NOERROR);
  WQSFileBlock a{}, b{};
  ASSERT_EQ(WQSCreateFileBlock(&m, &descs[0], &a), NOERROR);
  ASSERT_EQ(WQSCreateFileBlock(&m, &descs[1], &b), NOERROR);
  EXPECT_EQ(a.writePos, 0u);
  EXPECT_EQ(a.objectSize, 150000u);
  EXPECT_NE(a.objectID, b.objectID);
  WORD count = 0;
  ASSERT_EQ(WQSGetNumFileBlocks(&m, &count), NOERROR);
  EXPECT_EQ(count, 2);

  // Interleaved pieces, one of them larger than a chunk.
  ASSERT_EQ(WQSAppendFileBlock(&m, &a, big.data(), 1), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &b, small.data(), 4), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &a, big.data() + 1, 70000), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &a, big.data() + 70001, 0), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &b, small.data() + 4, 5), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &a, big.data() + 70001, 79999), NOERROR);
  EXPECT_EQ(a.writePos, 150000u);
  // Past the end: refused, the position kept.
  EXPECT_EQ(WQSAppendFileBlock(&m, &b, "x", 1), ERR_WQ_CORRUPT);
  EXPECT_EQ(b.writePos, 9u);
  ASSERT_EQ(WQSCloseAndSaveMsg(&m), NOERROR);
  const NOTEID id = m.image.info.noteID;

  WQSMsg r{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &r), NOERROR);
  ASSERT_EQ(WQSGetNumFileBlocks(&r, &count), NOERROR);
  ASSERT_EQ(count, 2);
  const std::string want[] = {big, small};
  for (WORD i = 0; i < 2; ++i) {
    WQSFileBlock fb{};
    WQSFileDesc d{};
    ASSERT_EQ(WQSGetFileBlockInfo(&r, i, &fb, &d), NOERROR);
    EXPECT_EQ(std::memcmp(&d, &descs[i], sizeof d), 0) << i;
    EXPECT_EQ(fb.objectID, i == 0 ? a.objectID : b.objectID);
    EXPECT_EQ(fb.writePos, want[i].size());
    EXPECT_EQ(ReadBack(&r, fb, 4096), want[i]) << i;
    EXPECT_EQ(ReadBack(&r, fb, 200000), want[i]) << i;
    char c = 0;
    DWORD n = 1;
    EXPECT_EQ(WQSGetFileBlockData(&r, &fb, fb.objectSize + 1, &c, 1, &n), ERR_WQ_CORRUPT);
    EXPECT_EQ(n, 0u);
  }
  EXPECT_EQ(WQSGetFileBlockInfo(&r, 2, nullptr, nullptr), ERR_WQ_CORRUPT);

  // The "$FILE" items as the core reads them: summary items naming the
  // same objects, with the description's fields; extracted, the same bytes.
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  ASSERT_EQ(ZDBItemInfo(r.hNote, "$FILE", 5, &item, &type, &value, &len), NOERROR);
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      ASSERT_EQ(ZDBItemInfoNext(r.hNote, item, "$FILE", 5, &item, &type, &value, &len), NOERROR);
    }
    WORD flags = 0;
    ASSERT_EQ(ZDBItemQuery(r.hNote, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_TRUE(flags & ITEM_SUMMARY);
    ZDBFILEINFO info{};
    ASSERT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &info), NOERROR);
    EXPECT_EQ(std::string(info.FileName, info.FileNameLength), descs[i].fileName);
    EXPECT_EQ(info.ObjectID, i == 0 ? a.objectID : b.objectID);
    EXPECT_EQ(info.FileSize, descs[i].fileSize);
    EXPECT_EQ(info.HostType, descs[i].hostType);
    EXPECT_EQ(info.FileAttributes, descs[i].fileAttributes);
    EXPECT_EQ(std::memcmp(&info.FileModified, &descs[i].modified, sizeof(TIMEDATE)), 0);
    OSUnlockBlock(value);
    const std::string out = dir_ + "/extract" + std::to_string(i);
    ASSERT_EQ(ZDBNoteExtractFile(r.hNote, item, out.c_str(), nullptr), NOERROR);
    EXPECT_EQ(testsupport::ReadFile(out), want[i]) << i;
  }
  EXPECT_EQ(ZDBItemInfoNext(r.hNote, item, "$FILE", 5, &item, nullptr, nullptr, nullptr), ERR_WQ_ITEM_NOT_FOUND);
  WQSCloseMsg(&r);
}

TEST_F(FileBlockTest, RefusalsAndTheObjectsOfADiscardedMessage) {
  WQSMsg m{};
  ASSERT_EQ(WQSCreateMsg(&inq_, WQ_MSGTYPE_SIMPLE, &m), NOERROR);
  WQSFileDesc full = Desc("", 10, HOST_MSDOS);
  std::memset(full.fileName, 'n', sizeof full.fileName);   // no room for the terminator
  WQSFileBlock fb{};
  EXPECT_EQ(WQSCreateFileBlock(&m, &full, &fb), ERR_WQ_CORRUPT);
  const WQSFileDesc d = Desc("", 10, HOST_MSDOS);           // an empty name is a name
  ASSERT_EQ(WQSCreateFileBlock(&m, &d, &fb), NOERROR);
  ASSERT_EQ(WQSAppendFileBlock(&m, &fb, "0123456789", 10), NOERROR);
  DWORD size = 0;
  ASSERT_EQ(ZDBDbGetObjectSize(inq_.hDB, fb.objectID, &size, nullptr, nullptr), NOERROR);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(WQSCloseAndDiscardMsg(&m), NOERROR);
  EXPECT_NE(ZDBDbGetObjectSize(inq_.hDB, fb.objectID, &size, nullptr, nullptr), NOERROR);

  // Neither a stored message opened again nor a copy takes new blocks.
  const NOTEID id = MakeInbound({"a@x.test"}, "body\r\n");
  WQSMsg opened{}, copy{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &opened), NOERROR);
  EXPECT_EQ(WQSCreateFileBlock(&opened, &d, &fb), ERR_WQ_CORRUPT);
  WORD count = 1;
  EXPECT_EQ(WQSGetNumFileBlocks(&opened, &count), NOERROR);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(WQSCopyMsg(&inq_, &outq_, &opened, FALSE_, WQ_MSGTYPE_EXTENDED, &copy), NOERROR);
  EXPECT_EQ(WQSCreateFileBlock(&copy, &d, &fb), ERR_WQ_CORRUPT);
  WQSCloseAndDiscardMsg(&copy);
  WQSCloseMsg(&opened);
}

}  // namespace

// The portable files: argument checks, the OS error translation, create
// and open modes, reads at and beyond the end, byte-range locks held by
// another process, and the existence test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cfile.h"
#include "ifile.h"

namespace {

// Gives each test an empty directory of its own and removes it with everything left inside, so
// tests can use fixed file names through Path.
class CFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cfiletest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(CFileErrors, OsErrorsBecomeFileStatuses) {
  // Several OS errors share one status, so the status alone does not tell which of them occurred;
  // ELOOP and EIO both give 775, for example.
  struct {
    int os, status;
  } cases[] = {{0, 0},          {EACCES, 769}, {EROFS, 769},  {EINVAL, 770}, {ENAMETOOLONG, 770},
               {EISDIR, 770},   {EBADF, 771},  {ENOENT, 772}, {EMFILE, 773}, {EAGAIN, 774},
               {EBUSY, 774},    {EEXIST, 775}, {EIO, 775},    {ENOSPC, 776}, {ENOMEM, 777},
               {ENFILE, 777},   {ENOLCK, 777}, {ELOOP, 775}};
  for (auto c : cases) {
    EXPECT_EQ(Error::statusFromOsCode(c.os), c.status) << c.os;
    if (c.os) {
      // The OS code goes into the upper 16 bits and the status into the lower ones. With EACCES as
      // 13 the result is 0x000D0301, where 0x0301 is 769.
      EXPECT_EQ(Error::makeStatus(c.os), (c.os << 16) | c.status);
    }
  }
}

TEST(CFileErrors, OpenModesAreChecked) {
  // Of the low bits, 1, 2 and 4 are each valid alone, 1 and 2 together are not, and 8 is accepted
  // beside 4 but not by itself. The other rows add higher bits to mode 1: 0x40 and 0x100 pass,
  // while 0x30, 0x80, 0x400 and 0x1000 are refused.
  struct {
    std::uint16_t mode;
    bool valid;
  } cases[] = {{0x0001, true}, {0x0002, true},  {0x0004, true},  {0x000C, true},  {0x0041, true},
               {0x0000, false}, {0x0003, false}, {0x0008, false}, {0x0031, false}, {0x0081, false},
               {0x0101, true},  {0x0401, false}, {0x1001, false}};
  for (auto c : cases) EXPECT_EQ(Settings::isValidOpenPerm(c.mode), c.valid) << std::hex << c.mode;
  // Starts as a plausible handle, so the -1 below proves that a refused open resets the output.
  int h = 5;
  EXPECT_EQ(cFileOpen("/tmp", 0x0003, &h), kFileInvalidArg);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(cFileOpen("", 0x0001, &h), kFileInvalidArg);
  EXPECT_EQ(cFileClose(-1), kFileInvalidHandle);
  EXPECT_EQ(cFileSeek(0, 0, 7, nullptr), kFileInvalidArg);
  std::uint32_t out;
  // The last argument is the size of the output; 2 does not match the four bytes of a 32-bit
  // handle.
  EXPECT_EQ(cFileGetPlatformHandle(3, &out, 2), kFileInvalidArg);
}

TEST_F(CFileTest, CreateOpenReadWriteSeek) {
  int h = 0;
  int s = cFileOpen(Path("missing").c_str(), 0x0001, &h);
  EXPECT_EQ(cFileStatusCode(s), kFileNotFound);
  // The upper half still carries the OS error, which is why the line above compares only the
  // status code.
  EXPECT_EQ(s >> 16, ENOENT);
  EXPECT_EQ(h, -1);
  // 0x0041 passes the mode check for opening, but creating a file with it is refused.
  EXPECT_EQ(cFileCreate(Path("a").c_str(), 0x0041, nullptr, &h), kFileFailed) << "read access";
  ASSERT_EQ(cFileCreate(Path("a").c_str(), 0x000C, nullptr, &h), 0);
  // The size is chosen for reads of 100000 bytes: the first is full, the second gets the remaining
  // 50000, and the third returns 0 bytes with a success status.
  std::vector<char> data(150000, 'z');
  std::uint32_t n = 0;
  ASSERT_EQ(cFileWrite(h, data.data(), static_cast<std::uint32_t>(data.size()), &n), 0);
  EXPECT_EQ(n, data.size());
  std::uint32_t pos = 0;
  ASSERT_EQ(cFileSeek(h, 0, kSeekBegin, &pos), 0);
  EXPECT_EQ(pos, 0u);
  std::vector<char> buf(100000);
  ASSERT_EQ(cFileRead(h, buf.data(), 100000, &n), 0);
  EXPECT_EQ(n, 100000u);
  // Set to 1 beforehand, so the 0 expected below must have been written by the call.
  std::uint16_t eof = 1;
  ASSERT_EQ(cFileIsEof(h, &eof), 0);
  EXPECT_EQ(eof, 0);
  ASSERT_EQ(cFileGetPosition(h, &pos), 0);
  EXPECT_EQ(pos, 100000u) << "the end-of-file test keeps the position";
  ASSERT_EQ(cFileRead(h, buf.data(), 100000, &n), 0);
  EXPECT_EQ(n, 50000u);
  ASSERT_EQ(cFileRead(h, buf.data(), 100000, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(cFileIsEof(h, &eof), 0);
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(cFileClose(h), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(cFileGetSize(Path("a").c_str(), &size), 0);
  EXPECT_EQ(size, 150000u);
  // Create again truncates.
  ASSERT_EQ(cFileCreate(Path("a").c_str(), 0x000C, nullptr, &h), 0);
  EXPECT_EQ(cFileClose(h), 0);
  EXPECT_EQ(cFileGetSize(Path("a").c_str(), &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(cFileRename(Path("a").c_str(), Path("b").c_str()), 0);
  // The rename moved the file, so its old name can no longer be removed.
  EXPECT_EQ(cFileStatusCode(cFileRemove(Path("a").c_str())), kFileNotFound);
  EXPECT_EQ(cFileRemove(Path("b").c_str()), 0);
}

TEST_F(CFileTest, ExistenceAndDirectories) {
  std::uint16_t exists = 0;
  EXPECT_EQ(cFileIsExist(dir_.c_str(), &exists), 0);
  EXPECT_EQ(exists, 1) << "a directory exists";
  EXPECT_EQ(cFileIsExist(Path("none").c_str(), &exists), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(cFileCreateDir(Path("d").c_str()), 0);
  // An existing directory is an error here, not a success.
  EXPECT_EQ(cFileStatusCode(cFileCreateDir(Path("d").c_str())), kFileFailed);
  EXPECT_EQ(cFileRemoveDir(Path("d").c_str()), 0);
  // One byte more than the longest path, for the terminator.
  char buf[kFileSpecMax + 1];
  EXPECT_EQ(cFileGetTempDir(buf), 0);
  EXPECT_STREQ(buf, "/tmp");
  EXPECT_EQ(cFileGetCurrentDir(buf), 0);
  EXPECT_EQ(buf[0], '/');
  std::uint32_t free = 0;
  EXPECT_EQ(cFileGetDiskFree(dir_.c_str(), &free), 0);
  EXPECT_GT(free, 0u);
}

TEST_F(CFileTest, ARangeHeldByAnotherProcessFailsAtOnce) {
  int h;
  ASSERT_EQ(cFileCreate(Path("locked").c_str(), 0x000C, nullptr, &h), 0);
  std::uint32_t n;
  ASSERT_EQ(cFileWrite(h, "0123456789", 10, &n), 0);
  // Through ready the child reports that it has its lock; done keeps the child alive, and with it
  // the lock, until the parent has made its attempts.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    int ch;
    // The child opens the file itself and does not use the handle inherited from the parent.
    cFileOpen(Path("locked").c_str(), 0x0004, &ch);
    // The arguments are offset and length, so the child holds bytes 2 to 5. The parent's attempt
    // on bytes 4 and 5 overlaps that range, while bytes 6 and 7 start right after it.
    char c = cFileLock(ch, 2, 4) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // Leaves without running the exit handlers and static destructors that the child inherited
    // from the test program.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried its lock, so the parent's attempt cannot come first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::uint32_t before = 0, after = 0;
  // A position away from the start and from the tested range, so a failed lock that moved it would
  // be noticed.
  cFileSeek(h, 7, kSeekBegin, &before);
  int s = cFileLock(h, 4, 2);
  EXPECT_EQ(cFileStatusCode(s), kFileLocked);
  cFileGetPosition(h, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(cFileLock(h, 6, 2), 0) << "outside the held range";
  EXPECT_EQ(cFileUnlock(h, 6, 2), 0);
  (void)!write(done[1], "x", 1);
  int status;
  // The range becomes free when the child ends, so the last lock has to wait for that.
  waitpid(child, &status, 0);
  EXPECT_EQ(cFileLock(h, 4, 2), 0) << "free once the other process ended";
  cFileClose(h);
}

}  // namespace

// Work files without a session: results of file statuses by operation,
// full work paths, last name components, random digits, unique names that
// never reuse an existing file, and the file operations by handle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfile.h"
#include "cvsfiles.h"

namespace {

// Widens and narrows one character at a time, which is right only for ASCII text.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string A(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The name converter handed to cvsFilesCreateUnique. Returning true accepts the name; a converter
// that returns false makes the creation fail.
bool Ascii(const std::u16string& name, std::string* out) {
  *out = A(name);
  return true;
}

TEST(CvsFiles, FileStatusesGiveTheResultsOfTheirOperation) {
  using Op = cvsFileOp;
  // Each row holds a status and its result for six operations. Only 775 depends on the operation:
  // 19 for create, 20 for delete, 17 for read, 18 for write, 16 for open and 1 for close. The last
  // row has bits set above the low 16, and they do not change the result of 772.
  struct {
    int status;
    wpkCVSResult create, del, read, write, open, close;
  } rows[] = {
      {0, 0, 0, 0, 0, 0, 0},         {769, 1, 1, 1, 1, 1, 1},       {770, 15, 15, 15, 15, 15, 15},
      {771, 3, 3, 3, 3, 3, 3},       {772, 16, 16, 16, 16, 16, 16}, {773, 22, 22, 22, 22, 22, 22},
      {774, 21, 21, 21, 21, 21, 21}, {775, 19, 20, 17, 18, 16, 1},  {776, 23, 23, 23, 23, 23, 23},
      {777, 1, 1, 1, 1, 1, 1},       {(2 << 16) | 772, 16, 16, 16, 16, 16, 16},
  };
  for (auto r : rows) {
    SCOPED_TRACE(r.status);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Create), r.create);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Delete), r.del);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Read), r.read);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Write), r.write);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Open), r.open);
    EXPECT_EQ(cvsMapFileError(r.status, Op::Close), r.close);
  }
  EXPECT_EQ(cvsFileTypeLookup(3)->prefixId, 13u);
  EXPECT_EQ(cvsFileTypeLookup(1)->extensionId, 24u);
  // An unknown type gives a null pointer, so a caller with an unchecked type must test the result
  // before using it.
  EXPECT_EQ(cvsFileTypeLookup(7), nullptr);
}

TEST(CvsFiles, FullWorkPaths) {
  // A relative path is joined to the current directory, and the result gets one closing separator
  // without doubling an existing one. "c:/work" counts as a full path, while "c:work" loses its
  // drive and is joined. With both parts empty the result stays empty, with no separator added.
  struct {
    const char *configured, *cwd, *want;
  } cases[] = {
      {"tmp/work", "/home/mail", "/home/mail/tmp/work/"},
      {"", "/home/mail", "/home/mail/"},
      {"tmp", "/", "/tmp/"},
      {"/var/work", "/home/mail", "/var/work/"},
      {"/var/work/", "/home/mail", "/var/work/"},
      {"c:/work", "/home/mail", "c:/work/"},
      {"c:work", "/home/mail", "/home/mail/work/"},
      {"", "", ""},
  };
  for (auto c : cases)
    EXPECT_EQ(A(cvsFilesFullWorkPath(U(c.configured), U(c.cwd), u"/", u":")), c.want) << c.configured;
}

TEST(CvsFiles, LastComponentsAndDigits) {
  EXPECT_EQ(A(cvsFilesLastComponent(u"/a/b/c.txt", u"/", u":")), "c.txt");
  EXPECT_EQ(A(cvsFilesLastComponent(u"c:name", u"/", u":")), "name");
  EXPECT_EQ(A(cvsFilesLastComponent(u"plain", u"/", u":")), "plain");
  EXPECT_EQ(A(cvsFilesLastComponent(u"dir/", u"/", u":")), "");
  std::u16string name = u"ab.....z";
  cvsFilesPutDigits(name, 2, 5, 42);
  EXPECT_EQ(A(name), "ab00042z");
  // Only the lowest three digits of 31234 fit. 234 overwrites positions 2 to 4, and the 42 of the
  // earlier call stays behind them.
  cvsFilesPutDigits(name, 2, 3, 31234);
  EXPECT_EQ(A(name), "ab23442z");
}

class CvsFilesDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvsfiles.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The closing slash is needed because file names are appended to dir_ directly, here and in
    // the work path passed to the library.
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    // The error code keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(CvsFilesDirTest, UniqueNamesTakeRandomDigitsAndNeverAnExistingFile) {
  // The first creation takes 42. The second draws 42 again, finds it in use and goes on to 43.
  std::vector<std::uint16_t> draws = {42, 42, 43};
  std::size_t next = 0;
  auto random = [&] { return draws[next++ % draws.size()]; };
  std::u16string name;
  int fd = -1;
  ASSERT_EQ(cvsFilesCreateUnique(U(dir_), u"cva", u".bin", Ascii, &name, &fd, random), wpkCVSOK);
  EXPECT_EQ(A(name), dir_ + "cva00042.bin");
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cvsFileClose(fd), wpkCVSOK);
  // 42 is taken now: the next draw is used instead, the first file stays.
  std::ofstream(dir_ + "cva00042.bin") << "kept";
  ASSERT_EQ(cvsFilesCreateUnique(U(dir_), u"cva", u".bin", Ascii, &name, nullptr, random), wpkCVSOK);
  EXPECT_EQ(A(name), dir_ + "cva00043.bin");
  std::ifstream kept(dir_ + "cva00042.bin");
  std::string text;
  kept >> text;
  // Had the second creation opened the existing file for writing from scratch, this text would be
  // gone.
  EXPECT_EQ(text, "kept");
  // A symbolic link at the name is not followed.
  std::filesystem::create_symlink(dir_ + "target", dir_ + "cvl00042.tmp");
  draws = {42, 7};
  // The lambda holds references, so the new draws apply at once, but the position must go back to
  // 0 for 42 to be tried first.
  next = 0;
  ASSERT_EQ(cvsFilesCreateUnique(U(dir_), u"cvl", u".tmp", Ascii, &name, nullptr, random), wpkCVSOK);
  EXPECT_EQ(A(name), dir_ + "cvl00007.tmp");
  // The link points to a missing file. Creating through it would have made the target appear.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "target"));
}

TEST_F(CvsFilesDirTest, ALongPrefixTakesNoDigitsAndFailsOnceItsNameExists) {
  std::u16string name;
  // Prefix and digits share 8 characters: "cva" leaves room for five digits, while "longprefix" is
  // cut to "longpref" and leaves none. Another try can only give the same name, so the second call
  // fails.
  ASSERT_EQ(cvsFilesCreateUnique(U(dir_), u"longprefix", u".x", Ascii, &name, nullptr), wpkCVSOK);
  EXPECT_EQ(A(name), dir_ + "longpref.x");
  EXPECT_EQ(cvsFilesCreateUnique(U(dir_), u"longprefix", u".x", Ascii, &name, nullptr), wpkCVSCreateError);
  EXPECT_EQ(cvsFilesCreateUnique(U(dir_ + "missing/"), u"cv", u".x", Ascii, &name, nullptr), wpkCVSCreateError);
  auto refuse = [](const std::u16string&, std::string*) { return false; };
  EXPECT_EQ(cvsFilesCreateUnique(U(dir_), u"cv", u".x", refuse, &name, nullptr), wpkCVSCreateError);
}

TEST_F(CvsFilesDirTest, FileOperationsByHandle) {
  std::u16string name;
  int fd = -1;
  ASSERT_EQ(cvsFilesCreateUnique(U(dir_), u"cvt", u".txt", Ascii, &name, &fd), wpkCVSOK);
  EXPECT_EQ(cvsFileWrite(fd, "hello world", 11), wpkCVSOK);
  std::uint32_t size = 0;
  EXPECT_EQ(cvsFileSize(fd, &size), wpkCVSOK);
  EXPECT_EQ(size, 11u);
  // The write left the position at the end, 11. Offset 6 is where "world" starts.
  EXPECT_EQ(cvsFileSeek(fd, 6), wpkCVSOK);
  char buf[6] = "";
  EXPECT_EQ(cvsFileRead(fd, buf, 5), wpkCVSOK);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(cvsFileClose(fd), wpkCVSOK);
  // A negative handle is refused with the null-session result, by close and read alike.
  EXPECT_EQ(cvsFileClose(-1), wpkCVSNullSession);
  EXPECT_EQ(cvsFileRead(-1, buf, 1), wpkCVSNullSession);
}

}  // namespace

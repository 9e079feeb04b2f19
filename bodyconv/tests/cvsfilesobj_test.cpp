// The work files of a session: the full work path from the configured
// one, unique work files in it (owner-only, never reusing a name), the
// file calls by name and their results, the last name component.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cfile.h"
#include "cvs_session_fixture.h"
#include "cvsfiles.h"
#include "cvsfilesobj.h"

namespace {

using CvsSessionFiles = CvsWorkDirTest;

TEST_F(CvsSessionFiles, UniqueWorkFilesInTheWorkDirectory) {
  char name[1100];
  int fd = -1;
  ASSERT_EQ(cvsFileCreateUnique(session_, 3, name, sizeof name, &fd), 0u);
  ASSERT_GE(fd, 0);
  cFileClose(fd);
  std::string created = name;
  ASSERT_EQ(created.rfind(dir_ + "/", 0), 0u) << created;
  // Prefix and digits take 8 characters, the extension follows.
  std::string base = created.substr(dir_.size() + 1);
  EXPECT_GE(base.size(), 8u);
  struct stat st {};
  ASSERT_EQ(::stat(name, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cvsFileExists(session_, name), 0u);
  // A second one never takes the same name.
  char other[1100];
  ASSERT_EQ(cvsFileCreateUnique(session_, 3, other, sizeof other, nullptr), 0u);
  EXPECT_STRNE(name, other);
  EXPECT_EQ(cvsFileDelete(session_, name), 0u);
  EXPECT_EQ(cvsFileExists(session_, name), 16u);
  EXPECT_EQ(cvsFileDelete(session_, name), 16u);
  // Unknown type, no name buffer, a name buffer too small: nothing is left.
  EXPECT_EQ(cvsFileCreateUnique(session_, 7, name, sizeof name, nullptr), 1u);
  EXPECT_EQ(cvsFileCreateUnique(session_, 3, nullptr, 0, nullptr), 1u);
  EXPECT_NE(cvsFileCreateUnique(session_, 3, name, 4, nullptr), 0u);
  EXPECT_EQ(WorkFiles(), 1u);
}

TEST_F(CvsSessionFiles, FileCallsByName) {
  std::string missing = dir_ + "/missing.txt";
  int fd = -1;
  EXPECT_EQ(cvsFileExists(session_, missing.c_str()), 16u);
  EXPECT_EQ(cvsFileOpen(session_, missing.c_str(), &fd), 16u);
  std::string path = dir_ + "/data.txt";
  ASSERT_EQ(cvsFileCreate(session_, path.c_str(), &fd), 0u);
  ASSERT_EQ(cvsFileWrite(fd, "hello", 5), 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(cvsFileSize(fd, &size), 0u);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(cvsFileClose(fd), 0u);
  ASSERT_EQ(cvsFileOpen(session_, path.c_str(), &fd), 0u);
  char buf[6] = {};
  ASSERT_EQ(cvsFileRead(fd, buf, 5), 0u);
  EXPECT_STREQ(buf, "hello");
  cvsFileClose(fd);
  // A name too long for the system's 260 bytes is a bad file argument.
  std::string tooLong = dir_ + "/" + std::string(300, 'n');
  EXPECT_EQ(cvsFileCreate(session_, tooLong.c_str(), nullptr), 15u);
  EXPECT_EQ(cvsFileCreate(session_, nullptr, nullptr), 15u);
}

TEST_F(CvsSessionFiles, RelativeWorkPathJoinsTheCurrentDirectory) {
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  std::filesystem::create_directories(dir_ + "/tmp/work");
  EXPECT_EQ(wpCVSSetConfig(session_, 20, 0, "tmp/work"), 0u);
  char name[1100];
  EXPECT_EQ(cvsFileCreateUnique(session_, 1, name, sizeof name, nullptr), 0u);
  EXPECT_EQ(std::string(name).rfind(dir_ + "/tmp/work/", 0), 0u) << name;
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST_F(CvsSessionFiles, StripPathName) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"/a/b/c.txt", "c.txt"}, Case{"c.txt", "c.txt"}, Case{"/a/b/", ""}, Case{"", ""}}) {
    char name[64];
    std::strcpy(name, c.in);
    EXPECT_EQ(cvsFileStripPathName(session_, name), 0u) << c.in;
    EXPECT_STREQ(name, c.out) << c.in;
  }
}

}  // namespace

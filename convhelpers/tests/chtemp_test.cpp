// The conversion tasks' temporary files: created exclusively, mode 0600,
// past whatever already bears the next name (a link above all); the sweep
// removes our files and links of our names, never what a link points to
// nor anything else in the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chhelpers.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "task-";

class CHTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/chtempXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    outside_ = root_ + "/outside";
    fs::create_directory(work_);
    fs::create_directory(outside_);
    std::ofstream(outside_ + "/target") << "keep";
  }
  void TearDown() override { fs::remove_all(root_); }
  // The name CHTempFileCreate tries for counter value n.
  std::string NameOf(DWORD n) const { return kPrefix + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp"; }

  std::string root_, work_, outside_;
};

TEST_F(CHTempTest, CreatedExclusivelyPastWhatBearsTheName) {
  DWORD counter = 0;
  char a[256], b[256];
  int fd = -1;
  ASSERT_EQ(CHTempFileCreate(work_.c_str(), kPrefix, &counter, a, sizeof a, &fd), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  ASSERT_EQ(CHTempFileCreate((work_ + "/").c_str(), kPrefix, &counter, b, sizeof b, nullptr), 0);
  EXPECT_EQ(std::string(a), work_ + "/" + NameOf(1));
  EXPECT_EQ(std::string(b), work_ + "/" + NameOf(2));
  EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(CHTempFileIsOurs(NameOf(2).c_str(), kPrefix));
  // The next names bear a link to a file outside, a dangling link and a
  // file: each is passed over and left as it was.
  fs::create_symlink(outside_ + "/target", work_ + "/" + NameOf(3));
  fs::create_symlink(outside_ + "/none", work_ + "/" + NameOf(4));
  std::ofstream(work_ + "/" + NameOf(5)) << "other";
  char c[256];
  ASSERT_EQ(CHTempFileCreate(work_.c_str(), kPrefix, &counter, c, sizeof c, nullptr), 0);
  EXPECT_EQ(std::string(c), work_ + "/" + NameOf(6));
  EXPECT_EQ(testsupport::ReadFile(outside_ + "/target"), "keep");
  EXPECT_FALSE(fs::exists(outside_ + "/none"));
  EXPECT_EQ(testsupport::ReadFile(work_ + "/" + NameOf(5)), "other");
  // Removed once; a second removal, or of no file, is no failure.
  std::string kept = c;
  EXPECT_EQ(CHTempFileRemove(c), 0);
  EXPECT_EQ(c[0], '\0');
  EXPECT_FALSE(fs::exists(kept));
  std::snprintf(c, sizeof c, "%s", kept.c_str());
  EXPECT_EQ(CHTempFileRemove(c), 0);
  EXPECT_EQ(CHTempFileRemove(c), 0);
}

TEST_F(CHTempTest, FailuresLeaveNoPath) {
  DWORD counter = 0;
  char path[256] = "junk";
  int fd = 7;
  EXPECT_EQ(CHTempFileCreate((root_ + "/missing").c_str(), kPrefix, &counter, path, sizeof path, &fd), ENOENT);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(fd, -1);
  char small[16] = "junk";
  EXPECT_EQ(CHTempFileCreate(work_.c_str(), kPrefix, &counter, small, sizeof small, nullptr), ENAMETOOLONG);
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(fs::is_empty(work_));
}

// What a killed run left, beside what is not ours.
TEST_F(CHTempTest, SweepRemovesOnlyOurFilesAndLinks) {
  enum Kind { kFile, kLinkOutside, kLinkToDir, kDir, kFifo };
  const struct {
    const char* name;
    Kind kind;
    bool swept;
  } cases[] = {
      {"task-12-3.tmp", kFile, true},
      {"task-1-99999.tmp", kLinkOutside, true},
      {"task-7-7.tmp", kLinkToDir, true},
      {"task-8-8.tmp", kDir, false},
      {"task-9-9.tmp", kFifo, false},
      {"task-12-3.tmp.keep", kFile, false},
      {"task-12-.tmp", kFile, false},
      {"task--3.tmp", kFile, false},
      {"task-12-x.tmp", kFile, false},
      {"task-12.tmp", kFile, false},
      {"task-ab12Cd", kFile, false},
      {"other-12-3.tmp", kFile, false},
      {"mine.txt", kLinkOutside, false},
  };
  for (const auto& c : cases) {
    const std::string p = work_ + "/" + c.name;
    switch (c.kind) {
      case kFile: std::ofstream(p) << "left"; break;
      case kLinkOutside: fs::create_symlink(outside_ + "/target", p); break;
      case kLinkToDir: fs::create_directory_symlink(outside_, p); break;
      case kDir: fs::create_directory(p); break;
      case kFifo: ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); break;
    }
  }
  static std::vector<std::string> heard;
  heard.clear();
  const DWORD removed = CHTempFilesSweep(work_.c_str(), kPrefix, [](int task, const char* name) {
    EXPECT_EQ(task, 5);
    heard.push_back(name);
  }, 5);
  EXPECT_EQ(removed, 3u);
  EXPECT_EQ(heard.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(work_ + "/" + c.name)), !c.swept);
    EXPECT_EQ(CHTempFileIsOurs(c.name, kPrefix), c.swept || c.kind == kDir || c.kind == kFifo);
  }
  EXPECT_EQ(testsupport::ReadFile(outside_ + "/target"), "keep");
  EXPECT_TRUE(fs::is_directory(outside_));
  EXPECT_EQ(CHTempFilesSweep((root_ + "/missing").c_str(), kPrefix, nullptr, 0), 0u);
}

}  // namespace

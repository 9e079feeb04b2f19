// Path helpers of the shared-memory variant: squashing, full paths, the
// path hash and the share name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "csplatform.h"

namespace {

// Runs the path helpers on small inputs whose results are worked out by hand. Squashing edits the
// text in place, so each case is first copied into a writable string; a path that climbs above its
// start is refused with 0x618.
TEST(PlatformPathTest, Squash) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/a/b/c/../../d", "/a/d"}, {"a/./b", "a/b"}, {"/./", "/"},
      {"/a/..", "/"},          {"/..", nullptr},           {"a/../..", nullptr}, {"/a//b", "/a/b"},
      {"/a/b/", "/a/b"},
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    wpkSTRStatus st = wpSTRISquashPathname(buf.data());
    if (!c.out) {
      EXPECT_EQ(st, 0x618u) << c.in;
      continue;
    }
    EXPECT_EQ(st, 0u) << c.in;
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}

TEST(PlatformPathTest, FullPathHashAndShareName) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char out[4096];
  ASSERT_EQ(wpSTRIGetFullPath("x/../krvcsx13.tlb", out, sizeof out), 0u);
  // A root directory already ends in a slash, so none is added there.
  EXPECT_EQ(std::string(out), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "krvcsx13.tlb");
  EXPECT_EQ(wpSTRIGetFullPath("/../x", out, sizeof out), 0x618u);
  // "/a/b" needs five bytes with its NUL, so a room of 3 is refused.
  EXPECT_EQ(wpSTRIGetFullPath("/a/b", out, 3), 0x618u);
  // "ab": h = 'a'; then 'a' + h * 511, then 'b' + h * 511.
  const std::uint32_t h = 'b' + ('a' + 'a' * 511u) * 511u;
  EXPECT_EQ(wpSTRIHashBuffer("ab"), h);
  EXPECT_EQ(wpSTRIHashBuffer(""), 0u);
  char name[16];
  // For "ab" the hash is 0x01833E62, and number 1 makes "-KRVCS-01833E63": 15 characters and a
  // NUL, exactly filling name.
  wpSTRIMakeShareName("ab", 1, name);
  char want[16];
  std::snprintf(want, sizeof want, "-KRVCS-%08X", h + 1);
  EXPECT_STREQ(name, want);
}

}  // namespace

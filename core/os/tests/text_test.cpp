// The shared bounded copy and case-insensitive comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ostext.h"

namespace {

TEST(OSCopyText, CutsToTheBufferAndSaysWhetherAllFit) {
  struct Row {
    const char* src;
    std::size_t size;
    const char* expected;
    bool whole;
  } rows[] = {
      {"abc", 4, "abc", true}, {"abcd", 4, "abc", false}, {"", 1, "", true},
      {"abc", 1, "", false},   {nullptr, 4, "", true},
  };
  for (const Row& r : rows) {
    char out[8];
    // The filler shows any byte written too far. Sizes go up to 4 in an array of 8, so out[r.size]
    // always exists: "abcd" into 4 gives "abc" and its NUL, and out[4] stays 'x'.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(OSCopyText(out, r.size, r.src), r.whole) << (r.src ? r.src : "(null)") << " into " << r.size;
    EXPECT_STREQ(out, r.expected);
    EXPECT_EQ(out[r.size], 'x') << "nothing written past the buffer";
  }
  EXPECT_FALSE(OSCopyText(nullptr, 4, "abc"));
  char one = 'x';
  // A size of 0 has no room even for the NUL, so nothing may be written.
  EXPECT_FALSE(OSCopyText(&one, 0, "abc"));
  EXPECT_EQ(one, 'x');
  char same[] = "abcdef";
  // The source "cdef" starts inside the target; 4 bytes hold "cde" and the NUL, so the result is
  // false.
  EXPECT_FALSE(OSCopyText(same, 4, std::string_view(same + 2)));   // overlapping source
  EXPECT_STREQ(same, "cde");
}

TEST(OSCompareNoCase, OrdersByLoweredBytes) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  } rows[] = {
      {"Relay.Example", "relay.example", 0}, {"abc", "abd", -1}, {"ABD", "abc", 1},
      {"abc", "abcd", -1},                   {"abcd", "ABC", 1}, {"", "", 0},
      {"[", "a", -1},   // '[' sorts after 'Z' but before 'a': letters are lowered
      {"\xC9", "\xE9", -1},   // only ASCII letters fold
  };
  for (const Row& r : rows) {
    EXPECT_EQ(OSCompareNoCase(r.a, r.b), r.expected) << r.a << " vs " << r.b;
    // Swapping the arguments must flip the sign exactly, so the results are -1, 0 and 1.
    EXPECT_EQ(OSCompareNoCase(r.b, r.a), -r.expected) << r.b << " vs " << r.a;
    EXPECT_EQ(OSEqualNoCase(r.a, r.b), r.expected == 0);
  }
}

}  // namespace

// The installer's string length and copy over the strings it hands on:
// empty, null, 8-bit text and a message of the full length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ins.h"

namespace {

TEST(InsCstr, LengthAndCopyAgreeWithTheCLibrary) {
  const std::string full(INS_MESSAGE_MAX, 'm');
  const char* cases[] = {"", "x", "Unable to open smtpaddr.ztp - File not found",
                         "M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC", full.c_str()};
  for (const char* s : cases) {
    EXPECT_EQ(Cstrlen(s), std::strlen(s)) << s;
    char buf[INS_MESSAGE_MAX + 2];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(Cstrcpy(buf, s), buf);
    EXPECT_STREQ(buf, s);
    // Nothing past the terminating NUL is touched.
    if (std::strlen(s) + 1 < sizeof buf) {
      EXPECT_EQ(buf[std::strlen(s) + 1], 'Z') << s;
    }
  }
  EXPECT_EQ(Cstrlen(nullptr), 0u);
  char buf[4] = "abc";
  EXPECT_STREQ(Cstrcpy(buf, nullptr), "");
}

}  // namespace

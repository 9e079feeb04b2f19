// The tool's option words and its text checks, in the test's own process:
// --help and -h before the subcommand's arguments, unknown "--" words,
// and the strict UTF-8 check of arguments with their translation into
// the server's character set and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "mail.h"
#include "mail_text.h"

namespace {

constexpr const char* kUsage = "usage: tavorn demo DIR\n";

// TavornOptionWords over `words` (argv[0] being the subcommand's name).
int OptionWords(std::vector<std::string> words, int upto, std::string* out, std::string* err) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int rc = TavornOptionWords("demo", kUsage, static_cast<int>(argv.size()), argv.data(), upto);
  *out = testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

TEST(TavornOptions, HelpUnknownOptionsAndPlainWords) {
  struct Case {
    std::vector<std::string> words;
    int upto;
    int rc;
    const char* out;
    const char* err;
  } cases[] = {
      {{"demo", "--help"}, 9, 0, kUsage, ""},
      {{"demo", "data", "-h"}, 9, 0, kUsage, ""},
      {{"demo", "data", "--frob"}, 9, 2, "", "tavorn demo: unknown option --frob\nusage: tavorn demo DIR\n"},
      {{"demo", "data"}, 9, -1, "", ""},
      {{"demo"}, 9, -1, "", ""},
      // A single dash is a word like any other.
      {{"demo", "-", "-x"}, 9, -1, "", ""},
      // Words from `upto` on are the subcommand's own, whatever they look like.
      {{"demo", "data", "set", "--help"}, 3, -1, "", ""},
      {{"demo", "--frob", "--help"}, 9, 2, "", "tavorn demo: unknown option --frob\nusage: tavorn demo DIR\n"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(OptionWords(c.words, c.upto, &out, &err), c.rc) << c.words.back();
    EXPECT_EQ(out, c.out) << c.words.back();
    EXPECT_EQ(err, c.err) << c.words.back();
  }
  EXPECT_TRUE(MailIsHelp("--help"));
  EXPECT_TRUE(MailIsHelp("-h"));
  EXPECT_FALSE(MailIsHelp("--HELP"));
  EXPECT_FALSE(MailIsHelp("help"));
}

class TavornText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table library lies in the build's program directory.
    const char* bin = std::getenv("MAILRELAY_BIN");
    ASSERT_NE(bin, nullptr);
    setenv("KORVEL_CLS", bin, 1);
    std::string why;
    ASSERT_TRUE(MailTextOpen(&why)) << why;
  }
  void TearDown() override { MailTextClose(); }
};

TEST_F(TavornText, OnlyWellFormedUtf8WithoutNulIsTaken) {
  struct Case {
    std::string text;
    const char* why;  // nullptr: taken
  } cases[] = {
      {"plain ASCII", nullptr},
      {"Gr\xC3\xBC\xC3\x9F" "e", nullptr},
      {"\xE6\x97\xA5\xE6\x9C\xAC", nullptr},
      {"\xF0\x9F\x98\x80", nullptr},                             // beyond the BMP, still UTF-8
      {"", nullptr},
      {std::string("a\0b", 3), "holds a NUL byte"},
      {"\xC0\x80", "is not UTF-8 (byte 0)"},                    // overlong NUL
      {"ab\xE0\x80\x80", "is not UTF-8 (byte 2)"},              // overlong three-byte form
      {"\xED\xA0\x80", "is not UTF-8 (byte 0)"},                // a surrogate
      {"\xF4\x90\x80\x80", "is not UTF-8 (byte 0)"},            // above U+10FFFF
      {"x\xE6\x97", "is not UTF-8 (byte 1)"},                   // cut short
      {"\x80", "is not UTF-8 (byte 0)"},                        // a lone continuation byte
      {"caf\xE9", "is not UTF-8 (byte 3)"},                     // Latin-1, not UTF-8
  };
  for (const Case& c : cases) {
    std::string out, why;
    const bool taken = MailToServerText(c.text, &out, &why);
    EXPECT_EQ(taken, c.why == nullptr) << c.text << ": " << why;
    if (c.why) {
      EXPECT_EQ(why, c.why) << c.text;
    }
  }
}

TEST_F(TavornText, TextOfEveryScriptComesBackAsWritten) {
  for (const char* text : {"Hello", "Gr\xC3\xBC\xC3\x9F" "e \xC3\xA0 \xC5\x81\xC3\xB3\xC5\xBA", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
                           "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}) {
    std::string server, why;
    ASSERT_TRUE(MailToServerText(text, &server, &why)) << text << ": " << why;
    EXPECT_EQ(MailFromServerText(server), text);
  }
}

}  // namespace

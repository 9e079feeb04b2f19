// Status texts, the string table and formatting from argument words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "osformat.h"
#include "osstatus.h"

namespace {

// Checks the formatting of argument words and the lookup of texts by number. Format and W turn
// literals into words and the buffer into a string, so that one case fits on one line. The status
// tests register tables of their own and read them back through OSStatusText and OSLoadString;
// those tables are static and so outlive the test that registers them.
std::string Format(const char* f, std::initializer_list<ADDRWORD> words) {
  char buf[256];
  OSFormatWords(buf, sizeof buf, f, words.begin(), static_cast<int>(words.size()));
  return buf;
}

ADDRWORD W(const char* s) { return reinterpret_cast<ADDRWORD>(s); }

TEST(FormatWords, ConversionsTakeTheirWordsInOrder) {
  EXPECT_EQ(Format("%s: '%s' line %d file '%s' I:%d", {W("MAILRELAY"), W("MTAMainLoop ()"), 42, W("a.cpp"),
                                                      static_cast<ADDRWORD>(-5)}),
            "MAILRELAY: 'MTAMainLoop ()' line 42 file 'a.cpp' I:-5");
  EXPECT_EQ(Format("%08lX.%08lX", {0xABCDu, 0x1234u}), "0000ABCD.00001234");
  // The h keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029.
  EXPECT_EQ(Format("%hu %u %x %c %%", {0x12345u, 0xFFFFFFFFu, 255, 'A'}), "9029 4294967295 ff A %");
  // The precision cuts before the width pads: "xyz" becomes "xy", then gets three blanks on its
  // left.
  EXPECT_EQ(Format("%-5s|%5.2s|", {W("ab"), W("xyz")}), "ab   |   xy|");
  EXPECT_EQ(Format("%d %s", {7}), "7 ");  // too few words: nothing printed
  EXPECT_EQ(Format("%s", {0}), "(null)");
  EXPECT_EQ(Format("100%", {}), "100%");
}

TEST(FormatWords, CutsToTheBuffer) {
  char buf[8];
  ADDRWORD w = W("a long piece of text");
  // The result counts the characters stored, 7 and a terminator in 8 bytes, not the full length
  // that snprintf would return.
  EXPECT_EQ(OSFormatWords(buf, sizeof buf, "%s", &w, 1), 7u);
  EXPECT_STREQ(buf, "a long ");
}

TEST(StatusTexts, StatusesAndNumberedTextsLoad) {
  char buf[256];
  EXPECT_GT(OSLoadString(0, ERR_MQ_TIMEOUT, buf, sizeof buf), 0);
  // The lookup has to ignore the STS_REPORTED flag and find the text by the rest of the status.
  EXPECT_GT(std::strlen(OSStatusText(ERR_MQ_QUITTING | STS_REPORTED)), 0u);
  EXPECT_STREQ(OSStatusText(0), "");
  // Numbered texts come from the programs' string table, registered at start.
  static const struct OSStatusText numbered[] = {{14990, "numbered text"}};
  OSRegisterStatusTexts(numbered, 1);
  WORD n = OSLoadString(0, 14990, buf, sizeof buf);
  EXPECT_EQ(n, 13);
  EXPECT_STREQ(buf, "numbered text");
  EXPECT_EQ(OSLoadString(0, 14990, buf, 5), 4);  // cut and terminated
  EXPECT_STREQ(buf, "numb");
  EXPECT_EQ(OSLoadString(0, 12999, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST(StatusTexts, OtherPartsRegisterTheirTexts) {
  static const struct OSStatusText extra[] = {{546, "Item not found"}, {ERR_MQ_EMPTY, "not this one"}};
  OSRegisterStatusTexts(extra, 2);
  EXPECT_STREQ(OSStatusText(546 | STS_REPORTED), "Item not found");
  EXPECT_STRNE(OSStatusText(ERR_MQ_EMPTY), "not this one");  // the first text stays
}

}  // namespace

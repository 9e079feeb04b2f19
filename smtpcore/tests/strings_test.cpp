// String helpers and the process set-up of the protocol-driver core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "smtp_pd.h"
#include "smtp_strings.h"

namespace {

// Results are exactly -1, 0 or 1. A null pointer equals another null and sorts before "a". Bit 7
// is ignored, so 0xC1 compares as 0x41, 'A'. Letters fold to upper case, which puts '[' (91) after
// 'a' (folded to 65); folding to lower case (97) would reverse those two rows.
TEST(Lexequ, OrderingTable) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  } rows[] = {
      {"helo", "HELO", 0},     {"HeLo", "hElO", 0},  {"mail", "mailx", -1}, {"mailx", "mail", 1},
      {"abc", "abd", -1},      {"abd", "ABC", 1},    {"", "", 0},           {"", "a", -1},
      {nullptr, "a", -1},      {"a", nullptr, 1},    {nullptr, nullptr, 0}, {"\xC1", "A", 0},
      {"\xE1\xE2", "ab", 0},   {"[", "a", 1},        {"a", "[", -1},
  };
  for (const Row& r : rows) {
    // Null rows need the substitute text, since building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(r.a ? r.a : "(absent)") + " vs " + (r.b ? r.b : "(absent)"));
    EXPECT_EQ(lexequ(r.a, r.b), r.expected);
  }
}

TEST(Chrcnv, UpperCasesAndDropsTheHighBit) {
  for (int b = 0; b < 256; ++b) {
    int low = b & 0x7F;
    // For example, 0xE1 masks to 0x61 ('a') and is expected as 0x41 ('A').
    int expected = (low >= 'a' && low <= 'z') ? low - 32 : low;
    EXPECT_EQ(chrcnv[b], expected) << b;
  }
}

TEST(Compress, WhiteSpaceRuns) {
  char buf[32];
  std::strcpy(buf, "  a \t b  ");
  // Source and destination may be the same buffer; the result points at the new terminator.
  char* end = compress(buf, buf);
  EXPECT_STREQ(buf, "a b");
  EXPECT_EQ(end, buf + 3);

  std::strcpy(buf, "\t \r\n");
  end = compress(buf, buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(end, buf);

  char out[32];
  end = compress("x\v\fy\xA0z", out);
  // Unlike chrcnv, which maps 0xA0 to a space, compress keeps that byte as it is.
  EXPECT_STREQ(out, "x y\xA0z") << "bytes above 127 are not white space";
  EXPECT_EQ(end, out + 5);
}

TEST(Prefix, CaseInsensitive) {
  EXPECT_EQ(prefix("from:", "FROM:<a@b>"), 1);
  EXPECT_EQ(prefix("from:", "fRoM:"), 1);
  EXPECT_EQ(prefix("from:", "fro"), 0);
  EXPECT_EQ(prefix("from:", "to:<x>"), 0);
  EXPECT_EQ(prefix("", "anything"), 1);
  EXPECT_EQ(prefix("", ""), 1);
}

TEST(CmdSrch, MonthTable) {
  // The null name ends the table, and its value is the result for a miss.
  static const cmd_tab_t months[] = {{"jan", 0}, {"feb", 1}, {"mar", 2}, {"apr", 3},  {"may", 4},  {"jun", 5},  {"jul", 6},
                                     {"aug", 7}, {"sep", 8}, {"oct", 9}, {"nov", 10}, {"dec", 11}, {nullptr, -1}};
  EXPECT_EQ(cmd_srch("Jan", months), 0);
  EXPECT_EQ(cmd_srch("DEC", months), 11);
  EXPECT_EQ(cmd_srch("sEp", months), 8);
  // The whole word must match, so "Sept" does not find "sep".
  EXPECT_EQ(cmd_srch("Sept", months), -1);
  EXPECT_EQ(cmd_srch("xyz", months), -1);
  EXPECT_EQ(cmd_srch("", months), -1);
  static const cmd_tab_t empty[] = {{nullptr, 42}};
  EXPECT_EQ(cmd_srch("jan", empty), 42);
}

// The driver state is process-wide, so the fallback is exercised only if no earlier call in this
// process has set the name.
TEST(SmtpPdInit, FirstBlockWinsAndEmptyNameFallsBack) {
  static smtp_pd_config_t empty{};
  static smtp_pd_config_t second{"d", "second.test"};
  EXPECT_EQ(smtp_pd_init(&empty), 0);
  ASSERT_NE(loc_dom_mta, nullptr);
  EXPECT_STRNE(loc_dom_mta, "") << "an empty name falls back to this host's name";
  const char* first = loc_dom_mta;
  EXPECT_EQ(smtp_pd_init(&second), 0);
  // Compares pointers, not text: the second call returns 0 yet must leave the name untouched.
  EXPECT_EQ(loc_dom_mta, first);
  EXPECT_NE(hKVIprocess, 0u);
  DWORD start = 0;
  EXPECT_EQ(timer_start(&start), 0);
  EXPECT_EQ(timer_end(&start, 2048, "Data Transferred"), 0);
  EXPECT_EQ(KviCleanup(), 0);
}

}  // namespace

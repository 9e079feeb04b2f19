// Console keyword matching: every command and argument keyword from its
// minimum length up to its full length, in any letter case; shorter or
// longer words and other words match nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "console.h"

namespace {

// Drives the two console lookups, MTAFindConCmd and MTAFindConArg, with words built from the
// keyword tables themselves. Cased puts a prefix into one of four letter cases. CheckEveryKeyword
// feeds those words to a lookup passed in as a callable and compares the row number that comes
// back, where the table's row count stands for no match. Because such words follow the tables
// through any change, one test pins the rows against literal copies. The last test lists
// hand-picked words with the result expected from both tables.
std::string Cased(const std::string& s, int variant) {
  std::string out = s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // toupper and tolower are defined only for unsigned char values and EOF, so a negative char
    // has to be converted first.
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (variant == 1) out[i] = static_cast<char>(std::toupper(c));
    if (variant == 2) out[i] = static_cast<char>(std::tolower(c));
    // Even positions become lower case and odd ones upper, so "Stop" gives "sToP". Variant 0
    // passes all three tests by and keeps the table's own spelling.
    if (variant == 3) out[i] = static_cast<char>(i % 2 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// Checks every prefix of every keyword in four letter cases.  A prefix that
// an earlier row takes as well names that row; those words are returned
// (lower-cased) so that the caller can say which they may be.
template <class Row, class Find>
std::set<std::string> CheckEveryKeyword(const Row* table, int count, Find find) {
  std::set<std::string> shadowed;
  // Row 0 holds the empty keyword, which has no prefix to try, so the walk starts at 1.
  for (int no = 1; no < count; ++no) {
    const std::string kw = table[no].keyword;
    const int min = table[no].min_len;
    for (std::size_t len = 1; len <= kw.size(); ++len) {
      for (int variant = 0; variant < 4; ++variant) {
        const std::string word = Cased(kw.substr(0, len), variant);
        const int got = find(word);
        if (static_cast<int>(len) < min) {
          // A prefix below the minimum may still belong to another row, so only this row is ruled
          // out.
          EXPECT_NE(got, no) << "'" << word << "' is shorter than " << min;
        } else if (got > 0 && got < no) {
          // Lower-casing folds the variants of one prefix into a single entry: "r" and "R" both
          // add "r".
          shadowed.insert(Cased(word, 2));
        } else {
          EXPECT_EQ(got, no) << "'" << word << "' should name " << kw;
        }
      }
    }
    EXPECT_EQ(find(kw + "s"), count) << kw << "s";
  }
  return shadowed;
}

}  // namespace

TEST(ConsoleKeywords, TablesHoldTheKeywordsAndMinimumLengths) {
  struct Cmd {
    const char* kw;
    int min;
  } cmds[] = {{"", 1},     {"Start", 3}, {"Stop", 3}, {"Refresh", 2}, {"Loglevel", 1}, {"Show", 2},
              {"Route", 2}, {"Exit", 1}, {"Quit", 1}, {"Compact", 1}, {"Help", 1}};
  // The same index reads both arrays, so a keyword added to the table needs its row in the copy
  // above, at the same position.
  for (int i = 0; i < MTA_CMD_KEYWORDS; ++i) {
    EXPECT_STREQ(cmd_keywords[i].keyword, cmds[i].kw);
    EXPECT_EQ(cmd_keywords[i].min_len, cmds[i].min) << cmds[i].kw;
  }
  Cmd args[] = {{"", 1},          {"Inbound", 3},   {"Outbound", 1}, {"Transport", 1},
                {"Conversion", 4}, {"RPTask", 1},   {"All", 1},      {"Config", 4},
                {"MTAInfo", 2},   {"Routing", 1},   {"Minimal", 2},  {"Normal", 1},
                {"Informational", 3}, {"Verbose", 4}, {"Version", 4}, {"Queues", 1},
                {"Mailbox", 2},   {"Memory", 2}};
  for (int i = 0; i < MTA_ARG_KEYWORDS; ++i) {
    EXPECT_STREQ(arg_keywords[i].keyword, args[i].kw);
    EXPECT_EQ(arg_keywords[i].min_len, args[i].min) << args[i].kw;
  }
}

TEST(ConsoleKeywords, EveryCommandFromItsMinimumLength) {
  const auto shadowed = CheckEveryKeyword(cmd_keywords, MTA_CMD_KEYWORDS, [](const std::string& w) {
    return MTAFindConCmd(w, cmd_keywords, MTA_CMD_KEYWORDS);
  });
  // The minimum lengths keep commands with a common start apart: "Start" and "Stop" need three
  // letters, "Refresh" and "Route" two. A lower minimum could let an earlier row take a later
  // row's prefix.
  EXPECT_TRUE(shadowed.empty());
}

TEST(ConsoleKeywords, EveryArgumentFromItsMinimumLength) {
  // RPTask is row 5 and Routing row 9, both with minimum 1, so "r" yields 5 while row 9 is
  // checked. From two letters on, "rp" and "ro" differ.
  const auto shadowed = CheckEveryKeyword(arg_keywords, MTA_ARG_KEYWORDS, [](const std::string& w) {
    return MTAFindConArg(w, arg_keywords, MTA_ARG_KEYWORDS);
  });
  EXPECT_EQ(shadowed, std::set<std::string>{"r"});  // RPTask comes before Routing
}

TEST(ConsoleKeywords, FirstMatchingRowWinsAndOddWordsMatchNothing) {
  struct Case {
    const char* word;
    int cmd;
    int arg;
  } cases[] = {
      {"", CMD_NONE, ARG_NONE},
      {"sta", CMD_START, ARG_UNKNOWN},
      {"STAR", CMD_START, ARG_UNKNOWN},
      {"st", CMD_UNKNOWN, ARG_UNKNOWN},
      {"s", CMD_UNKNOWN, ARG_UNKNOWN},
      {"starts", CMD_UNKNOWN, ARG_UNKNOWN},
      {"sto", CMD_STOP, ARG_UNKNOWN},
      {"re", CMD_REFRESH, ARG_UNKNOWN},
      {"ro", CMD_ROUTE, ARG_ROUTING},
      {"r", CMD_UNKNOWN, ARG_RPTASK},     // RPTask comes before Routing
      {"m", CMD_UNKNOWN, ARG_UNKNOWN},    // every M-argument needs two letters
      {"me", CMD_UNKNOWN, ARG_MEMORY},
      {"mi", CMD_UNKNOWN, ARG_MINIMAL},
      {"mt", CMD_UNKNOWN, ARG_MTAINFO},
      {"ma", CMD_UNKNOWN, ARG_MAILBOX},
      {"o", CMD_UNKNOWN, ARG_OUTBOUND},
      {"in", CMD_UNKNOWN, ARG_UNKNOWN},
      {"inf", CMD_UNKNOWN, ARG_INFORMATIONAL},  // Inbound does not match "inf"
      {"inb", CMD_UNKNOWN, ARG_INBOUND},
      {"conf", CMD_UNKNOWN, ARG_CONFIG},
      {"conv", CMD_UNKNOWN, ARG_CONVERSION},
      {"con", CMD_UNKNOWN, ARG_UNKNOWN},
      {"ver", CMD_UNKNOWN, ARG_UNKNOWN},
      {"vers", CMD_UNKNOWN, ARG_VERSION},
      {"verb", CMD_UNKNOWN, ARG_VERBOSE},
      {"p", CMD_UNKNOWN, ARG_UNKNOWN},
      {"q", CMD_QUIT, ARG_QUEUES},
      {"e", CMD_EXIT, ARG_UNKNOWN},
      {"h", CMD_HELP, ARG_UNKNOWN},
      {"c", CMD_COMPACT, ARG_UNKNOWN},
      {"sta\x01", CMD_UNKNOWN, ARG_UNKNOWN},
  };
  // Each word goes through both tables, since the same letters can mean different things: "q" is
  // Quit as a command and Queues as an argument. "con" misses both, being too short for Conversion
  // and Config and no prefix of Compact.
  for (const auto& c : cases) {
    EXPECT_EQ(MTAFindConCmd(c.word, cmd_keywords, MTA_CMD_KEYWORDS), c.cmd) << c.word;
    EXPECT_EQ(MTAFindConArg(c.word, arg_keywords, MTA_ARG_KEYWORDS), c.arg) << c.word;
  }
}

// The option words of `tavorn mail DIR send`, read in the test's own
// process: texts given once, lists that gather, flags, the one-letter
// codes, and the refusals with their reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_send_options.h"

namespace {

// Feeds word lists to MailSendParseOptions and compares the request it fills, its two flags and
// its printed text with what is expected. Parse makes the call for each test and hands everything
// back in one Parsed. Three outcomes are told apart: a request taken (`ok`), help printed (`help`
// without `ok`), and a refusal (neither), with its reason on stderr.
struct Parsed {
  bool ok;
  bool help;
  SendRequest r;
  std::string out, err;
};

// `words` is taken by value because "send" goes in front as argv[0] and argv points into these
// strings. argv has no closing null pointer, so the parser has only argc to stop at.
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "send");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // Zeroed first, so a flag the parser leaves alone reads as false.
  Parsed p{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.ok = MailSendParseOptions(static_cast<int>(argv.size()), argv.data(), &p.r, &p.help);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(SendOptions, ARequestGathersListsAndTakesEachTextOnce) {
  const Parsed p = Parse({"--from", "alice", "--to", "a@x.test", "--to", "Jürgen <b@x.test>", "--cc", "c@x.test",
                          "--subject", "東京の会議", "--mailformat", "B", "--encoding", "Q", "--delivery-report", "C",
                          "--return-receipt", "--attach", "f.bin=Отчёт.txt"});
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_FALSE(p.help);
  EXPECT_EQ(p.r.from, "alice");
  EXPECT_EQ(p.r.to, (std::vector<std::string>{"a@x.test", "Jürgen <b@x.test>"}));
  EXPECT_EQ(p.r.cc, (std::vector<std::string>{"c@x.test"}));
  EXPECT_EQ(p.r.subject, "東京の会議");
  EXPECT_EQ(p.r.mailFormat, "B");
  EXPECT_EQ(p.r.encoding, "Q");
  EXPECT_EQ(p.r.deliveryReport, "C");
  EXPECT_TRUE(p.r.returnReceipt);
  EXPECT_FALSE(p.r.noIcons);
  // The word comes back whole: parsing does not split it at the '='.
  EXPECT_EQ(p.r.attach, (std::vector<std::string>{"f.bin=Отчёт.txt"}));
}

TEST(SendOptions, RefusalsSayWhy) {
  const std::vector<std::string> base = {"--from", "alice", "--to", "a@x.test"};
  struct Case {
    std::vector<std::string> extra;
    bool withBase;
    const char* reason;
  } cases[] = {
      {{"--frob"}, true, "unknown option --frob"},
      {{"--subject", "a", "--subject", "b"}, true, "--subject is given twice"},
      {{"--return-receipt", "--return-receipt"}, true, "--return-receipt is given twice"},
      {{"--subject"}, true, "--subject needs a value"},
      {{"--mailformat", "X"}, true, "--mailformat takes one of the letters TAEB, not \"X\""},
      {{"--encoding", "BQ"}, true, "--encoding takes one of the letters BQU"},
      {{"--delivery-report", ""}, true, "--delivery-report takes one of the letters BCT"},
      {{"--body", "x", "--body-file", "f"}, true, "--body and --body-file exclude each other"},
      {{"--from", "alice"}, false, "--from NAME and at least one --to ADDR are needed"},
      {{"--to", "a@x.test"}, false, "--from NAME and at least one --to ADDR are needed"},
  };
  // The last two cases go without the base words, because each leaves out one of the two required
  // options. The reason is searched for rather than compared whole, so other text may stand around
  // it.
  for (const Case& c : cases) {
    std::vector<std::string> words = c.withBase ? base : std::vector<std::string>{};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const Parsed p = Parse(words);
    EXPECT_FALSE(p.ok) << c.reason;
    EXPECT_FALSE(p.help) << c.reason;
    EXPECT_NE(p.err.find(c.reason), std::string::npos) << p.err;
  }
}

TEST(SendOptions, HelpAnywherePrintsTheUsageWithTheLetterCodes) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--from", "alice", "-h"}}) {
    // The second list has no --to, which without -h would be a refusal; help is expected to win
    // over it.
    const Parsed p = Parse(words);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.help);
    EXPECT_NE(p.out.find("--mailformat"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--encoding"), std::string::npos) << p.out;
    EXPECT_EQ(p.err, "");
  }
}

}  // namespace

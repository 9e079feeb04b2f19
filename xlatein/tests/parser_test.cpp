// The address parser with its reduction, and the date parser, checked on
// generated inputs against Python's email.utils (getaddresses and
// parsedate_tz) on the subset both read alike, with the intended
// differences as tables of their own; and edge cases of each.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ctx_test_fixture.h"
#include "ic.h"
#include "mta_ctx.h"
#include "test_files.h"

namespace {

class Parsers : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;
  void SetUp() override {
    FrameworkEnv::SetUp();
    CreateBlock(4);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlatein", &task), NOERROR);
  }

  // The bare addresses of a list (quote 0), "!" for one that did not parse.
  std::vector<std::string> Bare(const std::string& text, int quote = 0) {
    std::vector<std::string> out;
    FPParseNode* p = full_parse(task, text.c_str());
    for (FPParseNode* n = p; n; n = n->next) {
      if (!n->head) {
        out.push_back("!");
        continue;
      }
      char* s = ICStripAddress(task, n, quote);
      out.push_back(s ? s : "?");
      ICHFreeGSM(s, task);
    }
    free_parse(task, p);
    return out;
  }

  // Runs a Python program over the lines of `inputs`; one output line each.
  std::vector<std::string> Python(const std::string& program, const std::vector<std::string>& inputs) {
    const std::string in = dir + "/oracle.in", script = dir + "/oracle.py";
    {
      std::ofstream f(in, std::ios::binary);
      for (const std::string& s : inputs) f << s << '\n';
      std::ofstream(script) << program;
    }
    const std::string cmd = "/usr/bin/python3 " + script + " < " + in;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    if (!p) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    pclose(p);
    return out;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + v[i];
  return s;
}

TEST_F(Parsers, AddressesAgreeWithPythonOnTheCommonSubset) {
  const char* locals[] = {"a", "x.y", "a+b", "o'neil", "\"u@v\"", "\"a b\"", "first_last", "a=b"};
  const char* domains[] = {"b.c", "example.org", "x-y.example", "mail.sub.example.com"};
  const char* forms[] = {"%s", "Name <%s>", "\"Q, R\" <%s>", "%s (a comment)", "<%s>", "First Last <%s>"};
  std::mt19937 rng(1234);
  std::vector<std::string> inputs;
  for (int i = 0; i < 600; ++i) {
    const int n = 1 + static_cast<int>(rng() % 3);
    std::string list;
    for (int k = 0; k < n; ++k) {
      const std::string addr = std::string(locals[rng() % 8]) + "@" + domains[rng() % 4];
      char one[256];
      std::snprintf(one, sizeof one, forms[rng() % 6], addr.c_str());
      list += (k ? ", " : "") + std::string(one);
    }
    inputs.push_back(list);
  }
  const auto want = Python(
      "import sys, email.utils as u\n"
      "for line in sys.stdin:\n"
      "    print('|'.join(a for n, a in u.getaddresses([line.rstrip('\\n')])))\n",
      inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(Join(Bare(inputs[i])), want[i]) << inputs[i];
}

// Where this parser reads differently, on purpose.
TEST_F(Parsers, IntendedDifferencesFromPython) {
  struct {
    const char* text;
    const char* ours;
    const char* why;
  } rows[] = {
      {"Ren\xc3\xa9 <r@x.org>", "!|!|r@x.org", "raw 8-bit bytes outside quotes break the address (each its own)"},
      {"\"Ren\xc3\xa9\" <r@x.org>", "r@x.org", "inside quotes they are read"},
      {"u@a@b@c", "u@a", "several at signs: the route form, the address is the first domain's"},
      {"<@r1,@r2:u@d>", "u@d", "a source route is dropped, the address kept"},
      {"grp: a@b, c@d;", "a@b|c@d", "groups give their members"},
      {"a@[192.0.2.1]", "a@[192.0.2.1]", "a domain literal is kept; Python's getaddresses gives an empty address"},
  };
  for (auto& r : rows) EXPECT_EQ(Join(Bare(r.text)), r.ours) << r.text << ": " << r.why;
}

TEST_F(Parsers, ReductionAndQuoting) {
  struct {
    const char* text;
    int quote;
    const char* bare;
  } rows[] = {
      {"Phrase Words <a@b.c>", 1, "a@b.c"},
      {"a+b@c", 1, "\"a+b\"@c"},  // two bytes longer than its input's address
      {"a+b@c", 0, "a+b@c"},
      {"x/y=z@c", 1, "\"x/y=z\"@c"},
      {"\"u@v\"@x", 0, "\"u@v\"@x"},
      {"\"u@v\"@x", 1, "\"u@v\"@x"},
      {"\"a\\\"b\"@x", 0, "\"a\\\"b\"@x"},
      {"\"ab\" \"c+d\"@x", 1, "\"abc+d\"@x"},  // "+" in a later word: the whole local part quoted
      {"localonly", 1, "localonly"},
      {"<<include@x", 1, "include@x"},
  };
  for (auto& r : rows) EXPECT_EQ(Join(Bare(r.text, r.quote)), r.bare) << r.text;
}

TEST_F(Parsers, ListShapes) {
  EXPECT_EQ(Bare("").size(), 0u);
  EXPECT_EQ(Bare(" , ,  ").size(), 0u);
  EXPECT_EQ(Join(Bare("a@b, (bad")), "a@b|!");
  EXPECT_EQ(Join(Bare("a@b,, c@d")), "a@b|c@d");
  // Byte 0xFF reads as an illegal byte, it does not end the input.
  EXPECT_EQ(Join(Bare("a@b, x\xffy@c, d@e")), "a@b|!|y@c|d@e");
  FPParseNode* one = ICFullParseOneAddr(task, "a@b, c@d");
  EXPECT_EQ(one, nullptr);
  FPParseNode* two = ICFullParse(task, "a@b, c@d");
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(two->text, "a@b");
  ASSERT_NE(two->next, nullptr);
  free_parse(task, two);
  // A token longer than 1,023 characters is refused, not cut; the parse
  // goes on after it.
  EXPECT_EQ(Bare(std::string(2000, 'a') + "@b").front(), "!");
}

// A token that breaks (too long, or an illegal byte inside a comment or a
// domain literal) is read to its own end: no piece of it comes out as an
// address of its own, and the list goes on after it.
TEST_F(Parsers, BrokenTokensLeaveNoPieces) {
  const std::string deep = std::string(5000, '(') + "x" + std::string(5000, ')');
  const std::string longWord(2000, 'a');
  struct {
    std::string text;
    const char* bare;
  } rows[] = {
      {deep, "!"},
      {"r@x.org " + deep + ", c@d", "!|c@d"},
      {deep + " <r@x.org>", "!|r@x.org"},
      {longWord + ", c@d", "!|c@d"},
      {"\"" + longWord + "\" <q@x.org>, c@d", "!|q@x.org|c@d"},
      {"a@b (x\xffy), c@d", "!|c@d"},
      {"a@[1.2\xff.3.4], c@d", "!|c@d"},
      {"a@b (" + longWord + "), c@d", "!|c@d"},
  };
  for (auto& r : rows) EXPECT_EQ(Join(Bare(r.text)), r.bare) << r.text.substr(0, 60);
}

// ---- dates ---------------------------------------------------------------------

std::string DateFields(const UTCTime& d) {
  char s[128];
  // Python gives a missing zone as 0, as this parser reads it too.
  std::snprintf(s, sizeof s, "%d %d %d %d %d %d %d", d.year, d.month, d.day, d.hour, d.minute, d.second,
                (d.flags & 1) ? d.zone * 60 : 0);
  return s;
}

TEST_F(Parsers, DatesAgreeWithPythonOnTheCommonSubset) {
  const char* days[] = {"", "Mon, ", "Tue, ", "sun, "};
  const char* months[] = {"Jan", "feb", "MAR", "April", "May", "Jun", "July", "Aug", "Sep", "Oct", "Nov", "December"};
  const char* zones[] = {"+0000", "-0500", "+0530", "-0930", "GMT", "UT", "EST", "EDT", "CST", "CDT", "MST",
                         "MDT", "PST", "PDT", ""};
  std::mt19937 rng(99);
  std::vector<std::string> inputs;
  for (int i = 0; i < 800; ++i) {
    char s[128];
    int year = 1970 + static_cast<int>(rng() % 68);
    if (rng() % 3 == 0) year = static_cast<int>(rng() % 50);  // two digits, this century for both
    const bool seconds = rng() % 2;
    std::snprintf(s, sizeof s, "%s%d %s %0*d %02d:%02d%s%02d %s", days[rng() % 4], 1 + static_cast<int>(rng() % 28),
                  months[rng() % 12], year < 100 ? 2 : 4, year, static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), seconds ? ":" : "", seconds ? static_cast<int>(rng() % 60) : 0,
                  zones[rng() % 15]);
    std::string text = s;
    if (!seconds) text.erase(text.find(':') + 3, 2);
    inputs.push_back(text);
  }
  const auto want = Python(
      "import sys, email.utils as u\n"
      "for line in sys.stdin:\n"
      "    t = u.parsedate_tz(line.rstrip('\\n'))\n"
      "    print('%d %d %d %d %d %d %s' % (t[0], t[1], t[2], t[3], t[4], t[5], t[9]))\n",
      inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    UTCTime d;
    ASSERT_EQ(rfc2UTC(task, inputs[i].c_str(), &d), 0) << inputs[i];
    EXPECT_EQ(DateFields(d), want[i]) << inputs[i];
  }
}

// Where this parser reads differently, on purpose.
TEST_F(Parsers, DateIntendedDifferences) {
  struct {
    const char* text;
    const char* ours;
    const char* why;
    bool zone = true;
  } rows[] = {
      {"1 Jan 50 00:00 +0000", "1950 1 1 0 0 0 0", "50-99 are 19xx (RFC 5322 4.3); Python takes 50-68 as 20xx"},
      {"1 Jan 68 00:00 +0000", "1968 1 1 0 0 0 0", "the same"},
      {"1 Jan 05 00:00 +0000", "2005 1 1 0 0 0 0", "00-49 are 20xx"},
      {"1 Jan 2020 00:00 +05", "2020 1 1 0 0 0 0", "a sign with fewer than four digits is no zone", false},
      {"1 Jan 2020 00:00 -", "2020 1 1 0 0 0 0", "a sign alone is no zone, nothing read past the text", false},
      {"1 Jan 2020 00:00 A", "2020 1 1 0 0 0 -3600", "RFC 822 single-letter zones"},
      {"1 Jan 2020 00:00 N", "2020 1 1 0 0 0 3600", "the same, east"},
      {"1 Jan 2020 00:00 IST", "2020 1 1 0 0 0 19800", "IST +0530"},
      {"1 Jan 2020 00:00 NFT", "2020 1 1 0 0 0 -12600", "NFT -0330"},
      {"1 Jan 2020 00:00 XYZZY", "2020 1 1 0 0 0 0", "a zone not in the table", false},
      {"1 Jan 2020", "2020 1 1 0 0 0 0", "no time: midnight, no zone", false},
  };
  for (auto& r : rows) {
    UTCTime d;
    ASSERT_EQ(rfc2UTC(task, r.text, &d), 0) << r.text;
    EXPECT_EQ(DateFields(d), r.ours) << r.text << ": " << r.why;
    EXPECT_EQ((d.flags & 1) != 0, r.zone) << r.text;
  }
  for (const char* bad : {"", "Tue,", "Jan 1997", "14 Foo 1997", "14 Ja 1997", "14 Jan", "14 Jan Feb"}) {
    UTCTime d;
    EXPECT_EQ(rfc2UTC(task, bad, &d), -1) << bad;
  }
  EXPECT_EQ(CalcDayOfWeek(2023, 2, 29), -1);
  EXPECT_EQ(CalcDayOfWeek(1997, 1, 14), 3);  // a Tuesday
  EXPECT_EQ(CalcDayOfWeek(2000, 2, 29), 3);
}

}  // namespace

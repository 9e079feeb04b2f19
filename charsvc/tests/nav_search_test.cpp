// The searches modelled on the C library's string functions, per kind of
// session, against std::u16string and std::string as oracles, and wpSTRTok
// against strtok.
#include <cstring>

#include "cssearch.h"
#include "nav_fixture.h"

namespace {

class SearchTest : public NavTest {};

// Both string types use std::size_t for positions, so this one value also equals std::string::npos
// and serves the byte-session checks.
constexpr std::size_t npos = std::u16string::npos;

// Where a pointer result lies, as an index into the oracle's text.
std::size_t where(const char* found, const ExactText& t, std::size_t unit) {
  // unit is the bytes per character, 2 for UCS-2 and 1 otherwise: a pointer 12 bytes into UCS-2
  // text is index 6. Null becomes npos, so a failed search compares equal to a failed find.
  return found ? static_cast<std::size_t>(found - t.at(0)) / unit : npos;
}

TEST_F(SearchTest, CharactersSpansAndSubstringsMatchTheOracles) {
  struct Case {
    std::u16string text, arg;
  } cases[] = {
      {u"hello world", u"o"},  {u"hello world", u"z"},   {u"hello world", u"wor"}, {u"hello world", u"world!"},
      {u"", u"a"},             {u"aaa", u"aa"},          {u"abc", u""},            {u"a,b;;c", u",;"},
      {u",,;x", u",;"},        {u"x", u"xyz"},           {u"ab", u"abc"},          {u"mississippi", u"issip"},
      {u"\u65e5\u672c\u8a9e", u"\u672c"},  // CJK units in UCS-2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " / " + std::string(c.arg.begin(), c.arg.end()));
    const ExactText t = Make(u_, c.text), a = Make(u_, c.arg);
    // Each search overwrites the pointer with its result, so p goes back to the start of the text
    // before every call.
    const char* p = t.at(0);
    ASSERT_EQ(wpSTRChr(u_, &p, a.at(0)), 0u);
    // An empty argument makes the terminator the character searched for, which is found at the
    // text's length, as strchr does: 3 for "abc".
    EXPECT_EQ(where(p, t, 2), c.arg.empty() ? c.text.size() : c.text.find(c.arg[0]));
    p = t.at(0);
    ASSERT_EQ(wpSTRrChr(u_, &p, a.at(0)), 0u);
    EXPECT_EQ(where(p, t, 2), c.arg.empty() ? c.text.size() : c.text.rfind(c.arg[0]));
    std::uint32_t n = 99;
    ASSERT_EQ(wpSTRcSpn(u_, t.at(0), a.at(0), &n), 0u);
    // A span without a stopping character runs to the terminator, while the oracle gives npos,
    // hence the min: "hello world" with "z" gives 11.
    EXPECT_EQ(n, std::min(c.text.find_first_of(c.arg), c.text.size()));
    ASSERT_EQ(wpSTRSpn(u_, t.at(0), a.at(0), &n), 0u);
    EXPECT_EQ(n, std::min(c.text.find_first_not_of(c.arg), c.text.size()));
    p = t.at(0);
    ASSERT_EQ(wpSTRStr(u_, &p, a.at(0)), 0u);
    // No min here, since a miss is a null pointer. An empty argument matches at 0. In
    // "mississippi" the try at 1 fails on its fifth character and the match starts at 4, inside
    // the span already compared.
    EXPECT_EQ(where(p, t, 2), c.text.find(c.arg));
    p = t.at(0);
    ASSERT_EQ(wpSTRPbrk(u_, &p, a.at(0)), 0u);
    EXPECT_EQ(where(p, t, 2), c.text.find_first_of(c.arg));

    // The byte sessions hand ASCII text to the C library.
    if (c.text.find_first_of(u"\u65e5\u672c\u8a9e") != npos) continue;
    const std::string text(c.text.begin(), c.text.end()), arg(c.arg.begin(), c.arg.end());
    for (wpSTRSession s : {k_, d_, s_}) {
      const ExactText bt = Make(s, c.text), ba = Make(s, c.arg);
      const char* q = bt.at(0);
      wpSTRChr(s, &q, ba.at(0));
      EXPECT_EQ(where(q, bt, 1), arg.empty() ? text.size() : text.find(arg[0]));
      q = bt.at(0);
      wpSTRrChr(s, &q, ba.at(0));
      EXPECT_EQ(where(q, bt, 1), arg.empty() ? text.size() : text.rfind(arg[0]));
      wpSTRcSpn(s, bt.at(0), ba.at(0), &n);
      EXPECT_EQ(n, std::min(text.find_first_of(arg), text.size()));
      wpSTRSpn(s, bt.at(0), ba.at(0), &n);
      EXPECT_EQ(n, std::min(text.find_first_not_of(arg), text.size()));
      q = bt.at(0);
      wpSTRStr(s, &q, ba.at(0));
      EXPECT_EQ(where(q, bt, 1), text.find(arg));
      q = bt.at(0);
      wpSTRPbrk(s, &q, ba.at(0));
      EXPECT_EQ(where(q, bt, 1), text.find_first_of(arg));
    }
  }
}

TEST_F(SearchTest, BadArgumentsAreRefused) {
  const ExactText t = Make(u_, u"abc");
  const char* p = nullptr;
  EXPECT_EQ(wpSTRChr(u_, &p, t.at(0)), wpkSTRFailure);
  p = t.at(0);
  // Zero stands for no session.
  EXPECT_EQ(wpSTRStr(0, &p, t.at(0)), wpkSTRFailure);
  std::uint32_t n = 0;
  EXPECT_EQ(wpSTRSpn(u_, t.at(0), nullptr, &n), wpkSTRFailure);
  char* none = nullptr;
  EXPECT_EQ(wpSTRTok(u_, &none, nullptr), wpkSTRFailure);
}

// Tokens of every kind of session, against strtok on the same ASCII text.
TEST_F(SearchTest, TokensMatchStrtok) {
  const std::u16string texts[] = {u"  a,b,,c ", u"one", u",,,", u"", u"x y;z;", u"a,b c"};
  for (const auto& kind : kKinds) {
    const wpSTRSession s = Session(kind.charset);
    const std::size_t unit = kind.charset == CSID_UCS2 ? 2 : 1;
    for (const auto& text : texts) {
      // strtok writes terminators into its input, so it gets a copy of its own, and the trace text
      // is built before it runs.
      std::string oracle(text.begin(), text.end());
      SCOPED_TRACE(std::string(kind.name) + " '" + oracle + "'");
      std::vector<std::string> expected;
      // All expected tokens are collected before wpSTRTok starts, so the two tokenizers never take
      // turns. Empty tokens are dropped: "  a,b,,c " gives a, b, c.
      for (char* tok = std::strtok(oracle.data(), " ,;"); tok; tok = std::strtok(nullptr, " ,;")) expected.push_back(tok);
      ExactText t = Make(s, text);
      const ExactText delims = Make(s, u" ,;");
      std::vector<std::string> got;
      char* p = t.at(0);
      // No text has more than three tokens; the bound keeps a tokenizer that never reports the end
      // from looping forever.
      for (int guard = 0; guard < 20; ++guard) {
        const wpkSTRStatus st = wpSTRTok(s, &p, delims.at(0));
        if (st == wpkSTRNotFound) {
          EXPECT_EQ(p, nullptr);
          break;
        }
        ASSERT_EQ(st, 0u);
        std::string token;
        // The token must end in a zero unit within the text buffer. For UCS-2 only the low byte is
        // kept, enough for ASCII.
        for (const char* q = p; unit == 2 ? KNL_unit(q) != 0 : *q != 0; q += unit) token += *q;
        got.push_back(token);
        // Null asks the next call to go on behind the token just returned.
        p = nullptr;
      }
      EXPECT_EQ(got, expected);
      // Once the text is used up there is nothing to continue with.
      p = nullptr;
      EXPECT_EQ(wpSTRTok(s, &p, delims.at(0)), wpkSTRNotFound);
    }
  }
}

}  // namespace

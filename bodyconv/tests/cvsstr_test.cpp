// The line-break and sentence helpers in UCS-2 and KMBCS sessions: where
// they leave the position, a search that finds nothing (the position moves
// on by n characters, or nothing found for the plain line break), a count
// of 0, and failures of the string services as the library's result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cstext.h"
#include "cvsstr.h"
#include "str_sessions.h"

namespace {

enum class Helper { LineBrk, LineBrkExt, NextSentence };

struct Case {
  const char* name;
  Helper helper;
  std::u16string text;
  std::uint32_t n;          // unused by LineBrk
  wpkCVSResult result;
  std::uint32_t at;         // characters from the start afterwards
  std::uint16_t found;      // LineBrk only
};

class CvsStrBreakTest : public StrSessionsTest {
 protected:
  // The text in the session's charset, terminated.
  std::vector<char> Text(wpSTRSession s, const std::u16string& text) {
    std::vector<std::uint8_t> u = U(text + u'\0');
    std::vector<char> out(u.size() * 3 + 4);
    EXPECT_EQ(cvsStrXlateText(s, ucs2_, u.data(), static_cast<std::uint32_t>(u.size()), out.data(),
                              static_cast<std::uint32_t>(out.size())),
              0u);
    return out;
  }
  // Characters of the session's text between start and p.
  std::uint32_t CharsTo(wpSTRSession s, const char* start, const char* p) {
    std::uint32_t chars = 0;
    for (const char* q = start; q < p; ++chars) wpSTRNext(s, &q);
    return chars;
  }
  wpkCVSResult Run(wpSTRSession s, const Case& c, const char** p, std::uint16_t* found) {
    switch (c.helper) {
      case Helper::LineBrk: return cvsStrLineBrk(s, p, found);
      case Helper::LineBrkExt: return cvsStrnLineBrkExt(s, c.n, p);
      case Helper::NextSentence: return cvsStrnNextSentence(s, c.n, p);
    }
    return wpkCVSFailed;
  }
};

TEST_F(CvsStrBreakTest, PositionsInUcs2AndKmbcs) {
  const Case cases[] = {
      {"break at the blank", Helper::LineBrk, u"abc def", 0, 0, 3, 1},
      {"no break before the terminator", Helper::LineBrk, u"abcdef", 0, 0, 0, 0},
      {"break within n", Helper::LineBrkExt, u"abc def", 7, 0, 3, 0},
      {"no break within n moves n on", Helper::LineBrkExt, u"abcdefgh", 4, 0, 4, 0},
      {"count 0 stays", Helper::LineBrkExt, u"abc def", 0, 0, 0, 0},
      {"sentence end found", Helper::NextSentence, u"Hi. There", 9, 0, 4, 0},
      {"n does not bound the sentence search", Helper::NextSentence, u"Hi. There", 2, 0, 4, 0},
      {"count 0 still searches", Helper::NextSentence, u"Hi. There", 0, 0, 4, 0},
      {"no sentence end moves n on", Helper::NextSentence, u"Hi there", 5, 0, 5, 0},
      {"no sentence end with count 0 stays", Helper::NextSentence, u"Hi there", 0, 0, 0, 0},
      {"moving on stops at the terminator", Helper::NextSentence, u"Hi there", 50, 0, 8, 0},
  };
  for (wpSTRSession s : {ucs2_, kmbcs_}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (s == ucs2_ ? " (UCS-2)" : " (KMBCS)"));
      std::vector<char> text = Text(s, c.text);
      const char* p = text.data();
      std::uint16_t found = 7;
      EXPECT_EQ(Run(s, c, &p, &found), c.result);
      EXPECT_EQ(CharsTo(s, text.data(), p), c.at);
      if (c.helper == Helper::LineBrk) {
        EXPECT_EQ(found, c.found);
      }
    }
  }
}

// Moving on by n counts characters, not bytes: a KMBCS character outside
// ASCII, such as a kana, takes more than one byte.
TEST_F(CvsStrBreakTest, MovingOnCountsCharacters) {
  std::vector<char> text = Text(kmbcs_, u"\u3042\u3042\u3042\u3042");
  const char* p = text.data();
  std::uint32_t one = 0;
  ASSERT_EQ(wpSTRnLenBytes(kmbcs_, p, 1, &one), 0u);
  ASSERT_GT(one, 1u);
  EXPECT_EQ(cvsStrnNextSentence(kmbcs_, 2, &p), 0u);
  EXPECT_EQ(p, text.data() + 2 * one);
}

// Failures of the string services come back mapped and leave the position.
TEST_F(CvsStrBreakTest, FailuresAreMapped) {
  std::vector<char> text = Text(ascii_, u"Hi. There");
  const char* p = text.data();
  // Sentences are searched in UCS-2 and KMBCS sessions only.
  EXPECT_EQ(cvsStrnNextSentence(ascii_, 3, &p), 1u);
  EXPECT_EQ(p, text.data());
  std::uint16_t found = 7;
  EXPECT_EQ(cvsStrLineBrk(0, &p, &found), 1u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(cvsStrnLineBrkExt(0, 3, &p), 1u);
  EXPECT_EQ(p, text.data());
  const char* none = nullptr;
  EXPECT_EQ(cvsStrnLineBrkExt(ucs2_, 3, &none), 1u);
  EXPECT_EQ(cvsStrnNextSentence(ucs2_, 3, nullptr), 1u);
  EXPECT_EQ(cvsStrLineBrk(ucs2_, &p, nullptr), 1u);
}

}  // namespace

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

namespace {

struct WordCase {
  const char* name;
  std::u16string text;
  std::uint32_t n;
  std::uint16_t colour;
  std::uint32_t start;   // characters from the text start to the word
  std::uint32_t length;  // 0: no word, the position stays
  std::uint32_t width;
};

class CvsStrWordTest : public StrSessionsTest {};

// The next word of a UCS-2 text: where it starts, how many characters it
// has and how many columns it takes, with and without colour escapes.
TEST_F(CvsStrWordTest, FindNextWordInUcs2Text) {
  const WordCase cases[] = {
      {"blanks before the word are skipped", u"  abc def", 9, 0, 2, 3, 3},
      {"a tab is white space", u"\tab", 3, 0, 1, 2, 2},
      {"the word ends at the n-th character", u"abcdef", 4, 0, 0, 4, 4},
      {"the word ends at a NUL", std::u16string(u"ab\0cd", 5), 5, 0, 0, 2, 2},
      {"only blanks: no word", u"   ", 3, 0, 0, 0, 0},
      {"blanks up to n: no word", u"   x", 3, 0, 0, 0, 0},
      {"count 0: no word", u"abc", 0, 0, 0, 0, 0},
      {"empty text: no word", u"", 5, 0, 0, 0, 0},
      {"a double-width character takes two columns", u"\u3042\u3042 x", 4, 0, 0, 2, 4},
      {"leading escape skipped in colour mode", u"^C17word rest", 13, 1, 4, 4, 4},
      {"leading escape is a word without colour mode", u"^C17word rest", 13, 0, 0, 8, 8},
      {"escape and blanks skipped in turn", u" ^C70 ^C17ab", 12, 1, 10, 2, 2},
      {"escape inside a word belongs to it, no columns", u"wo^C17rd x", 10, 1, 0, 8, 4},
      {"escape cut by n is text", u"^C17ab", 3, 1, 0, 3, 3},
      {"incomplete escape at the end is text", u" ^C1", 4, 1, 1, 3, 3},
      {"only escapes: no word", u"^C17 ^C70", 9, 1, 0, 0, 0},
      {"a doubled caret counts one column", u"^^x", 3, 1, 0, 3, 2},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = c.text + u'\0';
    const char16_t* p = text.data();
    std::uint32_t length = 99, width = 99;
    EXPECT_EQ(cvsStrnFindNextWordExt(ucs2_, c.n, c.colour, &p, &length, &width), 0u);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(p - text.data(), c.length ? static_cast<std::ptrdiff_t>(c.start) : 0);
    // The width is optional.
    p = text.data();
    length = 99;
    EXPECT_EQ(cvsStrnFindNextWordExt(ucs2_, c.n, c.colour, &p, &length, nullptr), 0u);
    EXPECT_EQ(length, c.length);
  }
}

// Walking a line word by word, as justification counts words, ends.
TEST_F(CvsStrWordTest, FindNextWordWalksALine) {
  std::u16string text = u"  one ^C17two  three ";
  const char16_t* p = text.data();
  const char16_t* end = text.data() + text.size();
  std::vector<std::u16string> words;
  for (int guard = 0; guard < 10; ++guard) {
    std::uint32_t length = 0;
    ASSERT_EQ(cvsStrnFindNextWordExt(ucs2_, static_cast<std::uint32_t>(end - p), 1, &p, &length, nullptr), 0u);
    if (length == 0) break;
    words.emplace_back(p, length);
    p += length;
  }
  EXPECT_EQ(words, (std::vector<std::u16string>{u"one", u"two", u"three"}));
}

// Failures leave length and width 0 and the position where it was.
TEST_F(CvsStrWordTest, FindNextWordFailures) {
  std::u16string text = u"  abc";
  const char16_t* p = text.data();
  std::uint32_t length = 99, width = 99;
  EXPECT_EQ(cvsStrnFindNextWordExt(0, 5, 0, &p, &length, &width), 1u);
  EXPECT_EQ(p, text.data());
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(cvsStrnFindNextWordExt(ucs2_, 5, 0, nullptr, &length, &width), 1u);
  const char16_t* none = nullptr;
  EXPECT_EQ(cvsStrnFindNextWordExt(ucs2_, 5, 0, &none, &length, &width), 1u);
  EXPECT_EQ(cvsStrnFindNextWordExt(ucs2_, 5, 0, &p, nullptr, &width), 1u);
  EXPECT_EQ(width, 0u);
}

}  // namespace

// The kinsoku table, line breaking, and movement by word and by sentence,
// as tables of cases per kind of session.  Positions are character indexes;
// kNone means the search found nothing (0x608) and left the pointer.
#include <cstdio>
#include <map>
#include <set>

#include "cskinsoku.h"
#include "cslinebrk.h"
#include "cssentence.h"
#include "csword.h"
#include "nav_fixture.h"

namespace {

constexpr std::size_t kNone = ~std::size_t(1);

class BreakTest : public NavTest {
 protected:
  // Runs a search from character `from` of text and gives the character
  // index it reached, or kNone for 0x608 (when the pointer stayed).
  template <typename Search>
  std::size_t Run(wpSTRSession s, const std::u16string& text, std::size_t from, Search search) {
    const ExactText t = Make(s, text);
    const char* start = t.at(Offset(s, t, from));
    const char* p = start;
    const wpkSTRStatus st = search(s, &p, t.at(0));
    if (st == wpkSTRNotFound) {
      EXPECT_EQ(p, start) << "0x608 leaves the pointer";
      return kNone;
    }
    EXPECT_EQ(st, 0u);
    return Index(s, t, p);
  }
};

// The rule table as the line-breaking rules list it: ranges of code points.
constexpr const char* kNotEOLList =
    "0022 0024 0027 0028 003C 003D 005B 007B 2018 201C 2035 3008 300A 300C 300E 3010 3014 3016 301D E734 EE37 "
    "FE35 FE37 FE39 FE3B FE3D FE3F FE41 FE43 FE59 FE5B FE5D FF04 FF08 FF1C FF3B FF40 FF5B FF62 FFE5";
constexpr const char* kNotSOLList =
    "0021 0025 0029 002C 002E 003A 003B 003E 003F 005D 007D 00A8 00B0 00B4 00B7 02C7 02C9 02D9 02DA 02DD 2014 "
    "2016 2019 201D 2025-2027 2032 2033 2103 2109 3001-3003 3005 3009 300B 300D 300F 3011 3015 3017 301E 3041 "
    "3043 3045 3047 3049 3063 3083 3085 3087 308E 309B-309E 30A1 30A3 30A5 30A7 30A9 30C3 30E3 30E5 30E7 30EE "
    "30F5 30F6 30FB-30FE E72D-E733 E735 E736 FE1A FE30 FE31 FE33 FE34 FE36 FE38 FE3A FE3C FE3E FE40 FE42 FE44 "
    "FE50-FE52 FE54-FE57 FE5A FE5C FE5E FF01 FF02 FF05 FF07 FF09 FF0C FF0E FF1A FF1B FF1E FF1F FF3D FF5D FF5E "
    "FF61 FF63-FF65 FF67-FF70 FF9E FF9F FFE0";

void add_ranges(const char* list, std::uint32_t rule, std::map<std::uint16_t, std::uint32_t>* out) {
  unsigned lo = 0, hi = 0;
  int used = 0;
  for (const char* p = list; *p;) {
    if (std::sscanf(p, "%x-%x%n", &lo, &hi, &used) == 2 || (std::sscanf(p, "%x%n", &lo, &used) == 1 && (hi = lo, true))) {
      for (unsigned c = lo; c <= hi; ++c) (*out)[static_cast<std::uint16_t>(c)] = rule;
      p += used;
    }
    while (*p == ' ') ++p;
  }
}

TEST_F(BreakTest, KinsokuTableHoldsTheListedRulesInOrder) {
  std::map<std::uint16_t, std::uint32_t> listed;
  add_ranges(kNotEOLList, kKinsokuNotEOL, &listed);
  add_ranges(kNotSOLList, kKinsokuNotSOL, &listed);
  std::size_t rows = 0, notEOL = 0, notSOL = 0;
  std::uint16_t previous = 0;
  for (const kinsoku_t* r = kKinsokuTable; r->code != 0; ++r, ++rows) {
    EXPECT_GT(r->code, previous) << "sorted";
    previous = r->code;
    EXPECT_EQ(r->zero, 0);
    notEOL += r->rule == kKinsokuNotEOL;
    notSOL += r->rule == kKinsokuNotSOL;
    EXPECT_EQ(listed.count(r->code), 1u) << std::hex << r->code;
  }
  EXPECT_EQ(rows, 176u);
  EXPECT_EQ(notEOL, 40u);
  EXPECT_EQ(notSOL, 136u);
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
    auto it = listed.find(static_cast<std::uint16_t>(c));
    EXPECT_EQ(wpSTRGetKinsokuUniValue(static_cast<std::uint16_t>(c)), it == listed.end() ? 0u : it->second)
        << std::hex << c;
  }
}

struct LineCase {
  std::u16string text;
  std::size_t from;
  std::uint32_t window;  // wpSTRnLineBrkExt's n
  std::size_t lineBrk, lineBrkExt;
};

TEST_F(BreakTest, LineBreaksInUcs2Text) {
  const LineCase cases[] = {
      {u"abc def", 0, 20, 3, 3},
      {u"abc", 0, 20, kNone, 3},  // the end of the text is a break only within a window
      {u"(abc), x", 0, 20, 6, 6},  // the closing marks stay with the word
      {u"abc, def", 0, 20, 4, 4},
      {u"abc def", 3, 20, 4, 3},   // from white space: after it, or in the window at once
      {u"\u65e5\u672c\u8a9e", 0, 20, 1, 1},  // any ideograph is a break
      {u"\u65e5\u3001\u672c", 0, 20, 2, 2},  // but not before an ideographic comma
      {u"\u300c\u65e5\u300d\u672c", 0, 20, 3, 3},  // brackets stay with what they hold
      {u"\u304d\u3063\u3066", 0, 20, 2, 2},  // a small tsu does not start a line
      {u"\u65e5\u672c\u8a9e", 0, 1, 1, kNone},  // a window of one character
      {u"abc def", 0, 2, 3, kNone},  // the word does not end within the window
      {u"x", 0, 20, kNone, 1},
      {u"", 0, 20, kNone, 0},
      {u"   ", 0, 20, 1, 0},
      {u"Hello, world. Next", 7, 20, 13, 13},
      // Words of ASCII with marks inside, tabs, windows ending inside them
      // and words going on in other scripts.
      {u"XXXXXXXXXXXXXXXXXXXX", 0, 30, kNone, 20},
      {u"XXXXXXXXXXXXXXXXXXXX", 0, 8, kNone, kNone},
      {u"XXXXXXXXXXXXXXXXXXXX", 0, 20, kNone, kNone},
      {u"ab-cd ef", 0, 20, 3, 5},
      {u"ab$cd ef", 0, 20, 2, 5},
      {u"ab%cd ef", 0, 20, 2, 5},
      {u"ab(cd) ef", 0, 20, 2, 6},
      {u"ab\tcd", 0, 20, 2, 2},
      {u"ab\u00e9cd ef", 0, 20, 5, 5},
      {u"abc\u65e5\u672c de", 0, 20, 3, 4},
      {u"abc\u3001de", 0, 20, 4, 4},
      {u"a1_b2~c3 x", 0, 20, 2, 8},
      {u"x\x7f\x01y z", 0, 20, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Run(u_, c.text, c.from, [](wpSTRSession s, const char** p, const char*) { return wpSTRLineBrk(s, p); }),
              c.lineBrk);
    EXPECT_EQ(Run(u_, c.text, c.from,
                  [&](wpSTRSession s, const char** p, const char*) { return wpSTRnLineBrkExt(s, p, c.window); }),
              c.lineBrkExt);
  }
}

TEST_F(BreakTest, LineBreaksInByteSessions) {
  const LineCase cases[] = {
      {u"abc def", 0, 20, 3, 3},
      {u"abc", 0, 20, kNone, 3},
      {u"(abc), x", 0, 20, 6, 6},
      {u"abc def", 3, 20, 4, kNone},  // white space first: no break within the window
      {u"abc def", 0, 2, 3, kNone},
      {u"", 0, 20, kNone, 0},
      {u"\u65e5\u672c\u8a9e", 0, 20, 1, 3},  // ideographs, one character each in KMBCS and Shift-JIS
  };
  for (wpSTRSession s : {k_, d_, s_}) {
    for (const auto& c : cases) {
      if (s == s_ && c.text.find(u'\u65e5') != std::u16string::npos) continue;
      SCOPED_TRACE(::testing::Message() << "session " << s << " case " << (&c - cases));
      EXPECT_EQ(Run(s, c.text, c.from, [](wpSTRSession h, const char** p, const char*) { return wpSTRLineBrk(h, p); }),
                c.lineBrk);
      EXPECT_EQ(Run(s, c.text, c.from,
                    [&](wpSTRSession h, const char** p, const char*) { return wpSTRnLineBrkExt(h, p, c.window); }),
                c.lineBrkExt);
    }
  }
}

TEST_F(BreakTest, WordsInEveryKindOfSession) {
  struct Case {
    std::u16string text;
    std::size_t from;
    std::size_t next, nextExt, prev;
  } cases[] = {
      {u"abc def", 0, 4, 4, kNone},
      {u"abc def", 5, kNone, 7, 0},  // the last word: only the counted search ends on the terminator
      {u"abc def", 4, kNone, 7, 0},
      {u"abc, def!", 0, 5, 5, kNone},
      {u"  abc", 0, 2, 2, kNone},
      {u"abc def ghi", 9, kNone, 11, 4},
      {u"", 0, kNone, 0, kNone},
  };
  for (const auto& kind : kKinds) {
    const wpSTRSession s = Session(kind.charset);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << kind.name << " case " << (&c - cases));
      EXPECT_EQ(Run(s, c.text, c.from, [](wpSTRSession h, const char** p, const char*) { return wpSTRNextWord(h, p); }),
                c.next);
      EXPECT_EQ(Run(s, c.text, c.from,
                    [](wpSTRSession h, const char** p, const char*) { return wpSTRnNextWordExt(h, p, 100); }),
                c.nextExt);
      EXPECT_EQ(Run(s, c.text, c.from,
                    [](wpSTRSession h, const char** p, const char* start) { return wpSTRPrevWord(h, p, start); }),
                c.prev);
    }
    // A window that ends inside the word finds nothing.
    EXPECT_EQ(Run(s, u"abcdef ghi", 0,
                  [](wpSTRSession h, const char** p, const char*) { return wpSTRnNextWordExt(h, p, 3); }),
              kNone);
  }
}

TEST_F(BreakTest, WordsAroundIdeographs) {
  // An ideograph is a word of its own where it is a break by itself: in
  // UCS-2 text, and in KMBCS text where its first two bytes read as such
  // (10 93 FA); Shift-JIS 93 FA is no alphanumeric character, so the next
  // word is the letters after it.
  const std::u16string text = u"\u65e5\u672cabc";
  const std::pair<wpSTRSession, std::size_t> cases[] = {{u_, 1}, {k_, 1}, {d_, 2}};
  for (const auto& [s, next] : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Run(s, text, 0, [](wpSTRSession h, const char** p, const char*) { return wpSTRNextWord(h, p); }), next);
  }
}

TEST_F(BreakTest, EveryUcs2SentenceMarkAndNoOtherUnitEndsASentenceBeforeASpace) {
  const std::set<std::uint16_t> marks = {0x0021, 0x002E, 0x003F, 0x00A1, 0x00BF, 0x01C3, 0x037E, 0x055C,
                                         0x055E, 0x0589, 0x061F, 0x06D4, 0x203C, 0x2762, 0x2763, 0x3002,
                                         0xFE52, 0xFE56, 0xFE57, 0xFF01, 0xFF0E, 0xFF1F, 0xFF61};
  std::u16string text = u"a? Next";
  for (std::uint32_t u = 1; u <= 0xFFFF; ++u) {
    text[1] = static_cast<char16_t>(u);
    const std::size_t want = marks.count(static_cast<std::uint16_t>(u)) ? 3 : kNone;
    const std::size_t got = Run(u_, text, 0, [](wpSTRSession h, const char** p, const char*) {
      return wpSTRnNextSentence(h, p, kSentenceWhole, 0);
    });
    if (u == ' ' || u == 'N') continue;  // a space or letter of the text itself
    ASSERT_EQ(got, want) << std::hex << u;
  }
}

TEST_F(BreakTest, SentencesInUcs2AndKmbcs) {
  struct Case {
    std::u16string text;
    std::size_t from;
    std::uint32_t n;
    std::uint8_t flags;
    std::size_t next, end;
  } cases[] = {
      {u"Dr. Smith. Next", 0, kSentenceWhole, 0, 4, 2},
      {u"Dr. Smith. Next", 4, kSentenceWhole, 0, 11, 9},
      {u"Dr. Smith. Next", 11, kSentenceWhole, 0, kNone, 14},  // the last sentence runs to the end
      {u"Pi is 3.14 exactly", 0, kSentenceWhole, 0, kNone, 17},
      {u"Stop!Go", 0, kSentenceWhole, 0, 5, 4},  // "!" ends a sentence without a space after it
      {u"Why?  \"Because\"", 0, kSentenceWhole, 0, 7, 6},  // on to the first letter, back to the quote
      {u"Dr. Smith. Next", 0, 3, kSentenceCounted, kNone, 2},  // the space lies outside the window
      {u"Dr. Smith. Next", 0, 6, kSentenceCounted, 4, 2},
      {u"Dr. Smith. Next", 0, 4, kSentenceCounted, kNone, 3},  // the next sentence starts outside
      {u"", 0, kSentenceWhole, 0, kNone, 0},
      {u"", 0, 0, kSentenceCounted, kNone, 0},
      {u"abc", 0, 0, kSentenceCounted, kNone, 0},  // a count of 0 stays at the start
      {u"abc", 0, 0, 0, kNone, 0},
      {u"abc", 0, 9, 0, kNone, 2},  // an uncounted count never leads past the text
      {u"\u65e5\u672c\u3002 Abc", 0, kSentenceWhole, 0, 4, 2},  // ideographic full stop and a space
      {u"\u65e5\u672c\u3002Abc", 0, kSentenceWhole, 0, kNone, 5},
      {u"\u65e5\u672c\uff01Abc", 0, kSentenceWhole, 0, 3, 2},   // full-width "!"
      {u"Yes\uff0e Abc", 0, kSentenceWhole, 0, 5, 3},
  };
  for (wpSTRSession s : {u_, k_}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (s == u_ ? "UCS-2" : "KMBCS") << " case " << (&c - cases));
      EXPECT_EQ(Run(s, c.text, c.from,
                    [&](wpSTRSession h, const char** p, const char*) { return wpSTRnNextSentence(h, p, c.n, c.flags); }),
                c.next);
      EXPECT_EQ(Run(s, c.text, c.from,
                    [&](wpSTRSession h, const char** p, const char*) { return wpSTRnEndOfSentence(h, p, c.n, c.flags); }),
                c.end);
    }
  }
  // A sentence starts at a letter, a digit or a character without
  // property in UCS-2 text, at an alphanumeric character in KMBCS text.
  const std::u16string cjk = u"\u65e5\u3002 \u8a9e x";
  EXPECT_EQ(Run(u_, cjk, 0, [](wpSTRSession h, const char** p, const char*) {
    return wpSTRnNextSentence(h, p, kSentenceWhole, 0); }), 3u);
  EXPECT_EQ(Run(k_, cjk, 0, [](wpSTRSession h, const char** p, const char*) {
    return wpSTRnNextSentence(h, p, kSentenceWhole, 0); }), 5u);

  for (wpSTRSession s : {d_, s_}) {
    const ExactText t = Make(s, u"Dr. Smith");
    const char* p = t.at(0);
    EXPECT_EQ(wpSTRnNextSentence(s, &p, kSentenceWhole, 0), wpkSTRFailure);
    EXPECT_EQ(wpSTRnEndOfSentence(s, &p, kSentenceWhole, 0), wpkSTRFailure);
    EXPECT_EQ(p, t.at(0));
  }
}

// Counted texts run over terminators: a zero inside the window is a
// character like any other.
TEST_F(BreakTest, CountedSentencesRunOverTerminators) {
  const std::u16string text(u"a.\0 Next\0", 9);
  for (wpSTRSession s : {u_, k_}) {
    const ExactText t = Make(s, s == u_ ? text : std::u16string(u"a.  Next"));
    if (s == k_) t.at(2)[0] = 0;
    const char* p = t.at(0);
    // "." followed by a zero is no sentence end; the text has no other.
    EXPECT_EQ(wpSTRnNextSentence(s, &p, 8, kSentenceCounted), wpkSTRNotFound);
    EXPECT_EQ(wpSTRnEndOfSentence(s, &p, 8, kSentenceCounted), 0u);
    EXPECT_EQ((p - t.at(0)) / (s == u_ ? 2 : 1), 7);
  }
}

}  // namespace

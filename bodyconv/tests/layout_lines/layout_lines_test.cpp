// The line layout on its own: text records laid out step by step through
// RenderCDText over a rendering context built here with the session's
// real configuration, colour object and UCS-2 string session; the lines
// the layout finishes are caught by this program's WriteTextOut (which
// takes the place of the renderer's within this test program only).
// Goldens are worked out by hand; the arithmetic stands beside each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvscharsets.h"
#include "cvscolor.h"
#include "cvsconfig.h"
#include "cvsmime.h"
#include "cvsrender.h"

namespace {

std::vector<std::u16string>* g_lines = nullptr;

}  // namespace

// The renderer's text-part writer, replaced here: the finished lines.
wpkCVSResult WriteTextOut(RenderContext*, const char16_t* line, std::uint32_t n) {
  if (g_lines) g_lines->emplace_back(line, n);
  return wpkCVSOK;
}

namespace {

constexpr std::uint32_t kStepLimit = 100000;  // a layout that needs more has stopped making progress
constexpr std::uint32_t kDefaultFont = 0x0A000004;  // face 4, size 10

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A paragraph definition: justification, margins in twips, tab stops.
RT_PABDEF Definition(std::uint16_t justification, std::uint16_t left = 1440, std::uint16_t first = 1440,
                     std::vector<std::int16_t> tabs = {}) {
  RT_PABDEF d{};
  d.Header.Signature = RTSIG_PABDEF;
  d.Header.Length = sizeof d;
  d.PABID = 7;
  d.Justification = justification;
  d.LeftMargin = left;
  d.FirstLineLeftMargin = first;
  d.Tabs = static_cast<WORD>(tabs.size());
  for (std::size_t i = 0; i < tabs.size() && i < RT_MAX_TABS; ++i) d.Tab[i] = tabs[i];
  return d;
}

struct Options {
  std::vector<std::uint16_t> margins = {2, 2, 75, 80, 1440, 1440};
  std::uint32_t colourSupport = 0;
  bool enriched = false;
  bool breakWords = false;
  bool deleteStruck = false;
};

class LayoutLines : public CvsSessionTest {
 protected:
  void SetUp() override {
    CvsSessionTest::SetUp();
    g_lines = &lines_;
  }
  void TearDown() override {
    Release();
    g_lines = nullptr;
    CvsSessionTest::TearDown();
  }
  void Release() {
    if (ready_) StyleTextDeinit(&ctx_.base);
    if (ctx_.mimeCommands) cvsMIMEEnd(ctx_.mimeCommands);
    if (ctx_.colour) cvsColorDeinit(ctx_.colour);
    if (ctx_.ucs2Charset) cvsCharSetFree(session_, ctx_.ucs2Charset);
    ctx_ = RenderContext{};
    ready_ = false;
    lines_.clear();
    records_.clear();
  }

  // The context as the renderer starts it, after the options are
  // configured; a context begun before is released first.
  void Begin(const Options& o = {}) {
    Release();
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPghDefMargins, 12, o.margins.data()), 0u);
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELColorSupport, 4, &o.colourSupport), 0u);
    const std::uint32_t richText = o.enriched ? 2 : 0;
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELRichTextSupport, 4, &richText), 0u);
    const std::uint16_t del = o.deleteStruck ? 1 : 0;
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELDelStrikeOut, 2, &del), 0u);
    ctx_.session = session_;
    ASSERT_EQ(cvsCharSetGet(session_, CSID_UCS2, &ctx_.ucs2Charset), 0u);
    ASSERT_EQ(cvsColorInit(session_, &ctx_.colour), 0u);
    if (o.enriched) {
      ASSERT_EQ(cvsMIMEBegin(session_, &ctx_.mimeCommands), 0u);
    }
    std::memcpy(ctx_.margins, o.margins.data(), sizeof ctx_.margins);
    ctx_.state = kRSPartStart;
    if (o.enriched) ctx_.state |= kRSEnriched;
    if (!o.enriched && (o.colourSupport == 1 || o.colourSupport == 2)) ctx_.state |= kRSColorEscapes;
    if (o.breakWords) ctx_.state |= kRSBreakWords;
    if (o.deleteStruck) ctx_.state |= kRSDelStrikeOut;
    ctx_.bufferSize = 6u * o.margins[3] + 1;
    buffer_.assign(ctx_.bufferSize, u'#');
    ctx_.lineBuffer = buffer_.data();
    ctx_.writePos = ctx_.textStart = ctx_.lineBuffer;
    ctx_.bufferLimit = ctx_.lineBuffer + ctx_.bufferSize - 1;  // room for a terminator
    ctx_.avgCharWidth = 142;
    ctx_.defaultDef = Definition(0, o.margins[4], o.margins[5]);
    ctx_.defaultDef.PABID = 1;
    ASSERT_EQ(cvsColorSetFontCCDefault(ctx_.colour, &ctx_.defaultFont), 0u);
    RenderState& s = ctx_.base;
    ctx_.current = &s;
    s.flags = kPSNewParagraph | kPSLineEmpty | kPSFirstLine;
    const std::uint16_t copies[kMarginCount] = {o.margins[0], o.margins[4], o.margins[1],
                                                o.margins[5], o.margins[2], o.margins[3]};
    std::memcpy(s.margins, copies, sizeof copies);
    s.lineStart = ctx_.lineBuffer;
    s.currentFont = ctx_.defaultFont;
    s.definition = &ctx_.defaultDef;
    ASSERT_EQ(StyleTextInit(&ctx_, &s), 0u);
    ready_ = true;
    ASSERT_EQ(SetPABParameters(&ctx_, &s), 0u);
  }

  void Use(const RT_PABDEF& def) {
    def_ = def;
    ctx_.base.definition = &def_;
    ASSERT_EQ(SetPABParameters(&ctx_, &ctx_.base), 0u);
  }

  // One text record laid out to its end.
  void Text(const std::u16string& text, std::uint32_t font = kDefaultFont) {
    records_.emplace_back(8 + text.size() * 2);
    std::vector<std::uint8_t>& r = records_.back();
    const WORD sig = 0xFF85, length = static_cast<WORD>(r.size());
    std::memcpy(r.data(), &sig, 2);
    std::memcpy(r.data() + 2, &length, 2);
    std::memcpy(r.data() + 4, &font, 4);
    std::memcpy(r.data() + 8, text.data(), text.size() * 2);
    RenderRecordPos& pos = ctx_.current->pos;
    pos = RenderRecordPos{kRecNew, sig, r.data(), nullptr, nullptr, r.data() + r.size()};
    std::uint32_t steps = 0;
    while (!(pos.flags & kRecDone)) {
      ASSERT_LT(++steps, kStepLimit) << "the layout stopped making progress";
      ASSERT_EQ(RenderCDText(&ctx_), 0u);
    }
  }

  // The end of a paragraph as the renderer makes it: its last line out,
  // a new paragraph pending.
  void EndParagraph() {
    RenderState& s = ctx_.base;
    if (!(s.flags & kPSLineEmpty)) {
      ASSERT_EQ(WriteLine(&ctx_, true), 0u);
    }
    s.flags |= kPSNewParagraph | kPSFirstLine;
    s.textRecords = 0;
  }

  // One paragraph of one text record under a definition.
  std::vector<std::string> Paragraph(const Options& o, const RT_PABDEF& def, const std::u16string& text) {
    Begin(o);
    Use(def);
    Text(text);
    EndParagraph();
    return Got();
  }

  // One paragraph of text records, each with its font, at the default margins.
  std::vector<std::string> Runs(const Options& o, const std::vector<std::pair<std::u16string, std::uint32_t>>& runs) {
    Begin(o);
    for (const auto& [text, font] : runs) Text(text, font);
    EndParagraph();
    return Got();
  }

  std::vector<std::string> Got() {
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(Narrow(l));
    return out;
  }

  RenderContext ctx_{};
  RT_PABDEF def_{};
  std::vector<char16_t> buffer_;
  std::vector<std::vector<std::uint8_t>> records_;
  std::vector<std::u16string> lines_;
  bool ready_ = false;
};

using Lines = std::vector<std::string>;

// n copies of a word separated by blanks.
std::u16string Words(const std::u16string& word, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += (i ? u" " : u"") + word;
  return out;
}

Options Margins(std::uint16_t m0, std::uint16_t m1, std::uint16_t m2, std::uint16_t m3) {
  Options o;
  o.margins = {m0, m1, m2, m3, 1440, 1440};
  return o;
}

TEST_F(LayoutLines, DefaultMarginsIndentTwoAndWrapAt75) {
  Begin();
  // Each "abc" takes 4 columns with its blank: after k words the column is
  // 2 + 4k - 1.  After 18: 73, the blank 74, a 19th would end at 77 > 75.
  Text(Words(u"abc", 20));
  EndParagraph();
  EXPECT_EQ(Got(), (Lines{"  " + Narrow(Words(u"abc", 18)), "  abc abc"}));
}

TEST_F(LayoutLines, NoWrapParagraphsUseTheWiderWidth) {
  Begin();
  Use(Definition(kJustifyNoWrap));
  // Width 80: after 19 words 77, the blank 78, a 20th would end at 81.
  Text(Words(u"abc", 21));
  EndParagraph();
  EXPECT_EQ(Got(), (Lines{"  " + Narrow(Words(u"abc", 19)), "  abc abc"}));
}

TEST_F(LayoutLines, MarginsInTwipsBecomeIndents) {
  struct Case {
    std::uint16_t margin;
    std::size_t indent;
  } const cases[] = {
      {1440 + 1420, 12},  // 2 + 10
      {1440 + 1491, 12},  // 1491 = 10 * 142 + 71: rounds down
      {1440 + 1492, 13},  // remainder 72: rounds up
      {0, 0},             // 2 - 10 below 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    EXPECT_EQ(Paragraph({}, Definition(kJustifyLeft, c.margin, c.margin), u"x"),
              Lines{std::string(c.indent, ' ') + "x"});
  }
}

TEST_F(LayoutLines, Tabs) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> tabs;
    std::uint16_t left;
    std::u16string text;
    Lines lines;
  } const cases[] = {
      // x = 1440; next multiple of 720: 2160; columns(720) = 5; 2 + 5 = 7.
      {"first TAB after the indent", {}, 1440, u"\tx", {"       x"}},
      // "ab" ends at 4: x = 1440 + 2 * 142 = 1724; 2160 is 436 ahead: 7.
      {"TAB after text", {}, 1440, u"ab\tx", {"  ab   x"}},
      // tab 2880: columns(1440) + 2 = 12
      {"a set tab stop", {2880}, 1440, u"\tx", {"            x"}},
      // left margin 1440 + 1420: left indent 12, first line 2: the TAB stops at 12
      {"hanging indent", {}, 1440 + 1420, u"\tx", {"            x"}},
      // tab 32000: columns(30560) + 2 = 215 + 2 lies past 75: a new line instead
      {"a stop beyond the line", {32000}, 1440, u"ab\tx", {"  ab", "  x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paragraph({}, Definition(kJustifyLeft, c.left, 1440, c.tabs), c.text), c.lines);
  }
}

TEST_F(LayoutLines, Justification) {
  struct Case {
    const char* name;
    std::uint16_t justification;
    Lines lines;
  } const cases[] = {
      // Width 8: "a b c" ends at 5, the blank 6, "dddd" would end at 10.
      {"left", kJustifyLeft, {"a b c", "dddd"}},
      // slack 8 - 5 = 3, and 8 - 4 = 4 on the last line
      {"right", kJustifyRight, {"   a b c", "    dddd"}},
      // 3 / 2 = 1 and 4 / 2 = 2 blanks in front
      {"centred", kJustifyCenter, {" a b c", "  dddd"}},
      // three one-letter words, slack 3 over 2 gaps: q = 1, r = 1, so the
      // first gap gets 1 + 2 blanks, the second 1 + 1; the last line is not spread
      {"full", kJustifyFull, {"a   b  c", "dddd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paragraph(Margins(0, 0, 8, 8), Definition(c.justification), u"a b c dddd"), c.lines);
  }
}

TEST_F(LayoutLines, LongWords) {
  struct Case {
    const char* name;
    std::uint16_t justification;
    bool breakWords;
    std::u16string text;
    Lines lines;
  } const cases[] = {
      // Width 10, no indent.  On an empty line a long word is broken at the margin.
      {"broken on an empty line", kJustifyLeft, false, u"abcdefghijklmnopqrstuvwxy",
       {"abcdefghij", "klmnopqrst", "uvwxy"}},
      // After "ab " (column 3) it moves whole to the next line, then is broken there.
      {"moved when the line holds text", kJustifyLeft, false, u"ab abcdefghijklmno",
       {"ab", "abcdefghij", "klmno"}},
      // With 0x100 it is broken where it stands: room 10 - 3 = 7.
      {"broken where it stands with 0x100", kJustifyLeft, true, u"ab abcdefghijklmno",
       {"ab abcdefg", "hijklmno"}},
      // No wrapping: a rule of 12 dashes after "ab " is broken where it stands.
      {"a rule of dashes", kJustifyNoWrap, false, u"ab ------------", {"ab -------", "-----"}},
      // Five identical characters are a rule (room 10 - 9 = 1) ...
      {"five identical characters", kJustifyNoWrap, false, u"abcdefgh -----", {"abcdefgh -", "----"}},
      // ... four are an ordinary word and move to the next line.
      {"four identical characters", kJustifyNoWrap, false, u"abcdefgh ----", {"abcdefgh", "----"}},
      // 0x100 does not make every word special under no wrapping.
      {"0x100 under no wrapping", kJustifyNoWrap, true, u"abcdefgh abcd", {"abcdefgh", "abcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = Margins(0, 0, 10, 10);
    o.breakWords = c.breakWords;
    EXPECT_EQ(Paragraph(o, Definition(c.justification), c.text), c.lines);
  }
}

TEST_F(LayoutLines, LineSpacingAddsBlankLinesBetweenLines) {
  Begin(Margins(0, 0, 10, 10));
  RT_PABDEF def = Definition(kJustifyLeft);
  def.LineSpacing = 1;
  Use(def);
  // "abcde" ends at 5, the blank 6, "fghij" would end at 11.
  Text(u"abcde fghij klmno");
  EndParagraph();
  EXPECT_EQ(Got(), (Lines{"abcde", "", "fghij", "", "klmno"}));
}

TEST_F(LayoutLines, EscapeCharactersAreDoubled) {
  // Plain output without colour escapes: a caret is only text.
  Begin();
  Text(u"a^b<c");
  EndParagraph();
  EXPECT_EQ(Got(), Lines{"  a^b<c"});

  // With colour escapes a caret is doubled, apart from the escapes.
  Options o;
  o.colourSupport = 1;
  Begin(o);
  Text(u"a^b<c");
  EndParagraph();
  EXPECT_EQ(Got(), Lines{"  a^^b<c"});

  o = Options{};
  o.enriched = true;
  Begin(o);
  // Enriched output: no indent, the paragraph's justification command
  // first, then the text with "<" doubled and "^" as it is, framed by the
  // commands of the default font (face 4: fixed).
  Text(u"a^b<c");
  EndParagraph();
  EXPECT_EQ(Got(), Lines{"<flushleft><fixed>a^b<<c</fixed>"});
}

TEST_F(LayoutLines, StyleTextsOfSpecialFonts) {
  const std::uint32_t face3 = 0x0A000003, bold3 = face3 | 0x100;
  Options o;
  o.enriched = true;
  // Enriched output: a bold record is framed by its commands; "<" is
  // doubled in the record's own text only, not in the commands.
  EXPECT_EQ(Runs(o, {{u"a<", face3}, {u"b<", bold3}}), Lines{"<flushleft>a<<<bold>b<<</bold>"});
  // Plain output: the style texts configured for bold (pair 1) around it.
  // Slots of the application charset, pair n in slots 2n and 2n + 1.
  char texts[kStyleTextCount][kStyleTextSlotBytes] = {};
  texts[2][0] = '{';
  texts[3][0] = '}';
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELStyleAsText, sizeof texts, texts), 0u);
  EXPECT_EQ(Runs({}, {{u"a", face3}, {u"b", bold3}, {u"c", face3}}), Lines{"  a{b}c"});
}

TEST_F(LayoutLines, WhiteSpaceAtAPartStartBecomesBlankLines) {
  struct Case {
    std::uint16_t lineSpacing;
    Lines lines;
  } const cases[] = {
      {0, {"", "", "  x"}},          // two NULs, (0 + 1) blank lines each
      {1, {"", "", "", "", "  x"}},  // (1 + 1) each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineSpacing);
    Begin();
    RT_PABDEF def = Definition(kJustifyLeft);
    def.LineSpacing = c.lineSpacing;
    Use(def);
    Text(std::u16string(u"  \0 \0\t", 6));
    EXPECT_TRUE(lines_.empty());
    Text(u"x");
    EndParagraph();
    EXPECT_EQ(Got(), c.lines);
  }
}

TEST_F(LayoutLines, FontChangesInColourEscapeMode) {
  const std::uint32_t bold = kDefaultFont | 0x100;
  Options o;
  o.colourSupport = 1;
  // Plain text of the default colour is "^C70", bold "^C17"; the first
  // line starts in the default font, so no escape comes before the text.
  EXPECT_EQ(Runs(o, {{u"a", kDefaultFont}, {u"b", bold}, {u"c", kDefaultFont}}), Lines{"  a^C17b^C70c"});
  // A bold line that wraps: the second line's indentation is written in
  // the default font, then the bold escape again.  Escapes take no columns.
  EXPECT_EQ(Runs(o, {{Words(u"abc", 20), bold}}),
            (Lines{"  ^C17" + Narrow(Words(u"abc", 18)), "^C70  ^C17abc abc"}));
}

TEST_F(LayoutLines, StruckOutText) {
  const std::uint32_t struck = kDefaultFont | 0x800;
  const std::vector<std::pair<std::u16string, std::uint32_t>> runs = {
      {u"a", kDefaultFont}, {u"gone", struck}, {u"b", kDefaultFont}};
  Options o;
  // The struck-out style text (before "*", after "") around the record.
  EXPECT_EQ(Runs(o, runs), Lines{"  a*goneb"});
  o.deleteStruck = true;
  EXPECT_EQ(Runs(o, runs), Lines{"  ab"});
}

TEST_F(LayoutLines, LinesAlwaysMakeProgress) {
  struct Case {
    const char* name;
    Options options;
    std::u16string text;
    Lines lines;
  } const cases[] = {
      // Width 0: no room at all; one character a line beyond it.
      {"a line width of 0", Margins(0, 0, 0, 4), u"abc", {"a", "b", "c"}},
      // Width 5 and indent 4: room for one column; the word goes one a line.
      {"room for one column", Margins(4, 4, 5, 5), u"abc", {"    a", "    b", "    c"}},
      // One column: a double-width character stands beyond it, one a line.
      {"double width in one column", Margins(0, 0, 1, 1), u"\u3042\u3042", {"?", "?"}},
      // Width 0 and a buffer of one character: nothing can be written.
      {"no line at all", Margins(0, 0, 0, 0), u"abc def\tg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paragraph(c.options, Definition(kJustifyLeft), c.text), c.lines);
  }
}

}  // namespace

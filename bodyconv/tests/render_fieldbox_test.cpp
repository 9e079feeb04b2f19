// Field boxes: the field record read within its length (every count,
// length word and text checked), the text a choice shows, the box width;
// and boxes rendered through the renderer.  Expected renderings are worked
// out by hand from the default margins (2, 2, 75, 80, 1440, 1440: indent
// 2, limit margins[3] = 80) and the marks of wpcvs.res ("[x] ", "[ ] ",
// "    ", "(*) ", "( ) ", "    ", each 4 columns wide).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvsfieldrec.h"
#include "rtfixture.h"
#include "str_sessions.h"
#include "wpcvs.h"

namespace {

// A field record in host form: header, font, n, flags, the selections,
// m, the length words and the texts.  `m` and `lengths` default to the
// texts' own.
struct FieldDef {
  std::uint32_t font = 0x0A000004;
  std::uint16_t flags = 0;
  std::vector<std::u16string> texts;
  std::u16string selections;  // one per choice, "1" or "0"
  int m = -1;                 // -1: the number of texts
  std::vector<std::uint16_t> lengths;  // empty: the texts' lengths
};

std::vector<std::uint8_t> FieldBytes(const FieldDef& f) {
  std::vector<std::uint8_t> out;
  auto word = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  word(0xFF8F);
  word(0);  // length, set at the end
  word(static_cast<std::uint16_t>(f.font & 0xFFFF));
  word(static_cast<std::uint16_t>(f.font >> 16));
  word(static_cast<std::uint16_t>(f.selections.size()));
  word(f.flags);
  for (char16_t c : f.selections) word(c);
  std::vector<std::uint16_t> lengths = f.lengths;
  if (lengths.empty())
    for (const auto& t : f.texts) lengths.push_back(static_cast<std::uint16_t>(t.size()));
  word(static_cast<std::uint16_t>(f.m >= 0 ? f.m : static_cast<int>(lengths.size())));
  for (std::uint16_t l : lengths) word(l);
  for (const auto& t : f.texts)
    for (char16_t c : t) word(c);
  out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  return out;
}

// Reads the record from an exactly sized copy, so a read past it shows
// under the address sanitizer; `cut` bytes are left off its end.
wpkCVSResult Read(const std::vector<std::uint8_t>& bytes, cvsFieldRecord* field, std::size_t cut = 0) {
  const std::size_t n = bytes.size() - cut;
  auto copy = std::make_unique<std::uint8_t[]>(n ? n : 1);
  std::memcpy(copy.get(), bytes.data(), n);
  wpkCVSResult r = cvsFieldRecordRead(copy.get(), static_cast<std::uint32_t>(n), field);
  // The parts point into the copy; keep only the counts for the caller.
  field->selections = field->lengths = field->texts = nullptr;
  return r;
}

TEST(FieldRecord, ReadsAWellFormedRecord) {
  FieldDef def;
  def.font = 0x0A030104;
  def.flags = kFieldSecondMarks;
  def.selections = u"10";
  def.texts = {u"Red", u"Green|g"};
  std::vector<std::uint8_t> bytes = FieldBytes(def);
  cvsFieldRecord f{};
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  EXPECT_EQ(f.font, 0x0A030104u);
  EXPECT_EQ(f.choices, 2);
  EXPECT_EQ(f.flags, kFieldSecondMarks);
  EXPECT_TRUE(cvsFieldChoiceSelected(f, 0));
  EXPECT_FALSE(cvsFieldChoiceSelected(f, 1));
  EXPECT_FALSE(cvsFieldChoiceSelected(f, 2));  // beyond n
  EXPECT_EQ(cvsFieldChoiceLength(f, 0), 3);
  EXPECT_EQ(cvsFieldChoiceLength(f, 1), 7);
  EXPECT_EQ(cvsFieldChoiceLength(f, 2), 0);
  // 12 fixed + 2 x 2 selections + 2 (m) + 2 x 2 lengths = 22
  EXPECT_EQ(f.texts - bytes.data(), 22);
  std::u16string texts(reinterpret_cast<const char16_t*>(f.texts), 10);
  EXPECT_EQ(texts, u"RedGreen|g");
}

// Every count and length is checked against the record's length: a
// damaged record gives 17, a well-formed one 0.
TEST(FieldRecord, DamagedRecordsAreRefused) {
  FieldDef two;
  two.selections = u"10";
  two.texts = {u"ab", u"cde"};
  FieldDef none;  // no choices, no m
  FieldDef fewerLengths = two;
  fewerLengths.m = 1;
  fewerLengths.lengths = {2};
  FieldDef moreLengths = two;
  moreLengths.m = 3;
  moreLengths.lengths = {2, 3, 0};
  FieldDef longText = two;
  longText.lengths = {2, 4};  // one character more than the record holds
  FieldDef huge = two;
  huge.lengths = {0xFFFF, 0xFFFF};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t cut;
    wpkCVSResult result;
    std::uint16_t choices;
  } const cases[] = {
      {"two choices", FieldBytes(two), 0, 0, 2},
      {"no choices: the fixed part is enough", FieldBytes(none), 2, 0, 0},  // cut off the m word
      {"header only", FieldBytes(none), 10, 17, 0},
      {"one byte short of the fixed part", FieldBytes(none), 3, 17, 0},
      {"selections cut short", FieldBytes(two), FieldBytes(two).size() - 14, 17, 0},
      {"no room for m", FieldBytes(two), FieldBytes(two).size() - 16, 17, 0},
      {"length words cut short", FieldBytes(two), FieldBytes(two).size() - 20, 17, 0},
      {"fewer length words than choices", FieldBytes(fewerLengths), 0, 17, 0},
      {"more length words than choices", FieldBytes(moreLengths), 0, 0, 2},
      {"texts one character short", FieldBytes(two), 2, 17, 0},
      {"a length past the record", FieldBytes(longText), 0, 17, 0},
      {"lengths whose sum passes 16 bits", FieldBytes(huge), 0, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvsFieldRecord f{};
    f.choices = 99;
    EXPECT_EQ(Read(c.bytes, &f, c.cut), c.result);
    EXPECT_EQ(f.choices, c.choices);
  }
  EXPECT_EQ(cvsFieldRecordRead(nullptr, 12, nullptr), 1u);
}

TEST(FieldRecord, ShownText) {
  struct Case {
    std::u16string text;
    std::uint32_t n;
    std::uint32_t shown;
  } const cases[] = {
      {u"abc", 3, 3},
      {u"abc|def", 7, 3},    // the stored value after "|" is not shown
      {u"abc   ", 6, 3},     // trailing blanks are not shown
      {u"ab c |x", 7, 4},    // "ab c": blanks inside stay
      {u"|x", 2, 0},
      {u"   ", 3, 0},
      {u"", 0, 0},
      {u"abc|", 2, 2},       // n bounds the search
      {u"a\tb", 3, 3},       // only blanks are trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(cvsFieldShownLength(c.text.data(), c.n), c.shown) << "text of " << c.n;
}

class FieldBoxWidth : public StrSessionsTest {};

TEST_F(FieldBoxWidth, WidestShownTextAndMarkAndFrame) {
  FieldDef def;
  def.selections = u"100";
  def.texts = {u"Red", u"Green|g", u"Blue  "};
  std::vector<std::uint8_t> bytes = FieldBytes(def);
  cvsFieldRecord f{};
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  std::uint16_t width = 0;
  std::uint32_t longest = 0;
  // "Green" is the widest shown text: 5 + mark 4 + 4 = 13.
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 13);
  EXPECT_EQ(longest, 5u);

  // Double-width characters: two kana take 4 columns, 4 + 4 + 4 = 12,
  // though the shown text has 2 characters.
  def.selections = u"0";
  def.texts = {u"\u3042\u3042"};
  bytes = FieldBytes(def);
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(longest, 2u);

  // No choices: mark and frame only.
  def = FieldDef{};
  bytes = FieldBytes(def);
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(longest, 0u);
}

// ---- Boxes rendered ----------------------------------------------------

// Rendered into UCS-2, so the test reads the layout's own characters.
constexpr std::uint16_t kUCS2 = CSID_UCS2;
constexpr std::uint32_t kSelTextLenMax = 7, kSelEOL = 8, kSelColor = 9, kSelRichText = 10;

class FieldBoxRender : public CvsSessionTest {
 protected:
  void SetUp() override {
    CvsSessionTest::SetUp();
    ASSERT_EQ(wpCVSSetConfig(session_, kSelEOL, 0, "\n"), 0u);
  }
  // The rendered text of a body (its text parts one after the other, each
  // UCS-2 character as one byte, '?' beyond ASCII); the result of the
  // rendering in *result.
  std::string Render(const std::string& source, wpkCVSResult* result = nullptr) {
    RTFixtureBody body;
    std::string error;
    EXPECT_TRUE(RTFixtureCompile(session_, source, &body, &error)) << error;
    body.bytes.reserve(1);
    BFDesc in = body.Desc();
    std::uint32_t list = 0;
    const wpkCVSResult r = wpCVSRenderRichTextBody(session_, &in, kUCS2, 0, &list);
    if (result) *result = r;
    else EXPECT_EQ(r, 0u);
    std::string text;
    if (r != 0) return text;
    void* view = nullptr;
    EXPECT_EQ(wpCVSObjectLock(list, &view), 0u);
    const auto* l = static_cast<BodyPartList*>(view);
    for (std::uint16_t i = 0; i < l->entries; ++i) {
      const BodyPartListEntry& e = l->entry[i];
      if ((e.desc->type == kBPTypePlainText || e.desc->type == kBPTypeEnrichedText) && e.data && e.data->data && e.data->kind == kBFDescMemory)
        for (std::uint32_t k = 0; k + 1 < e.data->size; k += 2) {
          char16_t c;
          std::memcpy(&c, static_cast<const char*>(e.data->data) + k, sizeof c);
          text += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    return text;
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(FieldBoxRender, TwoChoicesOnAnEmptyLine) {
  // Shown "Red" (3) and "Green" (5): width 5 + mark 4 + 4 = 13; on an
  // empty line at the first-line indent 2, right = 15 <= 80.  Top and
  // bottom: "|", 13 - 2 = 11 dashes, "|".  A choice line: "|", blank,
  // mark, text (from column 2 + 1 + 1 + 4 = 8), blanks up to column
  // 15 - 1 = 14 ("Red" ends at 11: 3 blanks; "Green" at 13: 1), "|".
  EXPECT_EQ(Render("field choices \"Red\" sel, \"Green\"\n"),
            "  |-----------|\n"
            "  | [x] Red   |\n"
            "  | [ ] Green |\n"
            "  |-----------|\n");
}

TEST_F(FieldBoxRender, FieldAfterTextContinuesTheLine) {
  // "Colour: " ends at column 2 + 8 = 10: the top line continues there,
  // the choice lines are indented to column 10 and the text after the
  // field continues on the bottom line (right = 10 + 13 = 23).
  EXPECT_EQ(Render("text \"Colour: \"\n"
                   "field choices \"Red\" sel, \"Green\"\n"
                   "text \" done\"\n"),
            "  Colour: |-----------|\n"
            "          | [x] Red   |\n"
            "          | [ ] Green |\n"
            "          |-----------| done\n");
}

TEST_F(FieldBoxRender, StoredValuesAndTrailingBlanksAreNotShown) {
  // Shown "Yes", "No", "Maybe": width 5 + 4 + 4 = 13 as above.
  EXPECT_EQ(Render("field choices \"Yes|1\" sel, \"No   |0\", \"Maybe  \"\n"),
            "  |-----------|\n"
            "  | [x] Yes   |\n"
            "  | [ ] No    |\n"
            "  | [ ] Maybe |\n"
            "  |-----------|\n");
}

TEST_F(FieldBoxRender, SecondMarks) {
  EXPECT_EQ(Render("field flags=1 choices \"Red\", \"Green\" sel\n"),
            "  |-----------|\n"
            "  | ( ) Red   |\n"
            "  | (*) Green |\n"
            "  |-----------|\n");
}

TEST_F(FieldBoxRender, NoChoicesDrawNothing) {
  EXPECT_EQ(Render("text \"Before \"\nfield choices\ntext \"after\"\n"), "  Before after\n");
}

TEST_F(FieldBoxRender, WideChoiceWrapsWithTheContinuationMark) {
  // 15 x "abcd " shows as 74 characters: width 74 + 8 = 82; at column 2
  // right = 84 passes 80 by 4, and the left indent 2 + 4 passes column
  // 2, so the box is narrowed to 80 - 2 = 78 (right 80).  Text runs from
  // column 8 to the line width 80 - 2 = 78: 14 words with their blanks
  // take 8 + 14 x 5 = 78; the 15th moves to a continuation line (mark
  // "    "), ending at 12, padded with 80 - 12 - 1 = 67 blanks.  "No" ends
  // at 10: 69 blanks.  Top and bottom: 78 - 2 = 76 dashes.
  const std::string rule = "  |" + std::string(76, '-') + "|\n";
  EXPECT_EQ(Render("field choices \"" + Repeat("abcd ", 15) + "\" sel, \"No\"\n"),
            rule +                                                       //
                "  | [x] " + Repeat("abcd ", 14) + " |\n" +              //
                "  |     abcd" + std::string(67, ' ') + "|\n" +          //
                "  | [ ] No" + std::string(69, ' ') + "|\n" +            //
                rule);
}

TEST_F(FieldBoxRender, TooWideAfterTextMovesToANewLine) {
  // A 64-letter choice: width 64 + 8 = 72.  After "Choose: " (column 10)
  // right = 82 passes 80: the box moves to a new line at the left indent
  // 2 (right 74), which fits.  The text line goes out first, without its
  // trailing blank.  Text from column 8 to 72, one blank, "|" at 73.
  const std::string word(64, 'a');
  const std::string rule = "  |" + std::string(70, '-') + "|\n";
  EXPECT_EQ(Render("text \"Choose: \"\nfield choices \"" + word + "\" sel\n"),
            "  Choose:\n" + rule + "  | [x] " + word + " |\n" + rule);
}

TEST_F(FieldBoxRender, TooWideOnAnIndentedLineMovesLeft) {
  // First-line margin 1440 + 20 x 142 twips: first-line indent 2 + 20 =
  // 22, left indent 2.  A 62-letter choice: width 70, right 92 passes 80
  // by 12; 2 + 12 <= 22, so the box moves 12 columns left to column 10.
  const std::string word(62, 'b');
  const std::string rule = std::string(10, ' ') + "|" + std::string(68, '-') + "|\n";
  EXPECT_EQ(Render("pardef id=1 first=4280\npar\nref 1\nfield choices \"" + word + "\"\n"),
            rule + std::string(10, ' ') + "| [ ] " + word + " |\n" + rule);
}

TEST_F(FieldBoxRender, ColourEscapesFrameTheBox) {
  // Colour escapes (selector 9 = 1).  Default font: face 4, plain,
  // colour 0, size 10: "^C70" (the plain colours).  Field font: bold,
  // colour 3.  Frame font = default font with colour 3: style-as-colour
  // [0] = 7, TavornToWP[3][7] = 10: "^C7A".  Text font = field font with
  // the default colour: bold, [1] = 1, TavornToWP[0][1] = 7: "^C17".
  // Each line: to the frame colour, "|", back to the default colour, the
  // mark, to the text font, the text, back to the default for the
  // blanks, the frame colour for "|", then the font before the box.
  std::uint32_t support = 1;
  ASSERT_EQ(wpCVSSetConfig(session_, kSelColor, sizeof support, &support), 0u);
  EXPECT_EQ(Render("field font=0x0A030104 choices \"Red\" sel, \"Green\"\n"),
            "  ^C7A|-----------|^C70\n"
            "  ^C7A|^C70 [x] ^C17Red^C70   ^C7A|^C70\n"
            "  ^C7A|^C70 [ ] ^C17Green^C70 ^C7A|^C70\n"
            "  ^C7A|-----------|^C70\n");
}

TEST_F(FieldBoxRender, DamagedFieldFailsTheRendering) {
  // A field of two choices whose length words claim more text than the
  // record holds: the rendering fails, nothing is read past the record.
  wpkCVSResult r = 0;
  Render("raw 8FFF 1A00 00000000 0200 0000 3100 3000 0200 0500 0600 6100 6200\n", &r);
  EXPECT_NE(r, 0u);
}

TEST_F(FieldBoxRender, FailureInsideABoxLeavesNothingBehind) {
  // A text length limit of 20: "  |-----------|" and its end of line (16)
  // fit, the first choice line after them (16 more) starts a new part,
  // and a limit of 10 fails the first line alone with 10.  Either way the
  // box's text buffer is freed (the leak checker of the sanitizer build
  // reports it otherwise).
  std::uint32_t limit = 10;
  ASSERT_EQ(wpCVSSetConfig(session_, kSelTextLenMax, sizeof limit, &limit), 0u);
  wpkCVSResult r = 0;
  Render("field choices \"Red\" sel, \"Green\"\n", &r);
  EXPECT_EQ(r, wpkCVSBadSize);
  limit = 20;
  ASSERT_EQ(wpCVSSetConfig(session_, kSelTextLenMax, sizeof limit, &limit), 0u);
  EXPECT_EQ(Render("field choices \"Red\" sel, \"Green\"\n"),
            "  |-----------|\n"
            "  | [x] Red   |\n"
            "  | [ ] Green |\n"
            "  |-----------|\n");
}

TEST_F(FieldBoxRender, FieldInATableCell) {
  // Table indent columns(1440 - 1440) + 2 = 2, padding 142 twips = 1
  // column and 1 line.  The cell's width max(columns(1420) = 10, box 13)
  // = 13, start column 2 + 1 = 3, line width 3 + 1 + 13 = 17.  Its
  // paragraph (margins 0) is indented to the cell's margin 3 + 1 = 4: the
  // box stands at column 4, right = 4 + 13 = 17, the limit.  Border lines:
  // 2 blanks, "|", 13 + 2 = 15 dashes, "|"; cell lines: 2 blanks, "|",
  // one blank up to column 4, the box line, one blank to 17 + 1, "|".
  const std::string border = "  |" + std::string(15, '-') + "|\n";
  const std::string padding = "  |" + std::string(15, ' ') + "|\n";
  EXPECT_EQ(Render("pardef id=1 left=0 first=0\n"
                   "table left=1440 hspace=142 vspace=142\n"
                   "cell row=0 col=0 left=0 right=1420 borders=255\n"
                   "par\n"
                   "ref 1\n"
                   "field choices \"Red\" sel, \"Green\"\n"
                   "tableend\n"),
            border + padding +
                "  | |-----------| |\n"
                "  | | [x] Red   | |\n"
                "  | | [ ] Green | |\n"
                "  | |-----------| |\n" +
                padding + border);
}

TEST_F(FieldBoxRender, BoxInAVisibleMarkerParagraphKeepsItsOwnRecord) {
  // A "||FileItem" marker paragraph (definition 3, visible, left margin 0:
  // indent 0) holding a field: each choice's text is tested as a marker
  // and shows nothing.  The first one, "Attached File:", is the marker:
  // the record after the field is read as its descriptor (a name long
  // enough to make the reader's buffer move), and the text part ends with
  // the choice line as it stands.  The other choices, both unselected,
  // come from the box's own copy of the field record: "[ ]" each.  Width
  // 14 + 4 + 4 = 22: 20 dashes; a choice line "| " + mark, 15 blanks to
  // column 21, "|".
  const std::string choiceLine = "| [ ]" + std::string(16, ' ') + "|\n";
  const std::string rule = "|" + std::string(20, '-') + "|\n";
  EXPECT_EQ(Render("style \"||FileItem\" pardef=3\npardef id=3\npar\nref 3\n"
                   "field choices \"Attached File:\", \"b\", \"c\"\n"
                   "text \" " + std::string(300, 'n') + ".txt\"\n"
                   "par\nref 1\ntext \"after\"\n"),
            rule + "| [ ]\n" + choiceLine + choiceLine + rule + "  after\n");
}

TEST_F(FieldBoxRender, BoxesArePlainTextInEnrichedOutput) {
  // Enriched output indents nothing: the box stands at column 0.  Shown
  // "a<b" and "c": width 3 + 4 + 4 = 11, 9 dashes; "a<b" ends at column
  // 0 + 1 + 1 + 4 + 3 = 9, one blank to 10; "c" at 7, three blanks.  No
  // justification command is written.  The part is enriched text all the
  // same: the "<" is written twice (one column), so that an enriched
  // reader reads "a<b" and not a command.
  std::uint32_t enriched = 2;
  ASSERT_EQ(wpCVSSetConfig(session_, kSelRichText, sizeof enriched, &enriched), 0u);
  EXPECT_EQ(Render("field choices \"a<b\" sel, \"c\"\n"),
            "|---------|\n"
            "| [x] a<<b |\n"
            "| [ ] c   |\n"
            "|---------|\n");
}

}  // namespace

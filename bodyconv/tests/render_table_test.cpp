// Goldens of rendered tables, through wpCVSRenderRichTextBody with the
// default margins (2, 2, 75, 80, 1440, 1440) and "\n" as the end of line.
// Each golden is worked by hand from the sizing and drawing rules; the
// arithmetic stands beside it.  Common to most cases: a table left margin
// of 1440 twips gives the indent columns(1440 - 1440) + 2 = 2; horizontal
// and vertical space 142 twips give one column of padding and one padding
// line; a cell's left border stands at its start column (1-based), so
// start - 1 blanks come before it, and its text starts at start + padding
// (0-based) after one blank.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cvs_session_fixture.h"
#include "rtfixture.h"
#include "wpcvs.h"

namespace {

constexpr std::uint16_t kUTF8 = CSID_UTF8;

class RenderTableTest : public CvsSessionTest {
 protected:
  void SetUp() override {
    CvsSessionTest::SetUp();
    static const char kEOL[] = "\n";
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELEOLString, sizeof kEOL, kEOL), 0u);
  }
  // Renders a fixture body; *text gets the text parts one after the other.
  wpkCVSResult Render(std::string_view source, std::string* text, std::uint32_t flags = 0) {
    RTFixtureBody body;
    std::string error;
    EXPECT_TRUE(RTFixtureCompile(session_, source, &body, &error)) << error;
    BFDesc desc = body.Desc();
    std::uint32_t list = 0;
    wpkCVSResult r = wpCVSRenderRichTextBody(session_, &desc, kUTF8, flags, &list);
    text->clear();
    if (r != wpkCVSOK) return r;
    void* view = nullptr;
    EXPECT_EQ(wpCVSObjectLock(list, &view), 0u);
    const auto* parts = static_cast<const BodyPartList*>(view);
    for (std::uint16_t i = 0; i < parts->entries; ++i) {
      const BodyPartListEntry& e = parts->entry[i];
      if (!e.desc || (e.desc->type != kBPTypePlainText && e.desc->type != kBPTypeEnrichedText) || !e.data) continue;
      EXPECT_EQ(e.data->kind, kBFDescMemory);
      text->append(static_cast<const char*>(e.data->data), e.data->size);
    }
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    return r;
  }
  std::string Rendered(std::string_view source, std::uint32_t flags = 0) {
    std::string text;
    EXPECT_EQ(Render(source, &text, flags), 0u);
    return text;
  }
};

// Two cells of 1420 twips = 10 columns each, words of 5: widths 10.
// c = 3: cell 0 at 3, c = 3 + 10 + 1 + 2 = 16: cell 1 at 16, c = 29.
// Border line: 2 blanks, "|", 10 + 2 dashes, "+" (column 0 is not the
// highest, not last in line, fill "-"), 12 dashes, "|" (highest column).
// Text line: "  |" (column 3), indent 3 + 1 = 4: one blank, "Hello" to
// column 9, blanks up to 3 + 10 + 2 = 15, "|"; cell 1 from column 16:
// one blank, "World" to 22, blanks up to 16 + 10 + 2 = 28, "|".
constexpr std::string_view kOneByTwo = R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "Hello"
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "World"
tableend
)";

TEST_F(RenderTableTest, OneRowOfTwoCells) {
  EXPECT_EQ(Rendered(kOneByTwo),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | Hello      | World      |\n"
            "  |            |            |\n"
            "  |------------+------------|\n");
}

// The same columns; between the rows the upper row's bottom padding, one
// border line and the lower row's top padding.
TEST_F(RenderTableTest, TwoRowsOfTwoCells) {
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "a"
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "b"
cell row=1 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "c"
cell row=1 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "d"
tableend
)"),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | a          | b          |\n"
            "  |            |            |\n"
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | c          | d          |\n"
            "  |            |            |\n"
            "  |------------+------------|\n");
}

// Row 1's cells refer to no paragraph definition: the row is left out with
// its borders; row 0 is closed by its padding and bottom border, row 2
// opens with its top padding only.
TEST_F(RenderTableTest, EmptyRowIsLeftOut) {
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "a"
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "b"
cell row=1 col=0 left=1440 right=2860 borders=0xFF
par
cell row=1 col=1 left=2860 right=4280 borders=0xFF
par
cell row=2 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "e"
cell row=2 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "f"
tableend
)"),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | a          | b          |\n"
            "  |            |            |\n"
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | e          | f          |\n"
            "  |            |            |\n"
            "  |------------+------------|\n");
}

// Cells of empty paragraphs only: the table draws nothing at all between
// the paragraphs around it.
TEST_F(RenderTableTest, TableOfEmptyParagraphsDrawsNothing) {
  EXPECT_EQ(Rendered(R"(
text "Before"
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
par
tableend
par
text "After"
)"),
            "  Before\n"
            "  After\n");
}

// No border bits: every border character is a blank, junctions too (fill
// " "), so border and padding lines are 29 blanks; the text lines keep
// their columns.
TEST_F(RenderTableTest, BordersOff) {
  std::string source(kOneByTwo);
  for (std::size_t at; (at = source.find("borders=0xFF")) != std::string::npos;) source.replace(at, 12, "borders=0");
  const std::string blank(29, ' ');
  EXPECT_EQ(Rendered(source),
            blank + "\n" + blank + "\n" +
                "    Hello        World       \n" +  // 2 + " " + " Hello" + 6 + " " + " World" + 6 + " "
                blank + "\n" + blank + "\n");
}

// Proportional widths: A = 75 - 2 - 1 - 1 = 71; 71 * 14400 / 28800 = 35,
// less 2 x padding = 33; 71 * 7200 / 28800 = 17, less 2 = 15.  Cell 0 at
// 3, cell 1 at 3 + 33 + 3 = 39; the line ends at 39 + 15 + 3 = 57.  The
// edges are ignored.
TEST_F(RenderTableTest, ProportionalWidths) {
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142 flags=1
cell row=0 col=0 left=1440 right=1500 width=14400 borders=0xFF
par
ref 4
text "Hello"
cell row=0 col=1 left=1500 right=1600 width=7200 borders=0xFF
par
ref 4
text "World"
tableend
)"),
            "  |" + std::string(35, '-') + "+" + std::string(17, '-') + "|\n" + "  |" + std::string(35, ' ') + "|" +
                std::string(17, ' ') + "|\n" + "  | Hello" + std::string(29, ' ') + "| World" + std::string(11, ' ') +
                "|\n" + "  |" + std::string(35, ' ') + "|" + std::string(17, ' ') + "|\n" + "  |" +
                std::string(35, '-') + "+" + std::string(17, '-') + "|\n");
}

// Too wide for the line.  Left margin 1440 + 1136 twips: indent 8 + 2 =
// 10.  Widths 30, 40, 20 columns (4260, 5680, 2840 twips): c = 11 + 33 +
// 43 + 23 = 110, e = 30 > 10, so the table moves 10 - 2 = 8 left (c = 102,
// still > 80).  Again from c = 3: cell 0 (w = 34) at 3, c = 36; cell 1
// (w = 44) at 36 since 36 + 43 = 79 <= 80, c = 79; cell 2 (w = 24) would
// end at 102: cell 1 ends the line, cell 2 goes to 2 + 3 = 5.  Wrapped
// rows frame every cell and draw a top border line before each physical
// row; a line that continues ends in ">" and the continuation's border
// lines begin with ">".
TEST_F(RenderTableTest, OverWideTableMovesLeftThenContinuesTheRow) {
  const std::string dashes32(32, '-'), dashes42(42, '-'), dashes22(22, '-');
  const std::string first = "  |" + dashes32 + "+" + dashes42 + ">\n";
  const std::string firstPad = "  |" + std::string(32, ' ') + "|" + std::string(42, ' ') + "|\n";
  const std::string second = "    >" + dashes22 + "|\n";
  const std::string secondPad = "    |" + std::string(22, ' ') + "|\n";
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=2576 hspace=142 vspace=142
cell row=0 col=0 left=0 right=4260 borders=0
par
ref 4
text "A"
cell row=0 col=1 left=0 right=5680 borders=0
par
ref 4
text "B"
cell row=0 col=2 left=0 right=2840 borders=0
par
ref 4
text "C"
tableend
)"),
            first + firstPad + "  | A" + std::string(30, ' ') + "| B" + std::string(40, ' ') +
                "|\n" +                                                                             // "|" at 35 and 78
                firstPad + first + second + secondPad + "    | C" + std::string(20, ' ') + "|\n" +  // "|" at 4 and 27
                secondPad + second);
}

// A cell wider than the line shrinks: 100 columns (14200 twips), w = 104
// over 80 - 2 = 78 shrinks the width by 26 to 74; a line of 3 + 74 + 2 + 1
// = 80 characters.  The text wraps inside the 74 columns: the cell's line
// runs from column 4 to 3 + 1 + 74 = 78.
TEST_F(RenderTableTest, OverWideCellShrinksToTheLine) {
  std::string words;
  for (int i = 0; i < 16; ++i) words += "abcd ";
  std::string source = R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=0 right=14200 borders=0xFF
par
ref 4
text ")" + words + R"("
tableend
)";
  // 15 words fill 15 x 5 - 1 = 74 columns, up to 78; the blank after them
  // does not fit and the 16th word wraps.
  std::string line1 = "  | ";
  for (int i = 0; i < 15; ++i) line1 += i ? " abcd" : "abcd";
  line1 += std::string(3 + 74 + 2 - line1.size(), ' ') + "|\n";
  const std::string border = "  |" + std::string(76, '-') + "|\n";
  const std::string pad = "  |" + std::string(76, ' ') + "|\n";
  EXPECT_EQ(Rendered(source), border + pad + line1 + "  | abcd" + std::string(71, ' ') + "|\n" + pad + border);
}

// More columns than the line has room for: 30 proportional cells of
// 960 / 28800 each.  A = 75 - 2 - 29 - 1 = 43, 43 * 960 / 28800 = 1, less
// 2 < 1: one column each (they hold a word), w = 5.  The first physical
// line holds cells at 3, 7, ..., 75 (19 cells), the next at 5, ..., 45
// (11 cells).  Every line stays within 80 columns and the rendering ends.
TEST_F(RenderTableTest, MoreColumnsThanTheLineHasRoomFor) {
  std::string source = "pardef id=4\ntable left=1440 hspace=142 vspace=142 flags=1\n";
  for (int i = 0; i < 30; ++i)
    source += "cell row=0 col=" + std::to_string(i) + " width=960 borders=0xFF\npar\nref 4\ntext \"x\"\n";
  source += "tableend\n";
  std::string text = Rendered(source);
  std::size_t lines = 0;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++lines) {
    std::string line = text.substr(at, nl - at);
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.size(), lines < 5 ? 3 + 19 * 4u : 5 + 11 * 4u) << "line " << lines << ": " << line;
  }
  // Per physical row: top border, padding, text, padding, bottom border.
  EXPECT_EQ(lines, 10u);
  EXPECT_NE(text.find("  | x | x | x |"), std::string::npos);
  EXPECT_NE(text.find("    | x | x |"), std::string::npos);
}

// A double-width character in a one-column cell (the cells as above, two
// characters each): each line of a cell takes one character, which passes
// the column by one into the padding, and the rendering ends.
TEST_F(RenderTableTest, DoubleWidthCharacterInAOneColumnCellEnds) {
  std::string source = "pardef id=4\ntable left=1440 hspace=142 vspace=142 flags=1\n";
  for (int i = 0; i < 30; ++i)
    source += "cell row=0 col=" + std::to_string(i) + " width=960 borders=0xFF\npar\nref 4\ntext \"\\u6F22\\u6F22\"\n";
  source += "tableend\n";
  std::string text;
  ASSERT_EQ(Render(source, &text), 0u);
  const std::string han = "\xE6\xBC\xA2";  // U+6F22 in UTF-8
  const std::string firstLine = [&] {
    std::string line = "  |";
    for (int i = 0; i < 19; ++i) line += " " + han + "|";
    return line + "\n";
  }();
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(han, at)) != std::string::npos; at += han.size()) ++found;
  EXPECT_EQ(found, 60u);
  EXPECT_NE(text.find(firstLine + firstLine), std::string::npos) << text;
}

// Enriched output stops at a table: no commands in its lines, which are
// drawn as plain text.  They stand in an enriched part all the same, so a
// "<" of a cell's text is written twice (one column), and an enriched
// reader reads "a<b" back instead of taking "<b" for a command.
TEST_F(RenderTableTest, NoEnrichedCommandsInTablesButTheirLessThanIsDoubled) {
  std::uint32_t enriched = 2;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELRichTextSupport, sizeof enriched, &enriched), 0u);
  std::string source(kOneByTwo);
  source.replace(source.find("\"Hello\""), 7, "\"a<b\"");
  EXPECT_EQ(Rendered(source),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | a<<b        | World      |\n"
            "  |            |            |\n"
            "  |------------+------------|\n");
}

// A style text of seven characters ("<<", "abc", ">>") becomes a text
// record of 8 + 14 bytes in the cell's store, and the text record after it
// comes back intact.  Cell of 20 columns (2840 twips): "<<abc>>Hello" in
// 12 columns, blanks up to 3 + 20 + 2 = 25, "|".
TEST_F(RenderTableTest, OddLengthStyleTextKeepsTheFollowingRecords) {
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=0 right=2840 borders=0xFF
par
ref 4
fff91 "abc"
text "Hello"
tableend
)"),
            "  |----------------------|\n"
            "  |                      |\n"
            "  | <<abc>>Hello         |\n"
            "  |                      |\n"
            "  |----------------------|\n");
}

// A field in a cell sizes its column by its box: the longest choice
// "three" (5) + mark 64 "[x] " (4) + 4 = 13 columns, more than the 10 of
// the edges.  c = 3, the line ends at 3 + 13 + 1 + 2 = 19.  The box starts
// at the cell's text column 4 and ends at 4 + 13 = 17: "|" and 11 dashes
// and "|"; a choice line "| " + mark + text, blanks up to 17 - 1, "|".
// The cell's line is padded from 17 to 3 + 13 + 2 = 18 before its "|".
TEST_F(RenderTableTest, FieldSizesItsCellByItsBox) {
  const std::string border = "  |" + std::string(15, '-') + "|\n", pad = "  |" + std::string(15, ' ') + "|\n";
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
field choices "one" sel, "three"
tableend
)"),
            border + pad +
                "  | |-----------| |\n"
                "  | | [x] one   | |\n"
                "  | | [ ] three | |\n"
                "  | |-----------| |\n" +
                pad + border);
}

// A table that begins inside another: the outer one, as collected so far,
// is drawn first, then the inner one; what follows the inner table's end
// is body text (a cell record outside a table is ignored; definition 4's
// left margin 0 puts "c" at column 0).  One cell of 10 columns each:
// border "  |" + 12 dashes + "|".
TEST_F(RenderTableTest, TableBeginningInsideATableDrawsTheOuterOneFirst) {
  std::string text = Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "a"
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text "b"
tableend
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "c"
tableend
)");
  const std::string border = "  |------------|\n", pad = "  |            |\n";
  EXPECT_EQ(text.substr(0, 10 * border.size()),
            border + pad + "  | a          |\n" + pad + border + border + pad + "  | b          |\n" + pad + border);
  EXPECT_EQ(text.substr(10 * border.size()), "c\n");
}

// Damaged table records fail the rendering with an error.
TEST_F(RenderTableTest, ShortTableRecordsFail) {
  struct Case {
    const char* name;
    const char* source;
  } cases[] = {
      {"table begin of 10 bytes", "record 0xA3 0000000000000000\n"},
      {"cell of 12 bytes", "table left=1440\nrecord 0xA4 00000000000000000000\npar\ntext \"x\"\ntableend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_NE(Render(c.source, &text), 0u);
  }
}


// A cell whose records set up no line of its own still stands between its
// borders when it is the first of its physical line: a paragraph
// reference alone, white space or an empty text at the start of the part
// (which gives no blank line).  Its line holds the left border and blanks;
// the row's other cells keep their places.  The columns are kOneByTwo's.
TEST_F(RenderTableTest, AFirstCellWithoutALineOfItsOwnKeepsItsBorders) {
  const std::string border = "  |------------+------------|\n", pad = "  |            |            |\n";
  const std::string oneRow = border + pad + "  |            | World      |\n" + pad + border;
  struct Case {
    const char* name;
    std::string cells;
    std::string expected;
  } const cases[] = {
      {"a paragraph reference alone", "cell row=0 col=0 left=1440 right=2860 borders=0xFF\nref 4\n", oneRow},
      {"blanks alone", "cell row=0 col=0 left=1440 right=2860 borders=0xFF\nref 4\ntext \"   \"\n", oneRow},
      {"an empty text", "cell row=0 col=0 left=1440 right=2860 borders=0xFF\nref 4\ntext \"\"\n", oneRow},
      {"a paragraph reference alone in the second row",
       "cell row=0 col=0 left=1440 right=2860 borders=0xFF\npar\nref 4\ntext \"a\"\n"
       "cell row=0 col=1 left=2860 right=4280 borders=0xFF\npar\nref 4\ntext \"b\"\n"
       "cell row=1 col=0 left=1440 right=2860 borders=0xFF\nref 4\n",
       border + pad + "  | a          | b          |\n" + pad + border + pad + "  |            | World      |\n" + pad +
           border},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.cells.find("row=1") != std::string::npos ? "1" : "0";
    EXPECT_EQ(Rendered("pardef id=4\ntable left=1440 hspace=142 vspace=142\n" + c.cells + "cell row=" + row +
                       " col=1 left=2860 right=4280 borders=0xFF\nref 4\ntext \"World\"\ntableend\n"),
              c.expected);
  }
}

// An empty text record in a cell (its fixed part alone) is stored and
// rendered as no text; the paragraph record before it gives the cell its
// line.
TEST_F(RenderTableTest, AnEmptyTextInACellIsNoText) {
  EXPECT_EQ(Rendered(R"(
pardef id=4
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
par
ref 4
text ""
cell row=0 col=1 left=2860 right=4280 borders=0xFF
par
ref 4
text "World"
tableend
)"),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  |            | World      |\n"
            "  |            |            |\n"
            "  |------------+------------|\n");
}

// A visible "||FileItem" marker paragraph (definition 3) right before a
// table, with no paragraph record between: its marker and descriptor show
// nothing and end the text part, and the table ends the marker paragraph.
// The cells' texts are shown, "Attached File:" too (wrapped at the cell's
// 10 columns), instead of being tested as markers that read on past the
// table; the text after the table is shown, not taken for a descriptor
// (in definition 3, whose left margin 0 gives indent 0).
TEST_F(RenderTableTest, AMarkerParagraphEndsAtATable) {
  EXPECT_EQ(Rendered(R"(
style "||FileItem" pardef=3
pardef id=3
pardef id=4
par
ref 3
text "Attached File:"
text " a.txt"
table left=1440 hspace=142 vspace=142
cell row=0 col=0 left=1440 right=2860 borders=0xFF
ref 4
text "Attached File:"
cell row=0 col=1 left=2860 right=4280 borders=0xFF
ref 4
text "World"
tableend
text " b.txt"
)"),
            "  |------------+------------|\n"
            "  |            |            |\n"
            "  | Attached   | World      |\n"
            "  | File:      |            |\n"
            "  |            |            |\n"
            "  |------------+------------|\n"
            " b.txt\n");
}

// Colour escapes on, margins zero, one cell and no table end (the render
// fuzz target's seed table-one-cell-no-end-colour-escapes).  The table the
// body leaves open ends before the last line is written: the text around
// it comes out as it does without the table, and no cell's line is looked
// for in a table whose rows were never drawn.
TEST_F(RenderTableTest, OneCellWithoutTableEndInColourEscapeMode) {
  const std::uint32_t colour = 1, limit = 200;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELColorSupport, sizeof colour, &colour), 0u);
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELTextLenMax, sizeof limit, &limit), 0u);
  const std::uint16_t marginSets[][6] = {{0, 0, 0, 0, 0, 0}, {2, 2, 75, 80, 1440, 1440}};
  for (const auto& margins : marginSets) {
    SCOPED_TRACE(margins[3]);
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPghDefMargins, sizeof margins, margins), 0u);
    const std::string before = "text \"|BPDesc|\" font=3341\n";
    std::string text, without;
    EXPECT_EQ(Render(before + "table left=1720 hspace=401 vspace=436 flags=0\n"
                              "cell row=0 col=0 left=0 right=0 width=0 borders=0\ntext \"cell\" font=3341\n",
                     &text),
              0u);
    EXPECT_EQ(Render(before, &without), 0u);
    // The text before the table, up to its colour reset (written at the
    // end of the text, where there is room for it).
    EXPECT_EQ(text, margins[3] == 0 ? without : "  ^C57*|BPDesc|\n");
  }
}

}  // namespace

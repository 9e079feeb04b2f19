// Tests of a table's column sizing and shared borders, with the default
// margins (2, 2, 75, 80) and one column of horizontal padding unless a case
// says otherwise.  Expected columns are worked by hand beside each case.
#include "cvstablesize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Expect {
  std::uint16_t width, start;
  bool last;
};

struct SizeCase {
  const char* name;
  std::uint16_t indent;
  bool proportional;
  std::vector<TableColumnSize> cells;  // columnIndex, longestWord, proportionalWidth, width
  std::vector<Expect> expect;
  std::uint16_t indentAfter;
  bool wrapped;
};

TableColumnSize Col(std::uint8_t index, std::uint16_t longest, std::uint16_t share, std::uint16_t width) {
  return TableColumnSize{index, longest, share, width, 0, false};
}

TEST(TableSizeColumns, CasesWorkedByHand) {
  const SizeCase cases[] = {
      // Widths from the edges, raised to the longest word: 10 and 25.
      // c = 3; cell 0 at 3, c = 3 + 10 + 1 + 2 = 16; cell 1 at 16, c = 44 <= 80.
      {"fits", 2, false, {Col(0, 5, 0, 10), Col(1, 25, 0, 20)}, {{10, 3, false}, {25, 16, true}}, 2, false},
      // A = 75 - 2 - 1 - 1 = 71; 71 * 14400 / 28800 = 35, - 2 = 33;
      // 71 * 7200 / 28800 = 17, - 2 = 15.  Starts 3 and 3 + 33 + 3 = 39.
      {"proportional", 2, true, {Col(0, 50, 14400, 0), Col(1, 0, 7200, 0)}, {{33, 3, false}, {15, 39, true}}, 2, false},
      // A share too small for the padding: 71 * 100 / 28800 = 0, - 2 < 1:
      // 1 with a longest word, 0 without.  Starts 3, 3 + 1 + 3 = 7.
      {"proportional below one",
       2,
       true,
       {Col(0, 4, 100, 0), Col(1, 0, 100, 0)},
       {{1, 3, false}, {0, 7, true}},
       2,
       false},
      // Indent 10: c = 11 + 33 + 43 = 87, e = 7 <= 10: the table moves 7 left.
      {"moves left", 10, false, {Col(0, 0, 0, 30), Col(1, 0, 0, 40)}, {{30, 4, false}, {40, 37, true}}, 3, false},
      // Indent 10: c = 11 + 33 + 43 + 23 = 110, e = 30 > 10: moves 10 - 2 = 8
      // left, c = 102 still > 80.  Again from c = 3: cell 0 w = 34, at 3,
      // c = 36; cell 1 w = 44, 36 + 43 = 79 fits, at 36, c = 79; cell 2
      // w = 24, 79 + 23 > 80: cell 1 ends the line, cell 2 at 2 + 3 = 5.
      {"moves then wraps",
       10,
       false,
       {Col(0, 0, 0, 30), Col(1, 0, 0, 40), Col(2, 0, 0, 20)},
       {{30, 3, false}, {40, 36, true}, {20, 5, true}},
       2,
       true},
      // One cell of 100: c = 106, e = 26 > 2 and no room to move; w = 104
      // over 80 - 2 = 78 shrinks the width by 26 to 74.
      {"shrinks", 2, false, {Col(0, 100, 0, 0)}, {{74, 3, true}}, 2, false},
      // c = 3 + 13 + 91 = 107, e = 27 > 2, no room to move.  Again from 3:
      // cell 0 w = 14, at 3, c = 16; cell 1 w = 92 over 80 - 2 - 2 = 76
      // shrinks by 16 to 72 (w = 76), and 16 + 75 > 80 sends it to the next
      // line at 2 + 3 = 5.
      {"shrinks a later cell", 2, false, {Col(0, 0, 0, 10), Col(1, 0, 0, 88)}, {{10, 3, true}, {72, 5, true}}, 2, true},
  };
  for (SizeCase c : cases) {
    SCOPED_TRACE(c.name);
    TableSizeInput in{2, 75, 80, 1, c.proportional};
    TableSizeResult io{c.indent, false};
    TableSizeColumns(c.cells, in, &io);
    ASSERT_EQ(c.cells.size(), c.expect.size());
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(c.cells[i].width, c.expect[i].width) << "cell " << i;
      EXPECT_EQ(c.cells[i].startColumn, c.expect[i].start) << "cell " << i;
      EXPECT_EQ(c.cells[i].lastInLine, c.expect[i].last) << "cell " << i;
    }
    EXPECT_EQ(io.indent, c.indentAfter);
    EXPECT_EQ(io.wrappedRows, c.wrapped);
  }
}

// More columns than the line has room for: the shared width 75 - 2 - 99 - 1
// is negative and counts as 0, so every proportional cell with a word gets
// 1 column (w = 1 + 2 + 2 = 5, 4 columns apart).  The first line holds cells
// at 3, 7, ..., 75 (19 cells; 75 + 4 = 79 <= 80); each further line starts
// at 5 and holds cells at 5, ..., 73 (18 cells; 77 + 4 = 81 > 80).
TEST(TableSizeColumns, MoreColumnsThanTheLineHasRoomFor) {
  std::vector<TableColumnSize> cells;
  for (int i = 0; i < 100; ++i) cells.push_back(Col(static_cast<std::uint8_t>(i), 3, 288, 0));
  TableSizeResult io{2, false};
  TableSizeColumns(cells, TableSizeInput{2, 75, 80, 1, true}, &io);
  EXPECT_TRUE(io.wrappedRows);
  std::size_t line = 0, inLine = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].width, 1) << i;
    std::uint16_t expectStart = line == 0 ? 3 + 4 * inLine : 5 + 4 * inLine;
    EXPECT_EQ(cells[i].startColumn, expectStart) << i;
    EXPECT_LE(cells[i].startColumn + 4, 80) << i;
    std::size_t perLine = line == 0 ? 19 : 18;
    bool last = inLine + 1 == perLine || i + 1 == cells.size();
    EXPECT_EQ(cells[i].lastInLine, last) << i;
    if (last) {
      ++line;
      inLine = 0;
    } else {
      ++inLine;
    }
  }
}

// Narrow margins and wide padding: no width, start or indent wraps around.
TEST(TableSizeColumns, NarrowLinesNeverWrapAround) {
  for (std::uint16_t lineWidth : {0, 1, 3, 5}) {
    for (std::uint16_t padding : {0, 1, 40}) {
      std::vector<TableColumnSize> cells = {Col(0, 7, 0, 3), Col(1, 0, 0, 60), Col(9, 2, 0, 0)};
      TableSizeResult io{4, false};
      TableSizeColumns(cells, TableSizeInput{2, lineWidth, lineWidth, padding, false}, &io);
      EXPECT_LE(io.indent, 4);
      for (const TableColumnSize& cell : cells) {
        EXPECT_LE(cell.width, 60);
        EXPECT_LT(cell.startColumn, 200);
      }
      EXPECT_TRUE(cells.back().lastInLine);
    }
  }
}

TableCellBorders Cell(std::uint8_t row, std::uint8_t column, std::uint8_t bits) {
  TableCellBorders c{row, column, bits, {}};
  TableCellOwnBorders(&c);
  return c;
}

std::u16string Chars(const TableCellBorders& c) { return std::u16string(c.border, 4); }

TEST(TableShareBorders, OwnBitsTwoPerSide) {
  EXPECT_EQ(Chars(Cell(0, 0, 0xFF)), u"||--");
  EXPECT_EQ(Chars(Cell(0, 0, 0x00)), u"    ");
  // Either bit of a pair draws: left 01, right 10, top 00, bottom 11.
  EXPECT_EQ(Chars(Cell(0, 0, 0b11'00'10'01)), u"|| -");
}

// A 2 x 2 table: the top-left cell asks for its right and bottom borders,
// the others for none.  The shared vertical border of row 0 and the shared
// horizontal border of column 0 are drawn on both sides; the rest are not.
TEST(TableShareBorders, EitherNeighbourDrawsTheSharedBorder) {
  std::vector<TableCellBorders> cells = {Cell(0, 0, 0b11'00'11'00), Cell(0, 1, 0), Cell(1, 0, 0), Cell(1, 1, 0)};
  TableShareBorders(cells, false);
  EXPECT_EQ(Chars(cells[0]), u" | -");
  EXPECT_EQ(Chars(cells[1]), u"|   ");
  EXPECT_EQ(Chars(cells[2]), u"  - ");
  EXPECT_EQ(Chars(cells[3]), u"    ");
  // The lower cell's top bits draw the shared border as well.
  std::vector<TableCellBorders> column = {Cell(0, 0, 0), Cell(1, 0, 0b00'11'00'00)};
  TableShareBorders(column, false);
  EXPECT_EQ(Chars(column[0]), u"   -");
  EXPECT_EQ(Chars(column[1]), u"  - ");
}

TEST(TableShareBorders, WrappedRowsFrameEveryCell) {
  std::vector<TableCellBorders> cells = {Cell(0, 0, 0), Cell(0, 1, 0)};
  TableShareBorders(cells, true);
  EXPECT_EQ(Chars(cells[0]), u"||--");
  EXPECT_EQ(Chars(cells[1]), u"||--");
}

}  // namespace

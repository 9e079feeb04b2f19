// Column sizing and shared borders of a rendered table, on plain
// descriptions of its cells: the columns of the first row fitted to the
// line (move left, shrink over-wide cells, continue the row on further
// lines), and the border characters that neighbouring cells share.
#pragma once

#include <cstdint>
#include <span>

// Share of the available width that stands for all of it.
inline constexpr std::uint16_t kTableFullShare = 28800;

inline constexpr char16_t kTableVerticalBorder = u'|';
inline constexpr char16_t kTableHorizontalBorder = u'-';
inline constexpr char16_t kTableNoBorder = u' ';

// One cell of the first row as the sizing sees it.
struct TableColumnSize {
  std::uint8_t columnIndex;
  std::uint16_t longestWord;        // the longest of its column
  std::uint16_t proportionalWidth;  // share of kTableFullShare
  std::uint16_t width;              // in: from the cell's edges; out: text width in columns
  std::uint16_t startColumn;        // out: column of its left border (1 is the line's first)
  bool lastInLine;                  // out: the last cell of a physical line
};

struct TableSizeInput {
  std::uint16_t marginLeft;  // margins[0]: the leftmost indent
  std::uint16_t wrapWidth;   // margins[2]: line width of wrapped paragraphs
  std::uint16_t lineWidth;   // margins[3]: no line passes it
  std::uint16_t horizontalPadding;
  bool proportional;
};

struct TableSizeResult {
  std::uint16_t indent;  // in: the table's indent; out: after any move left
  bool wrappedRows;      // the row is continued on further lines
};

// Sizes the cells of the first row, in record order: widths, start columns
// and line ends.  All arithmetic is signed and clamped, so a table with more
// columns than the line has room for gets narrow cells and wrapped rows,
// never a width that wraps around.
void TableSizeColumns(std::span<TableColumnSize> row0, const TableSizeInput& in, TableSizeResult* io);

// One cell as the border sharing sees it.
struct TableCellBorders {
  std::uint8_t row, column;
  std::uint8_t bits;   // two bits each: left, right, top, bottom
  char16_t border[4];  // out: left, right, top, bottom characters
};
inline constexpr int kTableBorderLeft = 0, kTableBorderRight = 1, kTableBorderTop = 2, kTableBorderBottom = 3;

// The character of one side (kTableBorder*) from a cell's own border bits.
char16_t TableOwnBorder(std::uint8_t bits, int side);
// The border characters of a cell from its own bits alone.
void TableCellOwnBorders(TableCellBorders* cell);
// Wrapped rows: every cell is framed all round.  Otherwise a border that
// two neighbours share (in the same row, or in one column in consecutive
// rows) is drawn when either cell asks for it, and both take it.
void TableShareBorders(std::span<TableCellBorders> cells, bool wrappedRows);

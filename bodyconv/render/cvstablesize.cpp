// Column sizing and shared borders of a rendered table.
#include "cvstablesize.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Two bits per border, in the order left, right, top, bottom.
bool BorderBitsSet(std::uint8_t bits, int side) { return ((bits >> (2 * side)) & 3) != 0; }

std::uint16_t ClampColumns(long v) { return static_cast<std::uint16_t>(std::clamp<long>(v, 0, UINT16_MAX)); }

}  // namespace

void TableSizeColumns(std::span<TableColumnSize> row0, const TableSizeInput& in, TableSizeResult* io) {
  io->wrappedRows = false;
  if (row0.empty()) return;
  const long padding = 2L * in.horizontalPadding;
  const long lineWidth = in.lineWidth;
  long indent = io->indent;
  row0.back().lastInLine = true;

  // The width the cells share: the wrapped-paragraph width after the indent
  // and one border column per cell.
  const long available = std::max(0L, long{in.wrapWidth} - indent - row0.back().columnIndex - 1);
  long c = indent + 1;
  for (TableColumnSize& cell : row0) {
    cell.startColumn = ClampColumns(c);
    if (in.proportional) {
      long w = available * cell.proportionalWidth / long{kTableFullShare} - padding;
      if (w < 1) w = cell.longestWord ? 1 : 0;
      cell.width = ClampColumns(w);
    } else {
      cell.width = std::max(cell.width, cell.longestWord);
    }
    c += cell.width + 1 + padding;
  }

  // Too wide: move the whole table left, as far as the leftmost indent.
  if (c > lineWidth) {
    long excess = c - lineWidth;
    long shift = excess <= indent ? excess : std::max(0L, indent - long{in.marginLeft});
    if (shift > 0) {
      indent -= shift;
      for (TableColumnSize& cell : row0) cell.startColumn = ClampColumns(cell.startColumn - shift);
      c -= shift;
    }
  }

  // Still too wide: shrink cells wider than a line and continue the row on
  // further lines, which begin after ">" at margins[0] + 3.
  if (c > lineWidth) {
    const long firstLimit = lineWidth - in.marginLeft;
    const long laterLimit = lineWidth - in.marginLeft - 2;
    c = indent + 1;
    for (std::size_t i = 0; i < row0.size(); ++i) {
      TableColumnSize& cell = row0[i];
      long w = cell.width + 2 + padding;
      long limit = i == 0 ? firstLimit : laterLimit;
      if (w > limit) {
        long width = std::max(0L, long{cell.width} - (w - limit));
        w -= cell.width - width;
        cell.width = ClampColumns(width);
      }
      if (i > 0 && c + w - 1 > lineWidth) {
        row0[i - 1].lastInLine = true;
        io->wrappedRows = true;
        c = long{in.marginLeft} + 3;
      }
      cell.startColumn = ClampColumns(c);
      c += w - 1;
    }
  }
  io->indent = ClampColumns(indent);
}

char16_t TableOwnBorder(std::uint8_t bits, int side) {
  if (!BorderBitsSet(bits, side)) return kTableNoBorder;
  return side == kTableBorderLeft || side == kTableBorderRight ? kTableVerticalBorder : kTableHorizontalBorder;
}

void TableCellOwnBorders(TableCellBorders* cell) {
  for (int side = kTableBorderLeft; side <= kTableBorderBottom; ++side)
    cell->border[side] = TableOwnBorder(cell->bits, side);
}

void TableShareBorders(std::span<TableCellBorders> cells, bool wrappedRows) {
  if (wrappedRows) {
    for (TableCellBorders& cell : cells) {
      cell.border[kTableBorderLeft] = cell.border[kTableBorderRight] = kTableVerticalBorder;
      cell.border[kTableBorderTop] = cell.border[kTableBorderBottom] = kTableHorizontalBorder;
    }
    return;
  }
  // Neighbours in a row stand next to each other in record order.
  for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
    TableCellBorders& left = cells[i];
    TableCellBorders& right = cells[i + 1];
    if (left.row != right.row) continue;
    char16_t shared = BorderBitsSet(left.bits, kTableBorderRight) || BorderBitsSet(right.bits, kTableBorderLeft)
                          ? kTableVerticalBorder
                          : kTableNoBorder;
    left.border[kTableBorderRight] = right.border[kTableBorderLeft] = shared;
  }
  // The cell below: the first with the next row index and the same column,
  // found through an index sorted by position (cells may be many).
  std::vector<std::pair<std::uint16_t, std::uint32_t>> byPosition;
  byPosition.reserve(cells.size());
  for (std::uint32_t i = 0; i < cells.size(); ++i)
    byPosition.emplace_back(static_cast<std::uint16_t>(cells[i].row << 8 | cells[i].column), i);
  std::stable_sort(byPosition.begin(), byPosition.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (TableCellBorders& upper : cells) {
    if (upper.row == UINT8_MAX) continue;
    std::uint16_t below = static_cast<std::uint16_t>((upper.row + 1) << 8 | upper.column);
    auto it = std::lower_bound(byPosition.begin(), byPosition.end(), below,
                               [](const auto& entry, std::uint16_t key) { return entry.first < key; });
    if (it == byPosition.end() || it->first != below) continue;
    TableCellBorders& lower = cells[it->second];
    char16_t shared = BorderBitsSet(upper.bits, kTableBorderBottom) || BorderBitsSet(lower.bits, kTableBorderTop)
                          ? kTableHorizontalBorder
                          : kTableNoBorder;
    upper.border[kTableBorderBottom] = lower.border[kTableBorderTop] = shared;
  }
}

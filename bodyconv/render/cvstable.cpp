// Tables of a rendered body: the table-begin record starts collecting
// cells, each cell's records go into its record store, and the table-end
// record sizes the columns to the line and draws the table row by row,
// the cells side by side, each laid out by the line layout in its own
// column and framed with "|", "-", "+" and, where a row continues on a
// further line, ">".
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "cmem.h"
#include "cvslayoutcalc.h"
#include "cvsrender.h"
#include "cvsstr.h"
#include "cvstablesize.h"
#include "cvstablestore.h"

namespace {

// Byte offset into a cell's stored record from which AdjustTableBorders takes the raw border byte
// for TableShareBorders.
constexpr std::uint8_t kCellBordersOffset = 10;
constexpr char16_t kTableJunction = u'+';
constexpr char16_t kTableContinued = u'>';
constexpr std::uint32_t kMaxRowIndexes = 256;  // row and column indexes are bytes
constexpr std::uint32_t kTextRecordHeader = sizeof(RT_TEXT);
// The most characters one text record built for a style text holds.
constexpr std::uint32_t kTextRecordMaxChars = (UINT16_MAX - kTextRecordHeader) / sizeof(char16_t);

// placeholder
RT_TABLE_BEGIN BeginRecord(const RenderContext* ctx) {
  RT_TABLE_BEGIN r;
  std::memcpy(&r, ctx->table.beginRecord, sizeof r);
  return r;
}

RT_TABLE_CELL CellRecord(const TableCell* cell) {
  RT_TABLE_CELL r;
  std::memcpy(&r, cell->cellRecord, sizeof r);
  return r;
}

std::uint8_t RowOf(const TableCell* cell) { return cell->cellRecord[offsetof(RT_TABLE_CELL, Row)]; }
std::uint8_t ColumnOf(const TableCell* cell) { return cell->cellRecord[offsetof(RT_TABLE_CELL, Column)]; }

// A cell ends its physical line when sizing says so, and the list's last
// cell always does.
bool EndsLine(const TableCell* cell) { return (cell->flags & kCellLastInLine) || !cell->next; }

// Appends to the line buffer, never past its limit (a line that would pass
// it is cut: only tables with absurd padding come near it).
struct LineWriter {
  // Next free position; it never passes limit, and callers take the finished line's length from it
  // as at minus the buffer start.
  char16_t* at;
  char16_t* limit;
  void Put(char16_t c, std::uint32_t count = 1) {
    // The cast relies on at being no further than limit; a negative difference would turn into a
    // huge room. With 3 characters of room, a request for 8 writes 3 and drops the other 5 without
    // an error.
    std::uint32_t room = static_cast<std::uint32_t>(limit - at);
    count = std::min(count, room);
    std::fill_n(at, count, c);
    at += count;
  }
  void Put(const char16_t* text) {
    while (*text && at < limit) *at++ = *text++;
  }
};

LineWriter LineFromStart(RenderContext* ctx) { return LineWriter{ctx->lineBuffer, ctx->bufferLimit}; }

wpkCVSResult FreeCell(TableCell* cell) {
  wpkCVSResult result = TableStoreFree(&cell->store);
  // Each release step runs even when an earlier one failed, and the first error is the one
  // returned, so a failure in the store does not leave the rest of the cell allocated.
  if (wpkCVSResult r = StyleTextDeinit(&cell->state); result == wpkCVSOK) result = r;
  KeywordRelease(&cell->state);  // a field box cut short by an error
  // The handle is copied to a local because the cell that holds it lies in the very memory being
  // unlocked and freed; cell must not be touched after this.
  cMemHandle own = cell->handle;
  cnMemHandleUnlock(&own);
  if (int st = cnMemHandleFree(&own); st != 0 && result == wpkCVSOK) result = cvsMapCMemError(st);
  return result;
}

// Sizes the columns on the first row's cells; the other cells take the
// sizes of the first-row cell of their column.
void AdjustTableDimensions(RenderContext* ctx) {
  RenderTableState& t = ctx->table;
  // The longest word is taken over all rows, not just the first: words of 4, 9 and 6 columns in
  // three rows give that column 9. Indexes are bytes, so 256 entries cover every possible column.
  std::array<std::uint16_t, kMaxRowIndexes> longestOfColumn{};
  for (TableCell* cell = t.first; cell; cell = cell->next)
    longestOfColumn[ColumnOf(cell)] = std::max(longestOfColumn[ColumnOf(cell)], cell->longestWord);

  std::vector<TableCell*> row0;
  std::vector<TableColumnSize> sizes;
  for (TableCell* cell = t.first; cell; cell = cell->next) {
    if (RowOf(cell) != 0) continue;
    cell->longestWord = longestOfColumn[ColumnOf(cell)];
    row0.push_back(cell);
    // Row 0 cells go in with their wanted width, and the last two members are placeholders that
    // TableSizeColumns fills in. sizes[i] belongs to row0[i], which the copy back below depends
    // on.
    sizes.push_back(TableColumnSize{ColumnOf(cell), cell->longestWord, CellRecord(cell).Width, cell->width, 0, false});
  }
  TableSizeInput in{ctx->margins[kMarginLeftCols], ctx->margins[kMarginWrapWidth], ctx->margins[kMarginNoWrapWidth],
                    t.hPadding, (t.flags & kTBProportional) != 0};
  TableSizeResult io{t.indent, false};
  TableSizeColumns(sizes, in, &io);
  // The indent is both input and output: sizing starts from the one TableBegin computed and may
  // hand back another.
  t.indent = io.indent;
  if (io.wrappedRows) t.flags |= kTBWrappedRows;

  // If row 0 holds the same column twice, the first such cell is the model for the rows below,
  // though both keep their own sizes.
  std::array<const TableCell*, kMaxRowIndexes> row0OfColumn{};
  for (std::size_t i = 0; i < row0.size(); ++i) {
    TableCell* cell = row0[i];
    cell->width = sizes[i].width;
    cell->startColumn = sizes[i].startColumn;
    cell->flags =
        static_cast<std::uint8_t>(sizes[i].lastInLine ? cell->flags | kCellLastInLine : cell->flags & ~kCellLastInLine);
    if (!row0OfColumn[ColumnOf(cell)]) row0OfColumn[ColumnOf(cell)] = cell;
  }
  for (TableCell* cell = t.first; cell; cell = cell->next) {
    const TableCell* model = row0OfColumn[ColumnOf(cell)];
    // A cell whose column has no cell in row 0 keeps the width, start column and flags it was
    // collected with.
    if (RowOf(cell) == 0 || !model) continue;
    cell->width = model->width;
    cell->startColumn = model->startColumn;
    // The line-end flag is copied along with the sizes, so every row breaks into physical lines at
    // the same columns as row 0.
    cell->flags = static_cast<std::uint8_t>((cell->flags & ~kCellLastInLine) | (model->flags & kCellLastInLine));
  }
}

// Border characters that neighbours share.
void AdjustTableBorders(RenderContext* ctx) {
  // Works on a flat copy in list order. The copy back pairs borders[i] with the i-th cell, so the
  // list must not change between the two loops.
  std::vector<TableCellBorders> borders;
  for (TableCell* cell = ctx->table.first; cell; cell = cell->next) {
    TableCellBorders b{RowOf(cell), ColumnOf(cell), cell->cellRecord[kCellBordersOffset], {}};
    std::copy(std::begin(cell->borders), std::end(cell->borders), b.border);
    borders.push_back(b);
  }
  TableShareBorders(borders, (ctx->table.flags & kTBWrappedRows) != 0);
  std::size_t i = 0;
  for (TableCell* cell = ctx->table.first; cell; cell = cell->next, ++i)
    std::copy(std::begin(borders[i].border), std::end(borders[i].border), cell->borders);
}

// Each cell's paragraph and line state: the default definition inside the
// cell's column.
wpkCVSResult InitCellParagraphs(RenderContext* ctx) {
  RenderTableState& t = ctx->table;
  // Runs after the sizing because the margins come from startColumn and width. With startColumn 4,
  // hPadding 1 and width 10, text starts at column 5 and its line ends at column 15.
  for (TableCell* cell = t.first; cell; cell = cell->next) {
    RenderState& s = cell->state;
    s.flags = kPSNewParagraph | kPSLineEmpty | kPSFontChangePending | kPSFirstLine;
    s.currentFont = ctx->base.currentFont;
    s.definition = &ctx->defaultDef;
    s.pendingSpacing = ctx->defaultDef.SpacingBefore;
    s.pendingBlankLines = 0;
    s.indentOffset = cell->startColumn;
    // The sums are made in 32 bits and capped, since adding padding or width to a large 16-bit
    // column could otherwise wrap round to a small one.
    std::uint16_t textColumn =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{cell->startColumn} + t.hPadding, UINT16_MAX));
    std::uint16_t lineEnd =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{textColumn} + cell->width, UINT16_MAX));
    std::uint16_t leftEdge = CellRecord(cell).LeftEdge;
    s.margins[kCopyLeftCols] = s.margins[kCopyFirstCols] = textColumn;
    s.margins[kCopyLeftTwips] = s.margins[kCopyFirstTwips] = leftEdge;
    s.margins[kCopyWrapWidth] = s.margins[kCopyNoWrapWidth] = lineEnd;
    if (wpkCVSResult r = SetPABParameters(ctx, &s); r != wpkCVSOK) return r;
    if (wpkCVSResult r = StyleTextInit(ctx, &s); r != wpkCVSOK) return r;
    // One cell that is not empty is enough to clear the table's empty flag, which TableProcess
    // tests right after this.
    if (!(cell->flags & kCellEmpty)) t.flags &= static_cast<std::uint8_t>(~kTBEmpty);
  }
  return wpkCVSOK;
}

// The next stored record of a cell becomes its current record.
wpkCVSResult GetNextCDRecord(TableCell* cell, bool* found) {
  const std::uint8_t* record;
  std::uint16_t key, any;
  std::uint32_t length;
  if (wpkCVSResult r = TableStoreNext(&cell->store, &record, &key, &length, &any); r != wpkCVSOK) return r;
  *found = any != 0;
  if (!*found) return wpkCVSOK;
  RenderRecordPos& pos = cell->state.pos;
  // Resetting the position also drops kRecDone, so DrawRow's next pass sends this record to
  // RenderCDRecord instead of fetching another. With no record left, the old position stays and
  // kRecDone with it.
  pos = RenderRecordPos{};
  pos.flags = kRecNew;
  pos.signature = key;
  pos.record = record;
  pos.recordEnd = record + length;
  // The text pointers lead into the stored record itself, so they hold only as long as that data
  // stays in place. An odd last byte is left out by the division; a record shorter than the header
  // gets no text.
  if (key == RTSIG_TEXT && length >= kTextRecordHeader) {
    pos.text = reinterpret_cast<const char16_t*>(record + kTextRecordHeader);
    pos.textEnd = pos.text + (length - kTextRecordHeader) / sizeof(char16_t);
  }
  return wpkCVSOK;
}

// A border line of the physical row from the row's first cell to `last`:
// top or bottom border characters, junctions between the cells.
wpkCVSResult PutCeilingFloor(RenderContext* ctx, const TableCell* last, bool top) {
  const RenderTableState& t = ctx->table;
  const TableCell* first = t.rowFirst;
  LineWriter line = LineFromStart(ctx);
  // The colour escape goes only before the very first border line of the table, in the font of its
  // first cell. The zeroed array keeps the text terminated for Put.
  if ((ctx->state & kRSColorEscapes) && top && first == t.first) {
    char16_t escape[kColorEscBufUnits] = {};
    std::uint32_t font = first->state.currentFont;
    if (wpkCVSResult r = cvsColorFontIDToColorCode(ctx->colour, &font, false, escape, nullptr); r != wpkCVSOK) return r;
    line.Put(escape);
  }
  // startColumn is where the cell's inside begins, so its left border sits one column before it; a
  // start of 4 gives 3 blanks and then the border.
  line.Put(u' ', first->startColumn ? first->startColumn - 1u : 0u);
  // A physical row that starts past column 0 continues a wrapped row, which is marked here at its
  // left end.
  line.Put(ColumnOf(first) == 0 ? first->borders[kBorderLeft] : kTableContinued);
  for (const TableCell* cell = first;; cell = cell->next) {
    char16_t fill = cell->borders[top ? kBorderTop : kBorderBottom];
    // A cell spans its text width plus padding on both sides. With "|" sides, "-" edges, hPadding
    // 1 and widths 3 and 4, the two cells give "|-----+------|".
    line.Put(fill, cell->width + 2u * t.hPadding);
    char16_t junction;
    // The order of the tests matters: the table's last column also ends its line, but must close
    // with its own border rather than the continuation mark. After that, a cell without this edge
    // gets no junction either.
    if (ColumnOf(cell) == t.highestColumn)
      junction = cell->borders[kBorderRight];
    else if (cell->flags & kCellLastInLine)
      junction = kTableContinued;
    else if (fill == kTableNoBorder)
      junction = kTableNoBorder;
    else
      junction = kTableJunction;
    line.Put(junction);
    if (cell == last || !cell->next) break;
  }
  return WriteTextOut(ctx, ctx->lineBuffer, static_cast<std::uint32_t>(line.at - ctx->lineBuffer));
}

// The vertical padding lines of the physical row from its first cell to
// `last`: blanks framed by the cells' side borders.
wpkCVSResult PutAboveBelowBorder(RenderContext* ctx, const TableCell* last) {
  const RenderTableState& t = ctx->table;
  const TableCell* first = t.rowFirst;
  // A vPadding of 0 writes nothing. Only the first cell draws a left border; the later ones are
  // framed by the right border of the cell before them.
  for (std::uint16_t i = 0; i < t.vPadding; ++i) {
    LineWriter line = LineFromStart(ctx);
    line.Put(u' ', first->startColumn ? first->startColumn - 1u : 0u);
    line.Put(first->borders[kBorderLeft]);
    for (const TableCell* cell = first;; cell = cell->next) {
      line.Put(u' ', cell->width + 2u * t.hPadding);
      line.Put(cell->borders[kBorderRight]);
      if (cell == last || !cell->next) break;
    }
    if (wpkCVSResult r = WriteTextOut(ctx, ctx->lineBuffer, static_cast<std::uint32_t>(line.at - ctx->lineBuffer));
        r != wpkCVSOK)
      return r;
  }
  return wpkCVSOK;
}

// Rows whose cells are all empty, by row index.
using RowsShown = std::array<bool, kMaxRowIndexes>;

// Hiding goes by row index, so all physical lines of a wrapped row are shown or hidden together.
bool IsLogicalRowHidden(const RowsShown& shown, const TableCell* rowFirst) { return !shown[RowOf(rowFirst)]; }

// Moves on to the next physical row: draws what lies between it and the
// previous one, decides whether it is hidden, and readies its cells.
// *found false when no row is left.  *unfinished gets the row's cells.
wpkCVSResult StartNewRow(RenderContext* ctx, const RowsShown& shown, bool* found, std::uint32_t* unfinished) {
  RenderTableState& t = ctx->table;
  *found = false;
  // The first call has no previous row to close. Without wrapped rows it draws the table's top
  // line here, before the test for hidden rows, so the top appears even if row 0 is hidden.
  if (t.flags & kTBFirstRowPending) {
    t.flags &= static_cast<std::uint8_t>(~kTBFirstRowPending);
    t.rowFirst = t.first;
    if (!(t.flags & kTBWrappedRows)) {
      const TableCell* last = t.first;
      while (!EndsLine(last)) last = last->next;
      if (wpkCVSResult r = PutCeilingFloor(ctx, last, true); r != wpkCVSOK) return r;
    }
  } else {
    // The previous row is closed while t.rowFirst still points at its first cell, since both calls
    // start from there; moving rowFirst on earlier would draw the wrong cells. A hidden row has
    // nothing to close.
    if (!(t.flags & kTBRowHidden)) {
      if (wpkCVSResult r = PutAboveBelowBorder(ctx, t.prevRowLast); r != wpkCVSOK) return r;
      if (wpkCVSResult r = PutCeilingFloor(ctx, t.prevRowLast, false); r != wpkCVSOK) return r;
    }
    t.rowFirst = t.prevRowLast->next;
  }
  // The list ran out. The last row's padding and bottom line are already written at this point, so
  // the table is complete.
  if (!t.rowFirst) return wpkCVSOK;
  *found = true;
  TableCell* last = t.rowFirst;
  while (!EndsLine(last)) last = last->next;
  // Set before the hidden test, because the next call finds its starting cell through prevRowLast
  // even when this row is skipped.
  t.prevRowLast = last;
  if (IsLogicalRowHidden(shown, t.rowFirst)) {
    t.flags |= kTBRowHidden;
    return wpkCVSOK;
  }
  t.flags &= static_cast<std::uint8_t>(~kTBRowHidden);
  *unfinished = 0;
  for (TableCell* cell = t.rowFirst;; cell = cell->next) {
    // Drawing reads the store from its first record. Marking the position done makes DrawRow fetch
    // that record before it renders anything.
    TableStoreRewind(&cell->store);
    cell->state.pos.flags = kRecDone;
    cell->flags &= static_cast<std::uint8_t>(~kCellFinished);
    ++*unfinished;
    if (cell == last) break;
  }
  // With wrapped rows every physical row draws its own top line; otherwise the bottom line of the
  // row above serves as the top of this one.
  if (t.flags & kTBWrappedRows) {
    if (wpkCVSResult r = PutCeilingFloor(ctx, last, true); r != wpkCVSOK) return r;
  }
  if (wpkCVSResult r = PutAboveBelowBorder(ctx, last); r != wpkCVSOK) return r;
  // No line is open yet, so the first TableCellOpenLine of the row writes the indent and left
  // border.
  t.flags &= static_cast<std::uint8_t>(~kTBLineOpen);
  t.current = t.rowFirst;
  ctx->current = &t.rowFirst->state;
  return wpkCVSOK;
}

// Renders the cells of a drawn row, one line of each in turn, until every
// cell has run out of records and the last physical line is out.
wpkCVSResult DrawRow(RenderContext* ctx, std::uint32_t unfinished) {
  RenderTableState& t = ctx->table;
  // Running out of records is not enough: if the last cell to finish stands in mid-line, the cells
  // after it still owe their part of that line. The loop ends only when the turn is back at the
  // first cell.
  while (unfinished > 0 || t.current != t.rowFirst) {
    TableCell* cell = t.current;
    if (cell->flags & kCellFinished) {
      if (wpkCVSResult r = TableCellStartLine(ctx); r != wpkCVSOK) return r;
      if (wpkCVSResult r = WriteLine(ctx, false); r != wpkCVSOK) return r;
    } else if (cell->state.pos.flags & kRecDone) {
      bool found;
      if (wpkCVSResult r = GetNextCDRecord(cell, &found); r != wpkCVSOK) return r;
      if (found) continue;
      cell->flags |= kCellFinished;
      --unfinished;
      // A cell that showed no text may not have started the line, so it is started here. For a
      // cell other than the row's first, TableCellStartLine does nothing and the line simply goes
      // on.
      if ((cell->flags & kCellEmpty) || (cell->state.flags & kPSNoText)) {
        if (wpkCVSResult r = TableCellStartLine(ctx); r != wpkCVSOK) return r;
      }
      if (wpkCVSResult r = WriteLine(ctx, true); r != wpkCVSOK) return r;
    } else {
      if (wpkCVSResult r = RenderCDRecord(ctx); r != wpkCVSOK) return r;
    }
  }
  return wpkCVSOK;
}

// A text record of the current cell for n UCS-2 characters, in its font.
wpkCVSResult StoreTextRecord(RenderContext* ctx, TableCell* cell, const char16_t* text, std::uint32_t n) {
  // The caller keeps n within kTextRecordMaxChars; a longer text would not fit the 16-bit length
  // in the record header.
  std::uint32_t length = kTextRecordHeader + n * sizeof(char16_t);
  std::vector<std::uint8_t> record;
  try {
    record.resize(length);
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  RT_TEXT header{WSIG{RTSIG_TEXT, static_cast<WORD>(length)}, cell->state.currentFont};
  std::memcpy(record.data(), &header, sizeof header);
  if (n > 0) std::memcpy(record.data() + kTextRecordHeader, text, n * sizeof(char16_t));  // an empty text may be null
  if (wpkCVSResult r = TableStorePut(&cell->store, record.data(), length); r != wpkCVSOK) return r;
  std::uint16_t longest;
  // Text added this way must count in the column sizing as well, just like text records that come
  // through TablePutCDRecord.
  if (wpkCVSResult r = CalcLongestWord(ctx, text, n, &longest); r != wpkCVSOK) return r;
  cell->longestWord = std::max(cell->longestWord, longest);
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult TableBegin(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  if (!ctx || !record) return wpkCVSFailed;
  if (length < kTableBeginRecordBytes) return wpkCVSReadError;
  // A table that begins inside another: the one collected so far is drawn
  // and ended first, so that nothing of it is lost or left allocated.
  if (ctx->state & kRSInTable) {
    // Both results are kept so that the cells are freed even when drawing fails; the drawing error
    // is then reported first.
    wpkCVSResult r = TableProcess(ctx);
    wpkCVSResult e = TableEnd(ctx);
    if (r != wpkCVSOK) return r;
    if (e != wpkCVSOK) return e;
  }
  RenderTableState& t = ctx->table;
  // Everything from an earlier table is cleared, so the flags, limits and padding below start from
  // zero and t.current is null until a cell is added.
  t = RenderTableState{};
  ctx->state |= kRSInTable;
  std::memcpy(t.beginRecord, record, kTableBeginRecordBytes);
  RT_TABLE_BEGIN begin = BeginRecord(ctx);
  t.flags = kTBFirstRowPending | kTBEmpty;
  // A table ends a marker paragraph: its cells are shown, not tested for
  // markers (a marker test would read the records after the table).
  ctx->state &= static_cast<std::uint16_t>(~kRSInMarkerParagraph);
  // The enriched state is switched off while the table lasts and remembered in the table flags;
  // TableEnd switches it on again.
  if (ctx->state & kRSEnriched) t.flags |= kTBEnrichedSaved;
  ctx->state &= static_cast<std::uint16_t>(~kRSEnriched);
  if (begin.Flags & RT_TABLE_PROPORTIONAL) t.flags |= kTBProportional;

  const std::int32_t m0 = ctx->margins[kMarginLeftCols], m3 = ctx->margins[kMarginNoWrapWidth];
  auto clampColumns = [](std::int32_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(v, 0, UINT16_MAX));
  };
  // With a left margin of 5 and a no-wrap width of 80, the limits are 5, 7, 75 and 73. A negative
  // difference becomes 0 instead of wrapping.
  t.limits[0] = clampColumns(m0);
  t.limits[1] = clampColumns(m0 + 2);
  t.limits[2] = clampColumns(m3 - m0);
  t.limits[3] = clampColumns(m3 - m0 - 2);
  t.indent = clampColumns(static_cast<std::int32_t>(MarginToIndent(begin.LeftMargin, ctx->defaultDef.LeftMargin, m0)));
  // Alternative spacing is taken as given and may come to 0 columns, while the ordinary spacing is
  // never less than 1.
  if (begin.Flags & RT_TABLE_ALT_SPACING) {
    t.hPadding = clampColumns(TwipsToColumns(begin.AltHorizSpace));
    t.vPadding = clampColumns(TwipsToColumns(begin.AltVertSpace));
  } else {
    t.hPadding = std::max<std::uint16_t>(1, clampColumns(TwipsToColumns(begin.HorizSpace)));
    t.vPadding = std::max<std::uint16_t>(1, clampColumns(TwipsToColumns(begin.VertSpace)));
  }
  return wpkCVSOK;
}

wpkCVSResult TableAllocNextCell(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length) {
  if (!ctx || !record || !(ctx->state & kRSInTable)) return wpkCVSFailed;
  if (length < kTableCellRecordBytes) return wpkCVSReadError;
  cMemHandle handle = 0;
  // Zeroed memory matters: the links, longestWord and, where no width is set below, width all
  // start from it.
  if (int st = cnMemHandleAlloc(sizeof(TableCell), &handle, kMemZeroInit); st != 0) return cvsMapCMemError(st);
  void* address = nullptr;
  cnMemHandleLock(&handle, &address);
  auto* cell = static_cast<TableCell*>(address);
  cell->handle = handle;
  std::memcpy(cell->cellRecord, record, kTableCellRecordBytes);
  RT_TABLE_CELL rec = CellRecord(cell);
  cell->flags = kCellEmpty;
  RenderTableState& t = ctx->table;
  // The width stays 0 for a proportional table or when the right edge is not beyond the left one;
  // the sizing then starts from 0.
  if (!(t.flags & kTBProportional) && rec.RightEdge > rec.LeftEdge)
    cell->width = static_cast<std::uint16_t>(TwipsToColumns(rec.RightEdge - rec.LeftEdge));
  for (int side = kTableBorderLeft; side <= kTableBorderBottom; ++side)
    cell->borders[side] = TableOwnBorder(rec.Borders, side);
  cell->state.currentFont = ctx->base.currentFont;
  // Kept up to date for the whole table; PutCeilingFloor uses highestColumn to recognise the right
  // edge.
  t.highestRow = std::max(t.highestRow, rec.Row);
  t.highestColumn = std::max(t.highestColumn, rec.Column);
  if (wpkCVSResult r = TableStoreAlloc(&cell->store); r != wpkCVSOK) {
    cnMemHandleFree(&handle);
    return r;
  }
  // Cells are collected in record order; the current cell is the last.
  cell->previous = t.current;
  // Linking comes after the store is allocated, so a cell that failed halfway never gets into the
  // list.
  if (t.current)
    t.current->next = cell;
  else
    t.first = cell;
  t.current = cell;
  return wpkCVSOK;
}

// Keeps the record for drawing and, in the same pass, gathers what sizing needs: whether the cell
// shows anything, and its longest word. The cell concerned is t.current, the one collected last.
wpkCVSResult TablePutCDRecord(RenderContext* ctx, std::uint16_t signature, const std::uint8_t* record,
                              std::uint32_t length) {
  if (!ctx || !record) return wpkCVSFailed;
  TableCell* cell = ctx->table.current;
  if (!cell || !cell->store.first) return wpkCVSFailed;
  if (wpkCVSResult r = TableStorePut(&cell->store, record, length); r != wpkCVSOK) return r;
  switch (signature) {
    case RTSIG_PABREF: {
      std::uint16_t id;
      if (!RenderRecordU16(record, length, offsetof(RT_PABREF, PABID), &id)) return wpkCVSReadError;
      const RT_PABDEF* def = RenderFindDefinition(ctx, id);
      // Only a reference to a known paragraph definition that is not hidden marks the cell as
      // filled; text or a field alone leaves kCellEmpty set.
      if (def && !(def->Flags & (RT_PAB_HIDDEN | RT_PAB_HIDDEN_ALSO)))
        cell->flags &= static_cast<std::uint8_t>(~kCellEmpty);
      return wpkCVSOK;
    }
    case RTSIG_TEXT: {
      std::uint32_t font;
      if (!RenderRecordU32(record, length, offsetof(RT_TEXT, FontID), &font)) return wpkCVSReadError;
      // The font is remembered on the cell because StoreTextRecord uses it for text added later,
      // which then looks like the text before it.
      cell->state.currentFont = font;
      std::uint32_t n = (length - kTextRecordHeader) / sizeof(char16_t);
      std::vector<char16_t> text;
      try {
        text.resize(n);
      } catch (const std::bad_alloc&) {
        return wpkCVSOutOfMemory;
      }
      if (n > 0) std::memcpy(text.data(), record + kTextRecordHeader, n * sizeof(char16_t));  // empty: no data
      std::uint16_t longest;
      if (wpkCVSResult r = CalcLongestWord(ctx, text.data(), n, &longest); r != wpkCVSOK) return r;
      cell->longestWord = std::max(cell->longestWord, longest);
      return wpkCVSOK;
    }
    case RTSIG_FIELD: {
      std::uint16_t width;
      if (wpkCVSResult r = KeywordBoxWidth(ctx, record, length, &width); r != wpkCVSOK) return r;
      // A field's box counts like one long word, so the column is sized with its full width in
      // mind.
      cell->longestWord = std::max(cell->longestWord, width);
      return wpkCVSOK;
    }
    default:
      return wpkCVSOK;
  }
}

wpkCVSResult TableCreateCDTextRecord(RenderContext* ctx, const char16_t* text, std::uint32_t n) {
  if (!ctx || (!text && n)) return wpkCVSFailed;
  TableCell* cell = ctx->table.current;
  if (!cell || !cell->store.first) return wpkCVSFailed;
  // A text longer than one record holds goes into several.
  do {
    std::uint32_t chunk = std::min(n, kTextRecordMaxChars);
    if (wpkCVSResult r = StoreTextRecord(ctx, cell, text, chunk); r != wpkCVSOK) return r;
    text += chunk;
    n -= chunk;
  } while (n > 0);
  return wpkCVSOK;
}

// Gives the greatest word width, not the greatest character count, as the word finder reports the
// two separately. Text without words gives 0, and the result is capped at 65535.
wpkCVSResult CalcLongestWord(RenderContext* ctx, const char16_t* text, std::uint32_t n, std::uint16_t* longest) {
  if (!ctx || !longest || (!text && n)) return wpkCVSFailed;
  *longest = 0;
  const char16_t* p = text;
  const char16_t* end = text + n;
  while (p < end) {
    std::uint32_t length = 0, width = 0;
    if (wpkCVSResult r =
            cvsStrnFindNextWordExt(ctx->ucs2Charset, static_cast<std::uint32_t>(end - p), 0, &p, &length, &width);
        r != wpkCVSOK)
      return r;
    // A word of length 0 means nothing more was found; without this stop p would not advance and
    // the loop could go on for ever.
    if (length == 0) break;
    *longest =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(std::max<std::uint32_t>(*longest, width), UINT16_MAX));
    p += length;
  }
  return wpkCVSOK;
}

// Draws the collected table but frees nothing; TableEnd must follow, also after an error. Without
// an open table or any cells it succeeds at once.
wpkCVSResult TableProcess(RenderContext* ctx) {
  if (!ctx) return wpkCVSFailed;
  RenderTableState& t = ctx->table;
  if (!(ctx->state & kRSInTable) || !t.first) return wpkCVSOK;
  // The order is fixed: sizing sets kTBWrappedRows, which the border step reads, and the widths
  // and start columns, which the paragraph step turns into margins.
  AdjustTableDimensions(ctx);
  AdjustTableBorders(ctx);
  if (wpkCVSResult r = InitCellParagraphs(ctx); r != wpkCVSOK) return r;
  if (t.flags & kTBEmpty) return wpkCVSOK;
  RowsShown shown{};
  // One filled cell is enough to show its row; a row whose cells are all empty is skipped.
  for (const TableCell* cell = t.first; cell; cell = cell->next)
    if (!(cell->flags & kCellEmpty)) shown[RowOf(cell)] = true;
  for (;;) {
    bool found;
    std::uint32_t unfinished = 0;
    if (wpkCVSResult r = StartNewRow(ctx, shown, &found, &unfinished); r != wpkCVSOK) return r;
    if (!found) break;
    if (t.flags & kTBRowHidden) continue;
    if (wpkCVSResult r = DrawRow(ctx, unfinished); r != wpkCVSOK) return r;
  }
  return wpkCVSOK;
}

wpkCVSResult TableEnd(RenderContext* ctx) {
  if (!ctx) return wpkCVSFailed;
  RenderTableState& t = ctx->table;
  wpkCVSResult result = wpkCVSOK;
  for (TableCell* cell = t.first; cell;) {
    // The link is read first, since FreeCell releases the memory it lies in. An error does not
    // stop the loop, and the first one is returned.
    TableCell* next = cell->next;
    if (wpkCVSResult r = FreeCell(cell); result == wpkCVSOK) result = r;
    cell = next;
  }
  // Both facts are read before the table state and the in-table flag are cleared, as the restore
  // below depends on them.
  bool enriched = (t.flags & kTBEnrichedSaved) != 0;
  bool wasInTable = (ctx->state & kRSInTable) != 0;
  t = RenderTableState{};
  ctx->state &= static_cast<std::uint16_t>(~kRSInTable);
  if (wasInTable && enriched) ctx->state |= kRSEnriched;
  // The current state may still point into a cell that has just been freed, so it goes back to the
  // body's own state.
  ctx->current = &ctx->base;
  return result;
}

wpkCVSResult TableCellStartLine(RenderContext* ctx) {
  if (!ctx) return wpkCVSFailed;
  RenderTableState& t = ctx->table;
  TableCell* cell = t.current;
  // Only the row's first cell begins a physical line. For the others this succeeds without doing
  // anything, as they continue the line already in the buffer.
  if (!cell || cell != t.rowFirst) return wpkCVSOK;
  LineWriter line = LineFromStart(ctx);
  line.Put(u' ', cell->startColumn ? cell->startColumn - 1u : 0u);
  line.Put(cell->borders[kBorderLeft]);
  ctx->writePos = ctx->textStart = line.at;
  // The column is counted from the inside of the cell, just after its left border.
  ctx->column = cell->startColumn;
  cell->state.lineStart = line.at;
  t.flags |= kTBLineOpen;
  return wpkCVSOK;
}

wpkCVSResult TableCellOpenLine(RenderContext* ctx) {
  if (!ctx) return wpkCVSFailed;
  // Lets a caller ask for an open line repeatedly without writing the indent and border a second
  // time.
  return (ctx->table.flags & kTBLineOpen) ? wpkCVSOK : TableCellStartLine(ctx);
}

wpkCVSResult TableCellFinishLine(RenderContext* ctx, bool* ready) {
  if (!ctx || !ready) return wpkCVSFailed;
  *ready = false;
  RenderTableState& t = ctx->table;
  TableCell* cell = t.current;
  if (!cell) return wpkCVSFailed;
  // The step back to the default font comes before the padding and border. The writer below is
  // built only afterwards, because it starts at ctx->writePos, which the escape may move.
  if (ctx->state & kRSColorEscapes) {
    bool fitted;
    if (wpkCVSResult r = PutFontEscape(ctx, cell->state.currentFont, ctx->defaultFont, &fitted); r != wpkCVSOK)
      return r;
  }
  // With startColumn 4, width 10 and hPadding 1, the inside ends at column 16. Text that stopped
  // at column 9 gets 7 blanks, then the border, and the column becomes 17.
  std::uint32_t end = std::uint32_t{cell->startColumn} + cell->width + 2u * t.hPadding;
  LineWriter line{ctx->writePos, ctx->bufferLimit};
  // If the text already reached or passed the end, no blanks are added and the border follows
  // directly.
  if (ctx->column < end) line.Put(u' ', end - ctx->column);
  line.Put(cell->borders[kBorderRight]);
  ctx->writePos = line.at;
  ctx->column =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(std::max<std::uint32_t>(ctx->column, end) + 1, UINT16_MAX));
  *ready = EndsLine(cell);
  if (*ready) t.flags &= static_cast<std::uint8_t>(~kTBLineOpen);  // the line goes out
  return wpkCVSOK;
}

wpkCVSResult TableSwitchToNextCell(RenderContext* ctx) {
  if (!ctx) return wpkCVSFailed;
  RenderTableState& t = ctx->table;
  TableCell* cell = t.current;
  if (!cell) return wpkCVSFailed;
  // After the last cell of a physical line the turn goes back to the row's first cell, which is
  // how DrawRow gives each cell one line at a time.
  const bool rowLineEnds = EndsLine(cell);
  TableCell* next = rowLineEnds ? t.rowFirst : cell->next;
  if (!next) return wpkCVSFailed;   // no row is being drawn
  // The next cell's part starts right where this one stopped in the same buffer. On a return to
  // the first cell nothing is set, because TableCellStartLine sets these positions for the new
  // line.
  if (!rowLineEnds) next->state.lineStart = ctx->textStart = ctx->writePos;
  t.current = next;
  // t.current and ctx->current must change together: the first picks the cell, the second the
  // paragraph state that belongs to it.
  ctx->current = &next->state;
  return wpkCVSOK;
}

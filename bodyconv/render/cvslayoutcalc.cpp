// Column arithmetic of the line layout (twips, indents, tab stops, word
// breaking, justification gaps).
#include "cvslayoutcalc.h"

#include <algorithm>
#include <cstring>

#include "cswidth.h"
#include "cvsstr.h"

namespace {

constexpr std::int32_t kHalfColumnTwips = kTwipsPerColumn / 2;  // 71: a remainder above it rounds up

// The column of a tab position: max(0, columns(p - first margin) + first indent).
std::int32_t TabColumn(std::int32_t twips, std::uint32_t firstMarginTwips, std::uint32_t firstIndent) {
  const std::int32_t c =
      TwipsToColumns(twips - static_cast<std::int32_t>(firstMarginTwips)) + static_cast<std::int32_t>(firstIndent);
  return std::max<std::int32_t>(0, c);
}

// A difference d folded while it exceeds the room; nothing is left of it
// when there is no room, which would otherwise never shrink it.
std::uint32_t FoldByRoom(std::uint32_t d, std::int32_t room) {
  if (room <= 0) return 0;
  const auto r = static_cast<std::uint32_t>(room);
  return d > r ? (d - 1) % r + 1 : d;
}

}  // namespace

std::int32_t TwipsToColumns(std::int32_t twips) {
  const std::int64_t magnitude = twips < 0 ? -static_cast<std::int64_t>(twips) : twips;
  std::int64_t columns = magnitude / kTwipsPerColumn;
  if (magnitude % kTwipsPerColumn > kHalfColumnTwips) ++columns;
  return static_cast<std::int32_t>(twips < 0 ? -columns : columns);
}

std::uint32_t MarginToIndent(std::uint32_t marginTwips, std::uint32_t baseTwips, std::uint32_t baseIndent) {
  const std::int64_t distance = static_cast<std::int64_t>(marginTwips) - static_cast<std::int64_t>(baseTwips);
  const std::int64_t c =
      TwipsToColumns(static_cast<std::int32_t>(std::clamp<std::int64_t>(distance, INT32_MIN, INT32_MAX))) +
      static_cast<std::int64_t>(baseIndent);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, UINT32_MAX));
}

void ResetLeftMarginsOnScreen(std::uint32_t width, std::uint32_t baseIndent, std::uint32_t* left,
                              std::uint32_t* first) {
  if (width == 0) return;
  // Whole widths off both while both reach the line width.
  if (*left >= width && *first >= width) {
    const std::uint32_t whole = std::min(*left, *first) / width;
    *left -= whole * width;
    *first -= whole * width;
  }
  const std::int32_t room = static_cast<std::int32_t>(width) - static_cast<std::int32_t>(baseIndent) - 1;
  if (*first < width && *left >= width) {
    *left = FoldByRoom(*left - *first, room) + baseIndent;
    *first = baseIndent;
  } else if (*first >= width) {
    *first = FoldByRoom(*first - *left, room) + baseIndent;
    *left = baseIndent;
  }
}

std::uint32_t LocateNextTabStop(std::span<const std::int16_t> tabs, std::uint32_t firstMarginTwips,
                                std::uint32_t firstIndent, std::uint32_t leftIndent, std::uint32_t column) {
  bool found = false;
  std::uint32_t candidate = 0;
  for (std::size_t i = 0; i < tabs.size() && i < kMaxTabStops; ++i) {
    if (tabs[i] <= 0) continue;
    const auto c = static_cast<std::uint32_t>(TabColumn(tabs[i], firstMarginTwips, firstIndent));
    if (c > column) {
      candidate = c;
      found = true;
      break;
    }
  }
  // A hanging indent acts as a tab stop.
  if (column < leftIndent && (!found || leftIndent <= candidate)) return leftIndent;
  if (found) return candidate;
  // Default stops: the next multiple of 720 twips above the column's
  // position, one further when it would lie less than a column ahead.
  const std::int64_t x = static_cast<std::int64_t>(firstMarginTwips) +
                         (static_cast<std::int64_t>(column) - static_cast<std::int64_t>(firstIndent)) * kTwipsPerColumn;
  std::int64_t stop = (x >= 0 ? x / kDefaultTabTwips + 1 : -((-x - 1) / kDefaultTabTwips)) * kDefaultTabTwips;
  if (stop - x < kTwipsPerColumn) stop += kDefaultTabTwips;
  const std::int64_t c = TwipsToColumns(static_cast<std::int32_t>(
                             std::clamp<std::int64_t>(stop - firstMarginTwips, INT32_MIN, INT32_MAX))) +
                         static_cast<std::int64_t>(firstIndent);
  // The stop lies at least a column beyond the position, so beyond the column.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, static_cast<std::int64_t>(column) + 1, UINT32_MAX));
}

wpkCVSResult WordBreakCount(std::uint32_t ucs2Session, const char16_t* word, std::uint32_t n, std::uint32_t room,
                            std::uint32_t* fit) {
  *fit = 0;
  std::uint32_t m = n;
  while (m > 0) {
    std::uint32_t w = 0;
    const wpkCVSResult r =
        cvsStrMapError(wpSTRGetTextWidth(ucs2Session, reinterpret_cast<const char*>(word), m, &w));
    if (r != wpkCVSOK) return r;
    if (w <= room) break;
    if (w == m) {  // one column each: exactly `room` of them fit
      m = room;
      break;
    }
    // Narrow by half the excess (at least one character each round).
    const std::uint32_t cut = (w - room + 1) / 2;
    m = cut >= m ? 0 : m - cut;
  }
  *fit = m;
  return wpkCVSOK;
}

std::uint32_t JustifyGapSpaces(std::uint32_t slack, std::uint32_t gaps, std::uint32_t index) {
  if (gaps == 0 || index >= gaps) return 0;
  return slack / gaps + (index < slack % gaps ? 1 : 0);
}

bool InsertSpacesInLine(char16_t* line, std::uint32_t* length, std::uint32_t capacity, std::uint32_t at,
                        std::uint32_t count) {
  if (at > *length || *length > capacity || count > capacity - *length) return false;
  std::memmove(line + at + count, line + at, (*length - at) * sizeof(char16_t));
  std::fill(line + at, line + at + count, u' ');
  *length += count;
  return true;
}

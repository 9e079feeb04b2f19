// Column arithmetic of the line layout, free of any rendering context:
// twips to text columns, a paragraph's indents from its margins and their
// folding into the line, tab stops, how much of an over-long word fits in
// the room left on a line, and the spaces each gap of a fully justified
// line receives.  All arithmetic is done in 32 bits, so no width wraps.
#pragma once

#include <cstdint>
#include <span>

#include "cvsresult.h"

inline constexpr std::int32_t kTwipsPerColumn = 142;  // the average character width
inline constexpr std::int32_t kDefaultTabTwips = 720; // default tab stops every half inch
inline constexpr std::uint32_t kMaxTabStops = 20;     // tab slots of a paragraph definition

// Columns of a distance in twips, rounded half down (a remainder above 71
// adds one); a negative distance converts by its absolute value, negated.
std::int32_t TwipsToColumns(std::int32_t twips);

// Indent in columns of a margin (twips) against a base margin whose indent
// is baseIndent columns: max(0, columns(margin - base) + baseIndent).
std::uint32_t MarginToIndent(std::uint32_t marginTwips, std::uint32_t baseTwips, std::uint32_t baseIndent);

// Folds indents that reach the line width back into the line: both lose
// whole widths while both reach it; a hanging difference that still
// reaches past the line is folded by the room W - D - 1 (D the base
// indent) and put on top of D.  When the margins leave no room the
// difference is dropped.  A width of 0 leaves the indents alone.
void ResetLeftMarginsOnScreen(std::uint32_t width, std::uint32_t baseIndent, std::uint32_t* left,
                              std::uint32_t* first);

// Where a TAB at `column` leads: the first of the paragraph's positive tab
// positions (twips) beyond the column, or the left indent when the column
// lies before it and no nearer stop is set (a hanging indent), else the
// next default stop every 720 twips that lies at least one column ahead.
// Always beyond `column`.
std::uint32_t LocateNextTabStop(std::span<const std::int16_t> tabs, std::uint32_t firstMarginTwips,
                                std::uint32_t firstIndent, std::uint32_t leftIndent, std::uint32_t column);

// How many of the n characters of a UCS-2 word fit into `room` columns:
// all when they fit, else narrowed by halves of the excess; *fit 0 when
// not even the first character fits.  Results of the width measure pass.
wpkCVSResult WordBreakCount(std::uint32_t ucs2Session, const char16_t* word, std::uint32_t n, std::uint32_t room,
                            std::uint32_t* fit);

// Spaces that gap `index` (0-based) of `gaps` receives when `slack`
// columns are spread: the first slack mod gaps gaps get one more.
std::uint32_t JustifyGapSpaces(std::uint32_t slack, std::uint32_t gaps, std::uint32_t index);

// Inserts `count` spaces at offset `at` of a line of *length characters in
// a buffer of `capacity` characters; false, line unchanged, when they do
// not fit or `at` lies beyond the line.
bool InsertSpacesInLine(char16_t* line, std::uint32_t* length, std::uint32_t capacity, std::uint32_t at,
                        std::uint32_t count);

// The field record (0xFF8F) of a rich-text body in host form, read within
// its length: its font, flags and choices, each choice's selection, length
// and text; the part of a choice's text that a field box shows, and the
// width of the box that draws the choices.
#pragma once

#include <cstdint>

#include "cvsresult.h"

inline constexpr std::uint32_t kFieldFixedBytes = 12;       // header, font, choices, flags
inline constexpr std::uint16_t kFieldSecondMarks = 0x0001;  // flags: the second set of marks
inline constexpr char16_t kFieldNotSelected = u'0';
inline constexpr char16_t kFieldValueSeparator = u'|';      // what follows it is not shown
inline constexpr std::uint32_t kFieldFrameColumns = 4;      // "|", blank, blank, "|"
inline constexpr std::uint16_t kFieldMaxBoxWidth = 0xFFFF;

// A field record's parts; the pointers point into the record.
struct cvsFieldRecord {
  std::uint32_t font;
  std::uint16_t choices;            // n; 0 draws nothing
  std::uint16_t flags;
  const std::uint8_t* selections;   // n x u16
  const std::uint8_t* lengths;      // length words, at least n of them
  const std::uint8_t* texts;        // the choices' UCS-2 texts one after the other
};

// Reads a field record of `length` bytes.  Every count, length word and
// text is checked against the length: 17 for a record cut short or whose
// choices pass its end (fewer length words than choices included).
wpkCVSResult cvsFieldRecordRead(const std::uint8_t* record, std::uint32_t length, cvsFieldRecord* field);
// Whether choice i (below n) is selected: its selection is not "0".
bool cvsFieldChoiceSelected(const cvsFieldRecord& field, std::uint16_t i);
// Characters of choice i's text (below n).
std::uint16_t cvsFieldChoiceLength(const cvsFieldRecord& field, std::uint16_t i);
// Characters a box shows of a choice text of n UCS-2 characters: up to the
// first "|", without trailing blanks.
std::uint32_t cvsFieldShownLength(const char16_t* text, std::uint32_t n);
// The box of a field: the widest shown text + markWidth + 4 columns
// (capped at 0xFFFF), and the most characters a shown text has.  Widths
// are measured in a UCS-2 string session.
wpkCVSResult cvsFieldBoxWidth(std::uint32_t ucs2Session, const cvsFieldRecord& field, std::uint32_t markWidth,
                              std::uint16_t* width, std::uint32_t* longestShown);

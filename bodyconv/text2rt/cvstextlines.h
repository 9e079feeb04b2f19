// Line descriptions of plain text on its way to rich text: one block of
// UCS-2 text cut into lines at the end-of-line string, and each line
// described by its indentation, display width, first word, words, whether
// it ends a sentence, whether it looks like running prose and whether
// joining it to the next line needs a blank.  Colour escapes are stepped
// over when colour is on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cvsconfig.h"
#include "cvsresult.h"

// Lines described per block; the rest of the block waits for the next one.
inline constexpr std::uint32_t kTextMaxLinesPerBlock = 2000;
// A character occurring more often than this in a row ends prose.
inline constexpr std::uint32_t kProseMaxRepeat = 6;
// Blanks in a row inside a line that end prose, and after punctuation.
inline constexpr std::uint32_t kProseBlankRun = 3;
inline constexpr std::uint32_t kProseBlankRunAfterPunct = 4;
// Line-break segments counted per line.
inline constexpr std::uint16_t kTextWordsCounted = 3;

struct cvsTextLine {
  const char16_t* start;    // first character
  const char16_t* end;      // where the end-of-line string begins, or the block's end
  const char16_t* text;     // first character after the indentation
  const char16_t* textEnd;  // after the last non-blank character
  std::uint16_t empty;        // the first word has width 0
  std::uint16_t prose;        // looks like running prose
  std::uint16_t sentenceEnd;  // ends a sentence
  std::uint16_t separator;    // joining it to the next line needs a blank
  std::uint16_t words;        // line-break segments, counted up to 3
  std::uint16_t width;        // display width of the text after the indentation
  std::uint16_t indentation;  // leading blanks, colour escapes among them not counted
  std::uint16_t firstWordWidth;
  std::uint16_t endEntry;  // the entry after the last line
};

// What describing lines reads: the UCS-2 string session, the settings of
// the conversion, and a scratch buffer for the sentence test.
struct cvsTextLineSettings {
  std::uint32_t ucs2Session = 0;
  bool colourOn = false;          // colour escapes are read
  bool plainTextSupport = false;  // every line is a paragraph of its own
  std::uint16_t margins[kMarginCount] = {};
  std::u16string eol;         // the end-of-line string; never empty
  bool anyLineEnd = false;    // CR LF, a bare LF and a bare CR all end a line
  std::u16string scratch;
};

// The lines of one block: `line` holds the lines and the end entry;
// `first` is the first line to convert; `describedEnd` is where the text
// that was not described (past the line limit) begins.
struct cvsTextLines {
  std::vector<cvsTextLine> line;
  std::uint32_t first = 0;
  const char16_t* describedEnd = nullptr;
  bool limitReached = false;
};

// Sets the end-of-line string (an empty one stands for a NUL) and whether
// the three usual line ends are all taken.
void cvsTextSetEOL(cvsTextLineSettings* s, std::u16string_view configured);

// Counts the blanks at the start of [p, end), stepping over colour escapes
// without counting them when colour is on; *after = the first other character.
wpkCVSResult CountOfCharsInRun(const cvsTextLineSettings& s, const char16_t* p, const char16_t* end,
                               std::uint32_t* count, const char16_t** after);
// Whether the n characters at text end a sentence: a sentence boundary
// falls within " N" appended to them.
wpkCVSResult IsEndOfSentence(cvsTextLineSettings& s, const char16_t* text, std::uint32_t n, bool* ends);
// Whether a described line looks like running prose.
wpkCVSResult IsProseLine(const cvsTextLineSettings& s, const cvsTextLine& line, bool* prose);
// Describes one line whose start, end and textEnd are set; `previous` (or
// null) may get its separator set.
wpkCVSResult SetLineDescription(cvsTextLineSettings& s, cvsTextLine* line, cvsTextLine* previous);
// Asked about the first line of a text: *skip when it only sets the font.
using cvsTextPageLineTest = std::function<wpkCVSResult(const cvsTextLine& line, bool* skip)>;
// Cuts text[0, n) (text[n] readable) into at most `maxLines` lines and
// describes them; with `pageLine` (the text's first block) the first line
// may be skipped (lines->first 1); then, without plain-text support, the
// prose flags are corrected from the lines around them.
wpkCVSResult BuildTextLineDescriptors(cvsTextLineSettings& s, const char16_t* text, std::uint32_t n,
                                      std::uint32_t maxLines, const cvsTextPageLineTest& pageLine,
                                      cvsTextLines* lines);

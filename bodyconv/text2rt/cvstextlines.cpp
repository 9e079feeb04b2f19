// Line descriptions of plain text: cutting a block into lines, the
// measures of each line and the prose test.
#include "cvstextlines.h"

#include <algorithm>

#include "cvscolorcode.h"
#include "cvsstr.h"
#include "cstext.h"

namespace {

// Cuts a block of UCS-2 text into lines and records what paragraph building needs to know of each.
// BuildTextLineDescriptors finds the line ends, trims trailing blanks and has SetLineDescription
// measure the line, which also settles how the line before joins on to it. Prose flags are first
// judged line by line, then corrected against the neighbours once the whole block is described.
// The descriptors point into the caller's text, so that buffer must stay unchanged while they are
// in use. An end entry closes the list, so a reader can look one line ahead.
constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
constexpr std::uint16_t kU16Max = 0xFFFF;

// Caps rather than wraps: 70000 becomes 65535, where a bare cast would give 4464 and make a huge
// line look short.
std::uint16_t ClampU16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, kU16Max)); }

const char* Bytes(const char16_t* p) { return reinterpret_cast<const char*>(p); }
const char16_t* Units(const char* p) { return reinterpret_cast<const char16_t*>(p); }

bool IsBlank(const cvsTextLineSettings& s, const char16_t* p) { return wpSTRIsspace(s.ucs2Session, Bytes(p)) == wpkSTRTrue; }
bool IsPunct(const cvsTextLineSettings& s, const char16_t* p) { return wpSTRIspunct(s.ucs2Session, Bytes(p)) == wpkSTRTrue; }

// Characters of the line end at text[i] (0 when none is there).
std::uint32_t LineEndAt(const cvsTextLineSettings& s, const char16_t* text, std::uint32_t i, std::uint32_t n) {
  if (s.anyLineEnd) {
    // CR LF is one end of two characters, so a CR LF b CR c gives three lines, with no empty one
    // between a and b.
    if (text[i] == kCR) return i + 1 < n && text[i + 1] == kLF ? 2 : 1;
    return text[i] == kLF ? 1 : 0;
  }
  const auto length = static_cast<std::uint32_t>(s.eol.size());
  if (n - i < length) return 0;
  return std::u16string_view(text + i, length) == s.eol ? length : 0;
}

// Whether a line may break between the two characters.
wpkCVSResult BreakBetween(const cvsTextLineSettings& s, char16_t a, char16_t b, bool* between) {
  // The zero ends the pair, as the search gets no length. Only a break right after the first
  // character counts; one at the pair's end says nothing about the two.
  const char16_t pair[3] = {a, b, 0};
  const char* p = Bytes(pair);
  std::uint16_t found = 0;
  if (wpkCVSResult r = cvsStrLineBrk(s.ucs2Session, &p, &found); r != wpkCVSOK) return r;
  *between = found && Units(p) == pair + 1;
  return wpkCVSOK;
}

// Line-break segments of [text, end), counted up to kTextWordsCounted.
wpkCVSResult CountWords(const cvsTextLineSettings& s, const char16_t* text, const char16_t* end, std::uint16_t* words) {
  *words = 0;
  const char16_t* p = text;
  // Counting may stop early because IsProseLine only asks whether there is exactly one word; the
  // cap must therefore stay above 1.
  while (*words < kTextWordsCounted) {
    while (p < end && IsBlank(s, p)) ++p;
    if (p >= end) break;
    ++*words;
    const char* q = Bytes(p);
    if (wpkCVSResult r = cvsStrnLineBrkExt(s.ucs2Session, static_cast<std::uint32_t>(end - p), &q); r != wpkCVSOK)
      return r;
    // A search that does not move on still ends the segment.
    p = std::clamp(Units(q), p + 1, end);
  }
  return wpkCVSOK;
}

// The prose flags corrected from the lines around them: a line broken
// short is no prose, nor a prose line between two others; the end entry
// takes the last line's flag.
void CorrectProseFlags(const cvsTextLineSettings& s, cvsTextLines* lines) {
  std::vector<cvsTextLine>& l = lines->line;
  const std::size_t last = l.size() - 1;  // the end entry
  // With margins[2] at 72, a line of width 40 before a first word of width 6 gives 46: the word
  // would have fitted, so the line was not broken by wrapping. The last line has no follower and
  // is not tested.
  for (std::size_t i = lines->first; i + 1 < last; ++i) {
    if (!l[i].sentenceEnd && !l[i + 1].empty &&
        static_cast<std::uint32_t>(l[i].width) + l[i + 1].firstWordWidth < s.margins[2])
      l[i].prose = 0;
  }
  // Runs after the loop above so that it sees the flags cleared there.
  for (std::size_t i = lines->first + 1; i + 1 < last; ++i)
    if (l[i].prose && !l[i - 1].prose && !l[i + 1].prose) l[i].prose = 0;
  if (last > lines->first && !l[last - 1].empty) l[last].prose = l[last - 1].prose;
}

}  // namespace

void cvsTextSetEOL(cvsTextLineSettings* s, std::u16string_view configured) {
  // A single NUL replaces an empty setting, so a matched line end is at least one character long
  // and moves the position on.
  s->eol = configured.empty() ? std::u16string(1, u'\0') : std::u16string(configured);
  s->anyLineEnd = configured == u"\r\n" || configured == u"\n" || configured == u"\r";
}

// Colour escapes are stepped over without being counted: two blanks, an escape and another blank
// give 3. *after lands behind the escapes too, so a caller that needs their colours must read from
// the line's start.
wpkCVSResult CountOfCharsInRun(const cvsTextLineSettings& s, const char16_t* p, const char16_t* end,
                               std::uint32_t* count, const char16_t** after) {
  if (!p || !end || !count || !after) return wpkCVSFailed;
  *count = 0;
  while (p < end) {
    if (s.colourOn) {
      if (std::uint32_t esc = cvsColorIsPenColor(p, static_cast<std::uint32_t>(end - p))) {
        p += esc;
        continue;
      }
    }
    if (!IsBlank(s, p)) break;
    ++*count;
    ++p;
  }
  *after = p;
  return wpkCVSOK;
}

// Appends a blank and a capital N as a possible next sentence, then steps through the sentence
// starts. For "Done." n is 5 and the probe has 7 characters; a sentence starting at 6 lies at or
// past n, so the text had ended one.
wpkCVSResult IsEndOfSentence(cvsTextLineSettings& s, const char16_t* text, std::uint32_t n, bool* ends) {
  if (!ends || (!text && n)) return wpkCVSFailed;
  *ends = false;
  s.scratch.assign(text, n);
  s.scratch += u" N";
  const std::uint32_t total = n + 2;
  const char* base = Bytes(s.scratch.c_str());
  const char* p = base;
  for (;;) {
    const auto at = static_cast<std::uint32_t>(Units(p) - Units(base));
    if (at >= total) return wpkCVSOK;
    const char* q = p;
    if (wpkCVSResult r = cvsStrnNextSentence(s.ucs2Session, total - at, &q); r != wpkCVSOK) return r;
    const auto next = static_cast<std::uint32_t>(Units(q) - Units(base));
    // Also keeps the loop from running forever when the search does not move.
    if (next <= at || next >= total) return wpkCVSOK;  // no further sentence
    if (next >= n) {
      *ends = true;
      return wpkCVSOK;
    }
    p = q;
  }
}

wpkCVSResult IsProseLine(const cvsTextLineSettings& s, const cvsTextLine& line, bool* prose) {
  if (!prose) return wpkCVSFailed;
  *prose = false;
  // Relies on empty, words and sentenceEnd, so SetLineDescription must set them before calling. A
  // single word passes only when it ends a sentence.
  if (line.empty || (line.words == 1 && !line.sentenceEnd)) return wpkCVSOK;
  std::uint32_t repeat = 0, blanks = 0;
  bool afterPunct = false;
  for (const char16_t* p = line.text; p < line.textEnd; ++p) {
    repeat = p > line.text && *p == p[-1] ? repeat + 1 : 1;
    if (repeat > kProseMaxRepeat) return wpkCVSOK;
    if (IsBlank(s, p)) {
      // Decided at the run's first blank only; further on, the character before is itself a blank.
      if (blanks == 0) afterPunct = p > line.text && IsPunct(s, p - 1);
      ++blanks;
      if (blanks >= (afterPunct ? kProseBlankRunAfterPunct : kProseBlankRun)) return wpkCVSOK;
    } else {
      blanks = 0;
    }
  }
  *prose = true;
  return wpkCVSOK;
}

wpkCVSResult SetLineDescription(cvsTextLineSettings& s, cvsTextLine* line, cvsTextLine* previous) {
  if (!line) return wpkCVSFailed;
  std::uint32_t indentation = 0;
  if (wpkCVSResult r = CountOfCharsInRun(s, line->start, line->textEnd, &indentation, &line->text); r != wpkCVSOK)
    return r;
  line->indentation = ClampU16(indentation);
  // The fields not yet set keep the zeros they were created with.
  if (s.plainTextSupport) {
    line->prose = 1;
    return wpkCVSOK;
  }
  const auto n = static_cast<std::uint32_t>(line->textEnd - line->text);
  std::uint32_t width = 0;
  if (wpkCVSResult r = cvsColorDisplayWidth(s.ucs2Session, line->text, n, s.colourOn, &width); r != wpkCVSOK) return r;
  line->width = ClampU16(width);
  std::uint32_t firstWord = 0;
  if (n > 0) {
    const char* q = Bytes(line->text);
    if (wpkCVSResult r = cvsStrnLineBrkExt(s.ucs2Session, n, &q); r != wpkCVSOK) return r;
    const char16_t* wordEnd = std::clamp(Units(q), line->text, line->textEnd);
    if (wpkCVSResult r = cvsColorDisplayWidth(s.ucs2Session, line->text, static_cast<std::uint32_t>(wordEnd - line->text),
                                              s.colourOn, &firstWord);
        r != wpkCVSOK)
      return r;
  }
  line->firstWordWidth = ClampU16(firstWord);
  if (wpkCVSResult r = CountWords(s, line->text, line->textEnd, &line->words); r != wpkCVSOK) return r;
  bool ends = false;
  if (wpkCVSResult r = IsEndOfSentence(s, line->text, n, &ends); r != wpkCVSOK) return r;
  line->sentenceEnd = ends;
  // A line of nothing but blanks and colour escapes is empty too: the leading run swallows it all
  // and leaves n at 0.
  line->empty = line->firstWordWidth == 0;
  bool prose = false;
  if (wpkCVSResult r = IsProseLine(s, *line, &prose); r != wpkCVSOK) return r;
  line->prose = prose;
  // A first value only: describing the next line can raise it to 1 but never clears it.
  line->separator = line->sentenceEnd;
  // Latin words of two lines are joined with a blank, two ideographs
  // directly; punctuation on either side always takes a blank.
  if (previous && !previous->separator && n > 0 && previous->textEnd > previous->text) {
    const char16_t* last = previous->textEnd - 1;
    bool between = true;
    if (IsPunct(s, last) || IsPunct(s, line->text)) {
      previous->separator = 1;
    } else if (wpkCVSResult r = BreakBetween(s, *last, *line->text, &between); r != wpkCVSOK) {
      return r;
    } else if (!between) {
      previous->separator = 1;
    }
  }
  return wpkCVSOK;
}

wpkCVSResult BuildTextLineDescriptors(cvsTextLineSettings& s, const char16_t* text, std::uint32_t n,
                                      std::uint32_t maxLines, const cvsTextPageLineTest& pageLine,
                                      cvsTextLines* lines) {
  if (!lines || (!text && n)) return wpkCVSFailed;
  std::vector<cvsTextLine>& l = lines->line;
  l.clear();
  // Each line uses up at least one character, so n bounds their number; the extra place is for the
  // end entry.
  l.reserve(std::min(maxLines, n) + 1);
  lines->first = 0;
  lines->limitReached = false;
  std::uint32_t pos = 0;
  while (pos < n) {
    // Tested only while text remains, so a text of exactly maxLines lines does not set the flag.
    // ConvertBlocks goes on with another round when it is set, even at the end of the input.
    if (l.size() == maxLines) {
      lines->limitReached = true;
      break;
    }
    std::uint32_t end = pos, endLength = 0;
    while (end < n && (endLength = LineEndAt(s, text, end, n)) == 0) ++end;
    cvsTextLine line{};
    line.start = text + pos;
    line.end = text + end;
    line.textEnd = line.end;
    while (line.textEnd > line.start && IsBlank(s, line.textEnd - 1)) --line.textEnd;
    l.push_back(line);
    cvsTextLine* previous = l.size() > 1 ? &l[l.size() - 2] : nullptr;
    if (wpkCVSResult r = SetLineDescription(s, &l.back(), previous); r != wpkCVSOK) return r;
    pos = end + endLength;
  }
  lines->describedEnd = text + pos;
  cvsTextLine endEntry{};
  // Marks the first character not described, so ConvertBlocks can carry over the right remainder
  // even when its current line is this entry.
  endEntry.start = endEntry.end = endEntry.text = endEntry.textEnd = text + pos;
  endEntry.endEntry = 1;
  l.push_back(endEntry);
  // With no text, l[0] is the end entry and not a line the page test could take.
  if (l.size() == 1) return wpkCVSOK;
  if (pageLine) {
    bool skip = false;
    if (wpkCVSResult r = pageLine(l[0], &skip); r != wpkCVSOK) return r;
    lines->first = skip ? 1 : 0;
  }
  // With plain-text support the widths are all zero, and the correction would clear prose flags
  // just set to 1.
  if (!s.plainTextSupport) CorrectProseFlags(s, lines);
  return wpkCVSOK;
}

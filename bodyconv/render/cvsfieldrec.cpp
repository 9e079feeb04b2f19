// Field records read within their length, shown texts and box widths.
#include "cvsfieldrec.h"

#include <algorithm>
#include <cstring>

#include "cswidth.h"

namespace {

constexpr std::uint32_t kWord = sizeof(std::uint16_t);

// Copies the two bytes out, so the word may stand at an odd address in the record.
std::uint16_t WordAt(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

wpkCVSResult cvsFieldRecordRead(const std::uint8_t* record, std::uint32_t length, cvsFieldRecord* field) {
  if (!record || !field) return wpkCVSFailed;
  *field = cvsFieldRecord{};
  // The field is already zeroed here, so a record cut short leaves no choices and null pointers;
  // past this test, length - at cannot wrap.
  if (length < kFieldFixedBytes) return wpkCVSReadError;
  std::memcpy(&field->font, record + 4, sizeof field->font);
  const std::uint16_t n = WordAt(record + 8);
  field->flags = WordAt(record + 10);
  if (n == 0) return wpkCVSOK;
  // Selections, then the count of length words: all inside the record.
  std::uint32_t at = kFieldFixedBytes;
  // The extra word is the count m: three choices need 8 bytes after the fixed 12, so a length of
  // 20 at least.
  if (length - at < kWord * (n + 1u)) return wpkCVSReadError;
  const std::uint8_t* selections = record + at;
  at += kWord * n;
  const std::uint16_t m = WordAt(record + at);
  at += kWord;
  // One length word per choice at least, all inside the record.
  if (m < n || length - at < kWord * std::uint32_t{m}) return wpkCVSReadError;
  const std::uint8_t* lengths = record + at;
  at += kWord * m;
  // 64 bits, because 65535 lengths of 65535 characters pass 32 bits once doubled to bytes. Length
  // words beyond the first n are stepped over but add no text.
  std::uint64_t units = 0;
  for (std::uint16_t i = 0; i < n; ++i) units += WordAt(lengths + kWord * i);
  if (units * kWord > length - at) return wpkCVSReadError;
  // Set only after every check, so a failed read leaves choices at 0 even when font and flags are
  // filled.
  field->choices = n;
  field->selections = selections;
  field->lengths = lengths;
  field->texts = record + at;
  return wpkCVSOK;
}

bool cvsFieldChoiceSelected(const cvsFieldRecord& field, std::uint16_t i) {
  return i < field.choices && WordAt(field.selections + kWord * i) != kFieldNotSelected;
}

std::uint16_t cvsFieldChoiceLength(const cvsFieldRecord& field, std::uint16_t i) {
  return i < field.choices ? WordAt(field.lengths + kWord * i) : 0;
}

// For "Red  |r" the scan stops at 5 and the blanks before the separator come off, giving 3.
std::uint32_t cvsFieldShownLength(const char16_t* text, std::uint32_t n) {
  if (!text) return 0;
  std::uint32_t shown = 0;
  while (shown < n && text[shown] != kFieldValueSeparator) ++shown;
  while (shown > 0 && text[shown - 1] == u' ') --shown;
  return shown;
}

wpkCVSResult cvsFieldBoxWidth(std::uint32_t ucs2Session, const cvsFieldRecord& field, std::uint32_t markWidth,
                              std::uint16_t* width, std::uint32_t* longestShown) {
  if (!width) return wpkCVSFailed;
  std::uint32_t widest = 0, longest = 0;
  const std::uint8_t* text = field.texts;
  for (std::uint16_t i = 0; i < field.choices; ++i) {
    const std::uint16_t n = cvsFieldChoiceLength(field, i);
    const auto* chars = reinterpret_cast<const char16_t*>(text);
    const std::uint32_t shown = cvsFieldShownLength(chars, n);
    std::uint32_t columns = 0;
    if (shown && wpSTRGetTextWidth(ucs2Session, reinterpret_cast<const char*>(text), shown, &columns) != 0)
      return wpkCVSFailed;
    // Columns and characters have separate maxima, which may come from different choices.
    widest = std::max(widest, columns);
    longest = std::max(longest, shown);
    // Steps by the full length, since the separator and what follows it still occupy the record.
    text += kWord * n;
  }
  const std::uint64_t box = std::uint64_t{widest} + markWidth + kFieldFrameColumns;
  *width = static_cast<std::uint16_t>(std::min<std::uint64_t>(box, kFieldMaxBoxWidth));
  if (longestShown) *longestShown = longest;
  return wpkCVSOK;
}

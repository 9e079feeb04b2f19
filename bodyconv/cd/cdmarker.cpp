// Body-part markers: the marker table, recognition of style-name records
// and visible texts, and the numbers and texts of descriptor markers.
#include "cdmarker.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cvsstr.h"
#include "ods.h"

// The ids are distinct, so a lookup by id can stop at its first hit. Only the descriptor marker
// uses the same text as style name and visible text, so the two columns can't be swapped in a
// test.
const cvsBodyPartMarker aMarkers[] = {
    {u"|BPDesc|", u"|BPDesc|", kMarkerBPDesc},
    {u"|BPAttr|", u"New Body Part: ", kMarkerBPAttr},
    {u"||FileItem", u"Attached File:", kMarkerFileItem},
    {u"||FaxItem", u"New Fax Item:", kMarkerFaxItem},
    {u"||TextItem", u"New Text Item:", kMarkerTextItem},
    {u"||GraphicItem", u"New Graphics Item:", kMarkerGraphicItem},
    {u"||ForwardItem", u"New Forward Item:", kMarkerForwardItem},
};
const std::size_t kMarkerCount = std::size(aMarkers);

namespace {

constexpr std::size_t kDescNumberFields = 4;
constexpr std::size_t kDescTextFields = 4;
// Characters of a number that are read, as the string services do.
constexpr std::size_t kMaxNumberChars = 512;
// Room for the decimal text of a 32-bit number with its sign and NUL.
constexpr std::uint16_t kNumberTextSize = 12;

std::size_t Units(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Copies the unit out byte by byte, because a text inside a record or caller's buffer need not be
// aligned for char16_t.
char16_t UnitAt(const std::uint8_t* p, std::size_t i) {
  char16_t u;
  std::memcpy(&u, p + 2 * i, sizeof u);
  return u;
}

}  // namespace

wpkCVSResult cvsCDMarkerOfStyleName(const void* record, std::uint32_t length, std::uint16_t* isMarker,
                                    std::uint32_t* markerId) {
  // Cleared before the arguments are checked, so a caller that ignores the result still reads "no
  // marker". *markerId is written only on a match.
  if (isMarker) *isMarker = 0;
  if (!record || !isMarker || !markerId) return wpkCVSFailed;
  const std::uint8_t* rec = static_cast<const std::uint8_t*>(record);
  if (length < 1 || rec[0] != RTSIG_STYLE_NAME) return wpkCVSOutOfRange;
  constexpr std::size_t nameAt = offsetof(RT_STYLE_NAME, Name);
  // Whole units available after the fixed part; a record that ends before the name gives 0, which
  // keeps the subtraction from wrapping, and every marker is then passed over.
  std::size_t nameUnits = length > nameAt ? (length - nameAt) / 2 : 0;
  const std::uint8_t* name = rec + nameAt;
  for (const cvsBodyPartMarker& m : aMarkers) {
    std::size_t n = Units(m.styleName);
    // The name and its terminator must both be within the record.
    if (n + 1 > nameUnits) continue;
    // Testing the terminator first makes this an exact comparison, not a prefix one. "|BPDesc|"
    // has 8 units, so unit 8 must be 0 and the record must hold at least 9 units of name.
    bool same = UnitAt(name, n) == 0;
    for (std::size_t i = 0; same && i < n; ++i) same = UnitAt(name, i) == m.styleName[i];
    if (same) {
      *isMarker = 1;
      *markerId = m.id;
      return wpkCVSOK;
    }
  }
  return wpkCVSOK;
}

wpkCVSResult cvsCDMarkerSignature(const void* text, std::uint32_t length, std::uint32_t markerId,
                                  std::uint16_t* isMarker) {
  if (!text || !isMarker) return wpkCVSFailed;
  *isMarker = 0;
  for (const cvsBodyPartMarker& m : aMarkers) {
    if (m.id != markerId) continue;
    std::size_t bytes = 2 * Units(m.visibleText);
    // A prefix test, unlike the style-name test: further text may follow and no terminator is
    // needed. "|BPDesc|" needs 16 bytes, and a shorter text is never compared. An unknown id
    // leaves the result 0.
    if (bytes <= length && std::memcmp(text, m.visibleText, bytes) == 0) *isMarker = 1;
    break;
  }
  return wpkCVSOK;
}

std::int32_t cvsCDDecimalOf(const std::u16string& text) {
  // Folded into ASCII up to the first character beyond it, then read as
  // the C library reads a number.
  char ascii[kMaxNumberChars + 1];
  std::size_t n = 0;
  // Stopping at 512 characters leaves room for the NUL in the 513-byte buffer. A character beyond
  // ASCII ends the number instead of failing it, so "12" followed by an accented letter reads as
  // 12.
  while (n < text.size() && n < kMaxNumberChars && text[n] != 0 && text[n] < 0x80) {
    ascii[n] = static_cast<char>(text[n]);
    ++n;
  }
  ascii[n] = 0;
  // Read in 64 bits and then narrowed, so an unsigned 32-bit value written in full keeps its bits:
  // "4294967295" becomes -1.
  return static_cast<std::int32_t>(std::strtoll(ascii, nullptr, 10));
}

bool cvsCDParseDescFields(const void* text, std::uint32_t length, cvsCDDescFields* fields) {
  if (!text || !fields) return false;
  const std::uint8_t* p = static_cast<const std::uint8_t*>(text);
  // An odd last byte is dropped by the division, since it can't form a unit.
  std::size_t units = length / 2, at = 0;
  std::u16string parts[kDescNumberFields + kDescTextFields];
  for (std::u16string& part : parts) {
    std::size_t end = at;
    while (end < units && UnitAt(p, end) != 0) ++end;
    // Every field, the last included, needs its own terminator. An empty field is valid and is
    // just a terminator, so eight zero units parse as four zeros and four empty texts; anything
    // after the eighth terminator is ignored.
    if (end >= units) return false;  // no terminator inside the text
    for (std::size_t i = at; i < end; ++i) part.push_back(UnitAt(p, i));
    at = end + 1;
  }
  // The result is filled only after all eight fields were found, so a false return leaves *fields
  // as it was.
  fields->type = cvsCDDecimalOf(parts[0]);
  fields->reserved = cvsCDDecimalOf(parts[1]);
  fields->charset = cvsCDDecimalOf(parts[2]);
  fields->reserved2 = cvsCDDecimalOf(parts[3]);
  fields->title = std::move(parts[4]);
  fields->displayName = std::move(parts[5]);
  fields->fileName = std::move(parts[6]);
  fields->description = std::move(parts[7]);
  return true;
}

wpkCVSResult cvsCDDescNumberTexts(std::uint32_t type, std::uint16_t reserved, std::uint16_t charset,
                                  std::uint32_t reserved2, std::string out[4]) {
  // The casts decide the sign that gets written: reserved 65535 stays 65535 here, while charset
  // 65535 becomes -1. A type or second reserved field above 2147483647 turns negative, and
  // cvsCDDecimalOf reads the same 32 bits back.
  const std::int32_t values[4] = {static_cast<std::int32_t>(type), reserved, static_cast<std::int16_t>(charset),
                                  static_cast<std::int32_t>(reserved2)};
  for (int i = 0; i < 4; ++i) {
    char buffer[kNumberTextSize];
    wpkCVSResult r = i == 3 ? cvsStrLongToA(values[i], sizeof buffer, buffer)
                            : cvsStrIntToA(values[i], sizeof buffer, buffer);
    // A failure stops here with the earlier entries of `out` already set, so the caller must not
    // use them as a full set.
    if (r != wpkCVSOK) return r;
    out[i] = buffer;
  }
  return wpkCVSOK;
}

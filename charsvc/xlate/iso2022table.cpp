// SwitchTable and its lookups (see iso2022table.h).
#include "iso2022table.h"

constexpr SwitchTableRow SwitchTable[kSwitchTableRows] = {
    {CSID_NONE, 0x00, 0x00, 0},  // row 0: not a set
    {CSID_ASCII, 0x00, 0x40, 0},  // 1
    {CSID_ASCII, 0x00, 0x41, 0},  // 2
    {CSID_ASCII, 0x00, 0x42, 0},  // 3
    {CSID_ASCII, 0x00, 0x47, 0},  // 4
    {CSID_ASCII, 0x00, 0x48, 0},  // 5
    {CSID_SJIS, 0x00, 0x49, 0},  // 6
    {CSID_ASCII, 0x00, 0x4A, 0},  // 7
    {CSID_ASCII, 0x00, 0x59, 0},  // 8
    {CSID_ASCII, 0x00, 0x4C, 0},  // 9
    {CSID_ASCII, 0x00, 0x5A, 0},  // 10
    {CSID_ASCII, 0x00, 0x4B, 0},  // 11
    {CSID_ASCII, 0x00, 0x60, 0},  // 12
    {CSID_ASCII, 0x00, 0x66, 0},  // 13
    {CSID_ASCII, 0x00, 0x67, 0},  // 14
    {CSID_ASCII, 0x00, 0x68, 0},  // 15
    {CSID_ASCII, 0x00, 0x69, 0},  // 16
    {CSID_T61, 0x20, 0x75, 0},  // 17
    {CSID_T61, 0x00, 0x76, 0},  // 18
    {CSID_8859_1, 0x21, 0x41, KMBCS_GROUP_LATIN1},  // 19
    {CSID_8859_2, 0x21, 0x42, KMBCS_GROUP_LATIN2},  // 20
    {CSID_8859_3, 0x01, 0x43, 0},  // 21
    {CSID_8859_4, 0x01, 0x44, 0},  // 22
    {CSID_8859_7, 0x21, 0x46, KMBCS_GROUP_GREEK},  // 23
    {CSID_8859_6, 0x21, 0x47, KMBCS_GROUP_ARABIC},  // 24
    {CSID_8859_8, 0x21, 0x48, KMBCS_GROUP_HEBREW},  // 25
    {CSID_ISO2022_96, 0x01, 0x4A, 0},  // 26
    {CSID_8859_5, 0x21, 0x4C, KMBCS_GROUP_CYRILLIC},  // 27
    {CSID_8859_9, 0x21, 0x4D, KMBCS_GROUP_TURKISH},  // 28
    {CSID_ISO2022_96, 0x01, 0x4E, 0},  // 29
    {CSID_ISO2022_96, 0x01, 0x52, 0},  // 30
    {CSID_ISO2022_JPMB, 0x12, 0x40, 0},  // 31
    {CSID_GB, 0x22, 0x41, KMBCS_GROUP_SIMP_CHINESE},  // 32
    {CSID_ISO2022_JPMB, 0x32, 0x42, KMBCS_GROUP_JAPANESE},  // 33
    {CSID_KSC5601, 0x2A, 0x43, KMBCS_GROUP_KOREAN},  // 34
    {CSID_ISO2022_JPMB, 0x12, 0x44, 0},  // 35
    {CSID_BIG5, 0x2A, 0x45, KMBCS_GROUP_TRAD_CHINESE},  // 36
    {CSID_UCS2, 0x24, 0x40, KMBCS_GROUP_UNICODE},  // 37
    {CSID_UCS2, 0x04, 0x43, 0},  // 38
    {CSID_UCS2, 0x04, 0x45, 0},  // 39
    {CSID_NO_ID, 0x00, 0x00, 0},  // end
};

namespace {
constexpr int kFirstRow = 1;
constexpr int kFirstGroupRow = 19;

// The answer of wpSTRIValidISO2022CharSet for each charset the table
// carries, sorted by charset: the engine asks about the source of every
// translation, and a binary search over these takes a few steps where the
// walk over the rows takes up to forty.
struct CarriedCharset {
  std::uint16_t charset;
  int row;  // of its first row, 0 for a set never designated
};
struct CarriedCharsets {
  CarriedCharset entry[kSwitchTableRows];
  int count;
};
constexpr CarriedCharsets kCarried = [] {
  CarriedCharsets c{};
  for (int row = kFirstRow; SwitchTable[row].charset != 0; ++row) {
    const std::uint16_t charset = SwitchTable[row].charset;
    int at = 0;
    while (at < c.count && c.entry[at].charset < charset) ++at;
    if (at < c.count && c.entry[at].charset == charset) continue;  // the first row counts
    for (int k = c.count; k > at; --k) c.entry[k] = c.entry[k - 1];
    c.entry[at] = {charset, (SwitchTable[row].flags & kSetSizeMask) == kSetNever ? 0 : row};
    ++c.count;
  }
  return c;
}();
}  // namespace

int wpSTRIValidISO2022CharSet(std::uint16_t charset) {
  int low = 0, high = kCarried.count;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (kCarried.entry[mid].charset < charset) low = mid + 1;
    else high = mid;
  }
  return low < kCarried.count && kCarried.entry[low].charset == charset ? kCarried.entry[low].row : 0;
}

int wpSTRIFindISO2022CharSet(std::uint8_t final, std::uint8_t size) {
  for (int row = kFirstRow; SwitchTable[row].charset != 0; ++row)
    if (SwitchTable[row].final == final && (SwitchTable[row].flags & kSetSizeMask) == size) return row;
  return 0;
}

std::uint8_t wpSTRGetBitEightFlag(std::uint16_t charset) {
  if (charset == CSID_NO_ID) return kEighthBitKeep;
  for (int row = kFirstRow; SwitchTable[row].charset != 0; ++row)
    if (SwitchTable[row].charset == charset) return SwitchTable[row].flags & kEighthBitMask;
  return kEighthBitAll;
}

int GetCharsetFromTable(std::uint8_t group) {
  for (int row = kFirstGroupRow; SwitchTable[row].charset != 0; ++row)
    if (SwitchTable[row].group == group && (SwitchTable[row].flags & kSetEncodable) != 0) return row;
  return 0;
}

void wpSTRSetEighthBit(std::uint8_t* text, std::int32_t length, std::uint8_t rule) {
  if (rule == kEighthBitKeep || text == nullptr) return;
  const bool unbounded = length == -1;
  // A counted walk covers length + 1 bytes, skipped bytes included: after a
  // single shift a length of 1 reaches both bytes of a double-byte character.
  std::int64_t left = static_cast<std::int64_t>(length) + 1;
  std::uint8_t* p = text;
  while ((unbounded || left > 0) && *p >= 0x20 && *p != 0x8E && *p != 0x8F) {
    *p++ |= 0x80;
    --left;
    if (rule == kEighthBitFirstOfPair && *p != 0 && (unbounded || left > 0)) {
      ++p;
      --left;
    }
  }
}

// SwitchTable and its lookups (see iso2022table.h).
#include "iso2022table.h"

const SwitchTableRow SwitchTable[kSwitchTableRows] = {
    {0xFFFF, 0x00, 0x00, 0x00},  // row 0: not a set
    {31, 0x00, 0x40, 0},   {31, 0x00, 0x41, 0},   {31, 0x00, 0x42, 0},   {31, 0x00, 0x47, 0},
    {31, 0x00, 0x48, 0},   {18, 0x00, 0x49, 0},   {31, 0x00, 0x4A, 0},   {31, 0x00, 0x59, 0},
    {31, 0x00, 0x4C, 0},   {31, 0x00, 0x5A, 0},   {31, 0x00, 0x4B, 0},   {31, 0x00, 0x60, 0},
    {31, 0x00, 0x66, 0},   {31, 0x00, 0x67, 0},   {31, 0x00, 0x68, 0},   {31, 0x00, 0x69, 0},
    {2816, 0x20, 0x75, 0}, {2816, 0x00, 0x76, 0},                                          // 17-18
    {32, 0x21, 0x41, 0x01}, {33, 0x21, 0x42, 0x06}, {34, 0x01, 0x43, 0}, {35, 0x01, 0x44, 0},  // 19-22
    {38, 0x21, 0x46, 0x02}, {37, 0x21, 0x47, 0x04}, {39, 0x21, 0x48, 0x03},                 // 23-25
    {3298, 0x01, 0x4A, 0}, {36, 0x21, 0x4C, 0x05}, {40, 0x21, 0x4D, 0x08},                  // 26-28
    {3298, 0x01, 0x4E, 0}, {3298, 0x01, 0x52, 0},                                          // 29-30
    {3300, 0x12, 0x40, 0}, {27, 0x22, 0x41, 0x13}, {3300, 0x32, 0x42, 0x10},                // 31-33
    {24, 0x2A, 0x43, 0x11}, {3300, 0x12, 0x44, 0}, {26, 0x2A, 0x45, 0x12},                  // 34-36
    {160, 0x24, 0x40, 0x14}, {160, 0x04, 0x43, 0}, {160, 0x04, 0x45, 0},                    // 37-39
    {0, 0x00, 0x00, 0x00},  // end
};

namespace {
constexpr int kFirstRow = 1;
constexpr int kFirstGroupRow = 19;
}  // namespace

int wpSTRIValidISO2022CharSet(std::uint16_t charset) {
  for (int row = kFirstRow; SwitchTable[row].charset != 0; ++row)
    if (SwitchTable[row].charset == charset) return (SwitchTable[row].flags & kSetSizeMask) == kSetNever ? 0 : row;
  return 0;
}

int wpSTRIFindISO2022CharSet(std::uint8_t final, std::uint8_t size) {
  for (int row = kFirstRow; SwitchTable[row].charset != 0; ++row)
    if (SwitchTable[row].final == final && (SwitchTable[row].flags & kSetSizeMask) == size) return row;
  return 0;
}

std::uint8_t wpSTRGetBitEightFlag(std::uint16_t charset) {
  if (charset == 0) return kEighthBitKeep;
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

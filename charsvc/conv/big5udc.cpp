// Big5 user-defined characters (see big5udc.h).
#include "big5udc.h"

namespace {

// Translates single codes between Big5 and UCS-2 from two constant tables. The ranges run in step
// in both encodings, so an offset carries over; the 41 remaining characters sit in a list indexed
// by their distance from 0xF9D6. Both directions read the same tables, so a changed row changes
// both.
struct UdcRange {
  std::uint16_t big5First, big5Last, unicodeFirst;
};
constexpr UdcRange kRanges[] = {
    {0xC6A1, 0xC6FE, 0xF6B1}, {0xC740, 0xC77E, 0xF70F}, {0xC7A1, 0xC7FE, 0xF74E},
    {0xC840, 0xC87E, 0xF7AC}, {0xC8A1, 0xC8FE, 0xF7EB},
};

constexpr std::uint16_t kMsFirst = 0xF9D6;
constexpr std::uint16_t chMSspecific[41] = {
    0x7881, 0x92B9, 0x88CF, 0x58BB, 0x6052, 0x7CA7, 0x5AFA, 0x2554, 0x2566, 0x2557, 0x2560,
    0x256C, 0x2563, 0x255A, 0x2569, 0x255D, 0x2552, 0x2564, 0x2555, 0x255E, 0x256A, 0x2561,
    0x2558, 0x2567, 0x255B, 0x2553, 0x2565, 0x2556, 0x255F, 0x256B, 0x2562, 0x2559, 0x2568,
    0x255C, 0x2551, 0x2550, 0x256D, 0x256E, 0x2570, 0x256F, 0x2593};

}  // namespace

std::uint16_t Big5UdcToUnicode(std::uint16_t big5) {
  // The offset is added to the Unicode start: 0xC6FE gives 0xF6B1 + 0x5D = 0xF70E, one before the
  // next range.
  for (const UdcRange& r : kRanges)
    if (big5 >= r.big5First && big5 <= r.big5Last) return static_cast<std::uint16_t>(r.unicodeFirst + (big5 - r.big5First));
  if (big5 >= kMsFirst && big5 < kMsFirst + 41) return chMSspecific[big5 - kMsFirst];
  return 0;
}

std::uint16_t UnicodeToBig5Udc(std::uint16_t unit) {
  for (const UdcRange& r : kRanges) {
    const unsigned last = r.unicodeFirst + (r.big5Last - r.big5First);
    if (unit >= r.unicodeFirst && unit <= last) return static_cast<std::uint16_t>(r.big5First + (unit - r.unicodeFirst));
  }
  // No reverse index exists, so the list is searched in order.
  for (unsigned i = 0; i < 41; ++i)
    if (chMSspecific[i] == unit) return static_cast<std::uint16_t>(kMsFirst + i);
  return 0;
}

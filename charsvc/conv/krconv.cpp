// Byte converters between ISO-2022-KR and EUC-KR (see krconv.h).
#include "krconv.h"

#include "convout.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kShiftOut = 0x0E;  // KS C 5601 pairs follow
constexpr std::uint8_t kShiftIn = 0x0F;   // ASCII follows
constexpr std::size_t kDesignationLength = 4;  // ESC $ ) C

enum KrState { kKrBeforeDesignation, kKrAscii, kKrKorean };

// A pair KS C 5601 carries in ISO-2022-KR: both bytes 0xA1-0xFE.  CP949's
// extra Hangul (trail bytes below 0xA1) would turn into control bytes.
bool PairInKsc5601(std::uint8_t lead, std::uint8_t trail) {
  return lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE;
}

}  // namespace

wpkSTRStatus Iso2022kr2Unihang(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail) {
  CappedOut out(target, room);
  KrState state = kKrBeforeDesignation;
  std::size_t i = 0;
  while (source[i] != 0) {
    const std::uint8_t b = source[i];
    if (state == kKrBeforeDesignation && b == kEsc) {
      // The designation is skipped unchecked, never past the terminator.
      std::size_t skip = 0;
      while (skip < kDesignationLength && source[i] != 0) { ++i; ++skip; }
      state = kKrAscii;
      continue;
    }
    if (state == kKrAscii && b == kShiftOut) {
      state = kKrKorean;
    } else if (state == kKrKorean && b == kShiftIn) {
      state = kKrAscii;
    } else if (state == kKrKorean) {
      const std::uint8_t trail = source[i + 1];
      if (trail == 0) {  // half a pair at the end: the text ends
        ++i;
        break;
      }
      out.Put({static_cast<std::uint8_t>(b + 0x80), static_cast<std::uint8_t>(trail + 0x80)});
      ++i;
    } else {
      out.Put({b});
    }
    ++i;
  }
  if (detail != nullptr) {
    detail->outputBytes = static_cast<std::uint32_t>(out.needed);
    detail->sourceBytes = static_cast<std::uint32_t>(i);
  }
  return out.Finish();
}

wpkSTRStatus Unihang2Iso2022kr(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail) {
  CappedOut out(target, room);
  KrState state = kKrBeforeDesignation;
  std::size_t i = 0;
  while (source[i] != 0) {
    const std::uint8_t b = source[i];
    const bool single = b <= 0x80 || b == 0xFF;
    if (state != kKrKorean) {
      if (single) {
        out.Put({b});
        ++i;
        continue;
      }
      if (state == kKrBeforeDesignation) out.Put({kEsc, '$', ')', 'C'});
      out.Put({kShiftOut});
      state = kKrKorean;
      continue;  // the byte is read again as a lead byte
    }
    if (single) {
      out.Put({kShiftIn, b});
      state = kKrAscii;
      ++i;
      continue;
    }
    const std::uint8_t trail = source[i + 1];
    if (trail == 0) {  // a lead byte without its trail ends the text
      ++i;
      break;
    }
    if (PairInKsc5601(b, trail)) out.Put({static_cast<std::uint8_t>(b - 0x80), static_cast<std::uint8_t>(trail - 0x80)});
    else out.Put({' ', ' '});
    i += 2;
  }
  if (detail != nullptr) {
    detail->outputBytes = static_cast<std::uint32_t>(out.needed);
    detail->sourceBytes = static_cast<std::uint32_t>(i);
  }
  return out.Finish();
}

// Korean converters of the "kr" module.  ISO-2022-KR has no charset
// services id, so the module converts it itself, in both directions.
#include "kr_codes.h"

#include "lpack_common.h"

namespace {

constexpr std::uint8_t ASCII_LF = 0x0A;
constexpr std::uint8_t ASCII_CR = 0x0D;

bool IsLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsKscByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
bool IsSevenBitKsc(std::uint8_t b) { return b >= 0x21 && b <= 0x7E; }
// The left test comes first so that no byte past the source is read.
bool IsAsciiOut(const std::uint8_t* p, std::uint32_t left) {
  return left >= 3 && p[0] == ASCII_ESC && p[1] == '(' && p[2] == 'B';
}

// A Korean KMBCS group with a valid pair at src[i].
bool IsKoreanGroup(const std::uint8_t* src, std::uint32_t i, std::uint32_t n) {
  // The size test must precede KrIsEucPair, whose arguments read two bytes beyond i.
  return src[i] == KMBCS_GROUP_KOREAN && n - i >= KMBCS_NATIONAL_CHAR_SIZE && KrIsEucPair(src[i + 1], src[i + 2]);
}

// The shift controls of ISO-2022-KR at src[i]: the designator (it only
// announces KS C 5601), SO, SI and ESC ( B.  The bytes taken, 0 for any
// other byte; *korean follows the shifts.
std::uint32_t ControlStep(const std::uint8_t* src, std::uint32_t i, std::uint32_t n, bool* korean) {
  // The designator is consumed without touching *korean: it selects no mode, and Korean starts at
  // SO.
  if (n - i >= KR_DESIGNATOR_SIZE && KrIsDesignator(src + i)) return KR_DESIGNATOR_SIZE;
  if (src[i] == ASCII_SO || src[i] == ASCII_SI) {
    *korean = src[i] == ASCII_SO;
    return 1;
  }
  if (IsAsciiOut(src + i, n - i)) {
    *korean = false;
    return 3;
  }
  return 0;
}

}  // namespace

// This range is wider than KS C 5601, whose bytes both lie in 0xA1-0xFE. A pair such as 0x81 'A'
// passes here and survives as EUC-KR, but ksc22022kr turns it into blanks.
bool KrIsEucPair(std::uint8_t lead, std::uint8_t trail) {
  return lead >= 0x81 && lead <= 0xFE && (IsLetter(trail) || (trail >= 0x81 && trail <= 0xFE));
}

bool KrIsDesignator(const std::uint8_t* p) {
  // Evaluation stops at the first mismatch, so a NUL inside the four bytes ends the reading there.
  return p[0] == ASCII_ESC && p[1] == '$' && (p[2] == ')' || p[2] == '(') && p[3] == 'C';
}

void ksc22022kr(std::uint8_t k1, std::uint8_t k2, std::uint8_t out[2]) {
  if (IsKscByte(k1) && IsKscByte(k2)) {
    // Clearing the high bit gives the 7-bit form: 0xB0 0xA1 becomes 0x30 0x21.
    out[0] = k1 & 0x7F;
    out[1] = k2 & 0x7F;
  } else {
    out[0] = ' ';
    out[1] = ' ';
  }
}

// Writes the prologue, then wraps each run of Korean groups in one SO and SI. For 'A' followed by
// the group holding 0xB0 0xA1 the output is ESC $ ) C SI, 'A', SO, 0x30 0x21, SI. The frame is
// written even for empty input, so dst needs room for it.
int KrKMBCStoISO2022KR(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength) {
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  // The designator and SI begin every text.
  static constexpr std::uint8_t kPrologue[] = {ASCII_ESC, '$', ')', 'C', ASCII_SI};
  for (const std::uint8_t b : kPrologue) out.Put(b);
  bool shifted = false;
  std::uint32_t i = 0;
  while (i < n) {
    if (IsKoreanGroup(src, i, n)) {
      std::uint8_t pair[2];
      ksc22022kr(src[i + 1], src[i + 2], pair);
      const bool valid = IsKscByte(src[i + 1]) && IsKscByte(src[i + 2]);
      // SO goes out at the first valid pair of a run. An invalid pair does not open a shift, so
      // its blanks remain plain ASCII.
      if (valid && !shifted) {
        out.Put(ASCII_SO);
        shifted = true;
      }
      // A character outside KS C 5601 becomes a blank: two ASCII blanks,
      // or the ideographic blank in its 7-bit form while shifted.
      if (!valid && shifted) pair[0] = pair[1] = 0x21;
      out.Put(pair[0]);
      out.Put(pair[1]);
      i += KMBCS_NATIONAL_CHAR_SIZE;
    } else {
      // A byte outside a Korean group, line ends included, must be read as ASCII, so the shift is
      // closed before it is written.
      if (shifted) {
        out.Put(ASCII_SI);
        shifted = false;
      }
      out.Put(src[i++]);
    }
  }
  // Text that ends on a Korean character still has to return to ASCII.
  if (shifted) out.Put(ASCII_SI);
  return out.Finish(outLength);
}

int KrKMBCStoKSC(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                 std::uint32_t* outLength) {
  // KrIsEucPair decides which groups hold a valid pair, so characters beyond KS C 5601 are
  // accepted here, unlike in the ISO-2022-KR direction.
  return LpackGroupsToPairs(src, length, KMBCS_GROUP_KOREAN, KrIsEucPair, dst, size, outLength);
}

int KrISO2022KRtoKMBCS(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength) {
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  bool korean = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = src[i];
    // Shift controls change the mode and produce no output.
    if (const std::uint32_t control = ControlStep(src, i, n, &korean)) {
      i += control;
    } else if (korean && n - i >= 2 && IsSevenBitKsc(b) && IsSevenBitKsc(src[i + 1])) {
      // Two source bytes grow to three: 0x30 0x21 becomes the group code, 0xB0, 0xA1. The
      // destination must allow for that growth.
      out.Put(KMBCS_GROUP_KOREAN);
      out.Put(b | 0x80);
      out.Put(src[i + 1] | 0x80);
      i += 2;
    } else {
      // The shift does not outlive its line, so a missing SI cannot turn the following line into
      // Korean. An unpaired byte in Korean mode is copied unchanged.
      if (b == ASCII_LF || b == ASCII_CR) korean = false;
      out.Put(b);
      ++i;
    }
  }
  return out.Finish(outLength);
}

int KrKSCtoKMBCS(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                 std::uint32_t* outLength) {
  return LpackPairsToGroups(src, length, KMBCS_GROUP_KOREAN, KrIsEucPair, dst, size, outLength);
}

// Works like KrISO2022KRtoKMBCS but emits bare EUC-KR pairs without group codes, and it drops
// bytes that do not fit the current mode instead of copying them.
int convert2022krToKSC(MTAi18nHandle*, const char* line, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength) {
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(line);
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  bool korean = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = src[i];
    if (const std::uint32_t control = ControlStep(src, i, n, &korean)) {
      i += control;
    } else if (korean) {
      if (n - i >= 2 && IsSevenBitKsc(b) && IsSevenBitKsc(src[i + 1])) {
        out.Put(b | 0x80);
        out.Put(src[i + 1] | 0x80);
        i += 2;
        continue;
      }
      // While shifted, LF is the one unpaired byte that is kept, and it also ends the shift. Other
      // unpaired bytes are skipped.
      if (b == ASCII_LF) {
        out.Put(b);
        korean = false;
      }
      ++i;
    } else {
      // Outside a shift the source is 7-bit, so a high byte is dropped rather than passed on as
      // half of an EUC-KR pair.
      if (b < 0x80) out.Put(b);
      ++i;
    }
  }
  return out.Finish(outLength);
}

// The Thai comparison (see cscollfn.h): TIS-620 codes weighed by their
// type, a leading vowel sorting after the consonant it precedes in
// writing, and tone marks deciding only where nothing else differs.
#include "cscollfn.h"
#include "cscompare.h"
#include "tlb_format.h"

namespace {

// Type bits of a TIS-620 code.
constexpr std::uint8_t kTypeLetter = 0x01;      // weighed by its code
constexpr std::uint8_t kTypeVowelBit = 0x02;
constexpr std::uint8_t kTypeDigit = 0x08;
constexpr std::uint8_t kTypeToneBit = 0x10;
constexpr std::uint8_t kTypeFollowing = 0x40;   // following or above vowels
constexpr std::uint8_t kTypeBelow = 0x80;       // below vowels, ASCII digits

// Types of the TIS-620 codes 0x00-0xFF; codes above have none.
struct TypeTableBuilder {
  // Codes that no call below sets stay 0, such as the space 0x20, so none of the type tests holds
  // for them.
  std::uint8_t t[256] = {};
  constexpr void set(int from, int to, std::uint8_t v) {
    for (int c = from; c <= to; ++c) t[c] = v;
  }
  constexpr TypeTableBuilder() {
    set('A', 'Z', 0x01);
    set('a', 'z', 0x01);
    set(0xA1, 0xC3, 0x01);
    set(0xC5, 0xC5, 0x01);
    set(0xC7, 0xCE, 0x01);
    set(0xE0, 0xE4, 0x03);
    for (int c : {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x3A, 0x3B,
                  0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0xCF, 0xDC,
                  0xDF, 0xE6, 0xEF, 0xFA, 0xFB})
      t[c] = 0x04;
    set(0xE7, 0xEE, 0x11);
    for (int c : {0xC4, 0xC6, 0xD0, 0xD2, 0xD3, 0xE5}) t[c] = 0x43;
    set(0xF0, 0xF9, 0x48);
    set(0x30, 0x39, 0x88);
    set(0xD1, 0xD1, 0x93);
    set(0xD4, 0xD7, 0x93);
    set(0xD8, 0xDA, 0xD3);
  }
};
constexpr TypeTableBuilder kTypes;
constexpr const std::uint8_t (&TypeTable)[256] = kTypes.t;

// UCS-2 units outside the Thai block keep values up to 0xFFFF, so the bound keeps them from
// indexing past the table.
std::uint8_t type_of(std::uint32_t code) { return code < 256 ? TypeTable[code] : 0; }

// Vowel signs such as 0xD4 (type 0x93) carry the tone bit as well. The vowel bit separates them
// from 0xE7 to 0xEE (type 0x11).
bool is_tone_mark(std::uint32_t code) {
  const std::uint8_t t = type_of(code);
  return (t & kTypeToneBit) && !(t & kTypeVowelBit);
}
// Holds for 0xE0 to 0xE4 (type 0x03). Other vowels, such as 0xD0 (0x43) and 0xD4 (0x93), fail by
// their following or below bit and are compared in place by weight.
bool is_leading_vowel(std::uint32_t code) {
  const std::uint8_t t = type_of(code);
  return (t & kTypeVowelBit) && !(t & (kTypeFollowing | kTypeBelow));
}

// Thai digits follow the ASCII digit of the same value.
constexpr std::uint32_t kThaiDigitOffset = 0x40000000u, kThaiDigitMark = 0x10000;
constexpr std::uint32_t kDigitAdjustment = 0x4FF00000u;
constexpr std::uint32_t kUnplacedBits = 0xC0000000u;
constexpr std::uint32_t kSpaceWeight = 0x40000, kApostropheWeight = 0x10000, kHyphenWeight = 0x20000;
// Thai signs sorted after everything but the unplaced codes.
struct SignWeight {
  std::uint8_t code;
  std::uint32_t weight;
};
constexpr SignWeight kSigns[] = {
    {0xCF, 0x80000000u}, {0xDF, 0x81000000u}, {0xEF, 0x82000000u}, {0xFA, 0x83000000u}, {0xFB, 0x84000000u}};

// UCS-2 Thai block onto TIS-620, and the KMBCS group of Thai.
constexpr std::uint16_t kThaiFirst = 0x0E00, kThaiLast = 0x0E7F, kThaiToTis = 0x0D60;
constexpr std::uint8_t kGroupThai = KMBCS_GROUP_THAI;

enum class Kind { UCS2, KMBCS, Bytes };

// One code of a text: its TIS-620 code, its weight and its size.
struct Code {
  std::uint32_t code;
  std::uint32_t weight;
  std::uint32_t size;
};

std::uint32_t getCollateValue(const wptSTRCollateDataTag& d, std::uint32_t c) {
  std::uint32_t w;
  const std::uint8_t t = type_of(c);
  // Both cases share the capital's code in the top byte and differ only in low bits: 'a' gives
  // 0x41000000 with m1, 'A' the same with m2. A mask without those bits makes them equal. With
  // collFlagA off, letters take their plain code further down, so 'a' sorts after 'Z'.
  if (d.collFlagA && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
    const bool upper = c <= 'Z';
    w = ((upper ? c : c - 'a' + 'A') << 24) | (upper ? d.m2 : d.m1);
  } else if (c >= '0' && c <= '9') {
    // The adjustment lifts '0' from 0x30000000 to 0x7FF00000, above the ASCII letters.
    w = (c << 24) + (d.flags & kCollDigitAdjust ? kDigitAdjustment : 0);
  } else if (c == ' ') {
    w = kSpaceWeight;
  } else if (c == '\'') {
    w = kApostropheWeight;
  } else if (c == '-') {
    w = kHyphenWeight;
  } else if (c >= 0x20 && c <= 0x7F) {
    w = c << 24;
  } else {
    // Thai letters keep this value, so 0xA1 weighs 0xC0A10000 and they follow code order.
    w = (c << 16) | kUnplacedBits;
    if (!(t & kTypeLetter)) {
      // The sum wraps in 32 bits: 0xF0 gives 0xF0000000 + 0x40000000 = 0x30000000, and the mark
      // makes it 0x30010000, between '0' and '1'. The digit adjustment must be the same as for
      // ASCII digits to keep that place.
      if (t & kTypeDigit)
        w = ((c << 24) + kThaiDigitOffset) | kThaiDigitMark;
      if ((t & kTypeDigit) && (d.flags & kCollDigitAdjust)) w += kDigitAdjustment;
      for (const SignWeight& sign : kSigns)
        if (c == sign.code) w = sign.weight;
    }
  }
  return w & d.mask;
}

struct Text {
  Kind kind;
  const wptSTRCollateDataTag& d;

  bool at_nul(const std::uint8_t* p) const { return kind == Kind::UCS2 ? tlb::tlb_get_u16(p) == 0 : p[0] == 0; }

  // The size is in bytes, whereas the caller counts each code as one character whatever its size.
  Code read(const std::uint8_t* p) const {
    if (kind == Kind::UCS2) {
      std::uint32_t u = tlb::tlb_get_u16(p);
      // U+0E01 becomes 0xA1, so the type table serves every kind of text.
      if (u >= kThaiFirst && u <= kThaiLast) u -= kThaiToTis;
      return {u, getCollateValue(d, u), 2};
    }
    if (kind == Kind::KMBCS && p[0] < 0x20) {
      // The second byte is tested so that a group byte right before the terminator does not
      // swallow it.
      if (p[0] == kGroupThai && p[1] != 0) return {p[1], getCollateValue(d, p[1]), 2};
      // Another group byte or control weighs itself, unmasked.
      return {p[0], (std::uint32_t(p[0]) << 8) | 0xFF, 1};
    }
    return {p[0], getCollateValue(d, p[0]), 1};
  }
};

// Compares instead of subtracting, since weights use all 32 bits and a difference could have the
// wrong sign.
int order_of(std::uint32_t a, std::uint32_t b) { return a == b ? 0 : a < b ? -1 : 1; }

}  // namespace

// Walks both texts in step and returns at the first decisive difference. Leading vowels and tone
// marks are stepped over on their own side and remembered in vowel and tone as -1 or 1. On a null
// argument *result is not written.
WPSTR_COLLATE_FN(wpSTRICollateThaiFN) {
  (void)compare;
  (void)noCollateFn;
  (void)param;
  if (!s || !a || !b || !data || !result) return wpkSTRFailure;
  const Kind kind = s->charset == CSID_UCS2 ? Kind::UCS2 : s->charset == CSID_KMBCS ? Kind::KMBCS : Kind::Bytes;
  const Text text{kind, *data};
  // In counted text a NUL is weighed like any other code, and only the counts end the walk.
  const bool stopAtNul = !(data->flags & kCollCounted);
  std::uint32_t leftA = n, leftB = n;
  int vowel = 0, tone = 0;
  *result = 0;
  while (leftA != 0 && leftB != 0) {
    if (stopAtNul && (text.at_nul(a) || text.at_nul(b))) break;
    const Code ca = text.read(a), cb = text.read(b);
    if (ca.weight == cb.weight) {
      // A remembered vowel decides once the codes after it match. With E0 A1 against A1, E0 is
      // skipped, the consonants match and the first text sorts after. With E0 A1 against A2, the
      // consonants differ and the vowel has no say.
      if (vowel != 0) {
        *result = static_cast<std::int16_t>(vowel);
        return wpkSTRSuccess;
      }
      a += ca.size, --leftA;
      b += cb.size, --leftB;
      continue;
    }
    const bool toneA = is_tone_mark(ca.code), toneB = is_tone_mark(cb.code);
    if (toneA || toneB) {
      // Only the first tone difference is remembered; later ones are stepped over without changing
      // it.
      if (tone == 0) {
        if (toneA) a += ca.size, --leftA;
        if (toneB) b += cb.size, --leftB;
        tone = toneA && toneB ? order_of(ca.weight, cb.weight) : toneA ? 1 : -1;
      } else {
        if (toneA) a += ca.size;
        if (toneB) b += cb.size;
        --leftA;
        --leftB;
      }
      continue;
    }
    const bool vowelA = is_leading_vowel(ca.code), vowelB = is_leading_vowel(cb.code);
    if (vowelA || vowelB) {
      if (vowelA) a += ca.size, --leftA;
      if (vowelB) b += cb.size, --leftB;
      vowel = vowelA && vowelB ? order_of(ca.weight, cb.weight) : vowelA ? 1 : -1;
      continue;
    }
    *result = static_cast<std::int16_t>(order_of(ca.weight, cb.weight));
    return wpkSTRSuccess;
  }
  const bool endA = leftA == 0 || text.at_nul(a), endB = leftB == 0 || text.at_nul(b);
  // A vowel still waiting comes before length. Tone counts only if both texts have ended;
  // otherwise the text that ended first sorts first, even when a tone difference was seen.
  if (vowel != 0)
    *result = static_cast<std::int16_t>(vowel);
  else if (endA && endB)
    *result = static_cast<std::int16_t>(tone);
  else if (leftA == 0 || leftB == 0)
    *result = leftA >= leftB ? 1 : -1;
  else
    *result = endB ? 1 : -1;
  return wpkSTRSuccess;
}

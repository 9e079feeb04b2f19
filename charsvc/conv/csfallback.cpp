// The fallbacks of the translation tables: one source character the table
// cannot map, handled by T.61 accent pairs, by the national CJK tables
// between KMBCS and UCS-2, by the Big5 user-defined ranges or by the
// extended GB charset.
#include <cstdint>
#include <cstring>

#include "big5udc.h"
#include "csxlate.h"
#include "csxlatecopy.h"
#include "csxlatefn.h"
#include "cssubsession.h"
#include "t61accents.h"

namespace {

// Translates one character per call where the table lookup has failed, adding to the caller's
// detail counts and returning kFallbackNotHandled when the character is not its business. The
// KMBCS and GB fallbacks run an inner translation of one character between two sub-sessions found
// in the destination session by key. Their init functions open these sub-sessions and must have
// run first; the cleanup functions close the same keys. The T.61 and Big5 fallbacks need only
// lookup tables and keep no state.
constexpr std::uint8_t kGroupUnicode = KMBCS_GROUP_UNICODE;
constexpr std::uint8_t kUnicodeLowZero = 0xF6;  // 0x14 0xF6 h stands for U+hh00
constexpr std::uint8_t kFirstCjkGroup = KMBCS_GROUP_JAPANESE;
constexpr std::uint8_t kLastCjkGroup = KMBCS_GROUP_SIMP_CHINESE;
constexpr std::uint32_t kPreferredGroupKey = 773;
constexpr std::uint32_t kNationalBuffer = 16;
constexpr std::uint32_t kMaxNationalChar = 4;  // bytes of the longest national character (EUC-TW)

// Adds to the counts instead of setting them, so the caller's totals run on over many characters.
// One source character is taken to give one translated character.
void CountOne(wptSTRDetailStructTag* d, std::uint32_t sourceBytes, std::uint32_t outputBytes) {
  d->sourceBytes += sourceBytes;
  d->outputBytes += outputBytes;
  d->sourceChars += 1;
  d->translatedChars += 1;
}

// Copied with memcpy because the source may lie at an odd address; the unit is in the machine's
// byte order.
std::uint16_t ReadUnit(const std::uint8_t* p) {
  std::uint16_t u;
  std::memcpy(&u, p, 2);
  return u;
}
void WriteUnit(std::uint8_t* p, std::uint16_t u) { std::memcpy(p, &u, 2); }

// ---- T.61 accents -------------------------------------------------------

// The accent pair at the source, or null when this fallback does not apply.
const T61Accent* AccentPair(const QNO_INFO* src, const std::uint8_t* p, std::uint32_t left) {
  if (src->charset != CSID_T61 && src->charset != CSID_ISO2022_96) return nullptr;
  // The length test comes first, so that p[1] is read only when two bytes are there. A zero second
  // byte is no part of a pair.
  if (left < 2 || p[0] < kT61FirstAccent || p[0] > kT61LastAccent || p[1] == 0) return nullptr;
  return T61FindAccented(p[0], p[1]);
}

// ---- KMBCS and Unicode across the CJK groups ----------------------------

struct CjkSubSessions {
  // Keys of the two sub-sessions of a row: one in the row's charset, the other in UCS-2. The
  // direction of a translation decides which of them is the source.
  std::uint32_t national, unicode;
  CSID charset;
};
// Indexed by group - 0x10; the last row is the KMBCS variant.
constexpr CjkSubSessions kCjk[5] = {
    {SUBKEY_FALLBACK_SJIS, SUBKEY_FALLBACK_UCS2_SJIS, CSID_SJIS},
    {SUBKEY_FALLBACK_KSC5601, SUBKEY_FALLBACK_UCS2_KSC5601, CSID_KSC5601},
    {SUBKEY_FALLBACK_BIG5, SUBKEY_FALLBACK_UCS2_BIG5, CSID_BIG5},
    {SUBKEY_FALLBACK_GB, SUBKEY_FALLBACK_UCS2_GB, CSID_GB},
    {SUBKEY_FALLBACK_KMBCS_VAR, SUBKEY_FALLBACK_UCS2_KMBCS_VAR, CSID_KMBCS_VAR}};
// This row belongs to no group byte, so the group loops do not reach it; UnicodeToKmbcs names it
// directly.
constexpr int kVariantRow = 4;

// Picks the CJK group tried first from the session's language. Chinese needs the country too: zh
// with TW is traditional, zh with another country simplified. Other languages give 0, no
// preference.
std::uint8_t PreferredGroup(const QNO_INFO* s) {
  const char c[2] = {s->country[0], s->country[1]};
  const char l[2] = {s->language[0], s->language[1]};
  if (l[0] == 'j' && l[1] == 'a') return KMBCS_GROUP_JAPANESE;
  if (l[0] == 'k' && l[1] == 'o') return KMBCS_GROUP_KOREAN;
  if (c[0] == 'T' && c[1] == 'W' && l[0] == 'z' && l[1] == 'h') return KMBCS_GROUP_TRAD_CHINESE;
  if (l[0] == 'z' && l[1] == 'h') return KMBCS_GROUP_SIMP_CHINESE;
  return 0;
}

// The Unicode-group form of a unit: 0x14 h l, or 0x14 0xF6 h when l is 0.
void UnicodeGroupForm(std::uint16_t unit, std::uint8_t form[3]) {
  form[0] = kGroupUnicode;
  // A zero low byte would look like the end of the text, so it is replaced by a marker and the
  // high byte moves last: U+4E00 becomes 0x14 0xF6 0x4E.
  if ((unit & 0xFF) == 0) {
    form[1] = kUnicodeLowZero;
    form[2] = static_cast<std::uint8_t>(unit >> 8);
  } else {
    form[1] = static_cast<std::uint8_t>(unit >> 8);
    form[2] = static_cast<std::uint8_t>(unit & 0xFF);
  }
}

// KMBCS to UCS-2 for the Unicode group and the CJK groups.
wpkSTRStatus KmbcsToUnicode(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,
                            const std::uint8_t* p, std::uint32_t flags, wptSTRDetailStructTag* d) {
  if (p[0] == kGroupUnicode) {
    // The test of p[1] comes first, so a text that ends after the group byte is not read past its
    // terminator.
    if (p[1] == 0 || p[2] == 0) return kFallbackNotHandled;
    const std::uint16_t unit = p[1] == kUnicodeLowZero ? static_cast<std::uint16_t>(p[2] << 8)
                                                       : static_cast<std::uint16_t>(p[1] << 8 | p[2]);
    // Counted before the room is checked, so that the caller learns the two bytes needed even when
    // the status is wpkSTROutputTooSmall.
    CountOne(d, 3, 2);
    if (room < 2 || out == nullptr) return wpkSTROutputTooSmall;
    WriteUnit(out, unit);
    return wpkSTRSuccess;
  }
  // The group comes from an explicit group byte, or for a bare byte from 0x80 up from the source
  // session's own group. In the second case nothing is skipped. A group left at 0 means that
  // neither applies.
  std::uint8_t group = 0;
  std::uint32_t skipped = 0;
  const std::uint8_t* national = p;
  if (p[0] >= kFirstCjkGroup && p[0] <= kLastCjkGroup) {
    group = p[0];
    skipped = 1;
    if (p[1] == group) skipped = 2;  // group, group, byte: a one-byte national character
    national = p + skipped;
  } else if (p[0] >= 0x80 && src->optGroup >= kFirstCjkGroup && src->optGroup <= kLastCjkGroup) {
    group = src->optGroup;
  }
  if (group == 0 || national[0] == 0) return kFallbackNotHandled;
  const CjkSubSessions& subs = kCjk[group - kFirstCjkGroup];
  QNO_INFO* from = KNLINT_sub_session(dst, subs.national);
  QNO_INFO* to = KNLINT_sub_session(dst, subs.unicode);
  if (from == nullptr || to == nullptr) return wpkSTRNoTable;
  // Set again on each call, so that the inner translation follows the present settings of the
  // destination session.
  to->unkChar = dst->unkChar;
  to->optGroup = dst->optGroup;
  // The national character is translated from a terminated copy: the
  // caller vouches for the bytes of one character only, and on bad input
  // the national charset's reader may look beyond them.
  std::uint8_t one[kMaxNationalChar + 1] = {};
  // Stops at the terminator or after four bytes. The array has one byte more and starts zeroed, so
  // the copy ends in a zero either way.
  for (std::uint32_t i = 0; i < kMaxNationalChar && national[i] != 0; ++i) one[i] = national[i];
  // Starts from zero because its counts are added to the caller's below.
  wptSTRDetailStructTag inner{};
  const wpkSTRStatus st = KNL_nCpyXlateDefault(to, from, out, room, one, 1, 0,
                                               static_cast<std::uint16_t>(flags & ~kXlateTerminate), &inner);
  // The group bytes were not shown to the inner translation and are added here: a group byte
  // before a two-byte character makes three source bytes.
  d->sourceBytes += skipped + inner.sourceBytes;
  d->outputBytes += inner.outputBytes;
  d->translatedChars += inner.translatedChars;
  d->sourceChars += 1;
  d->resultFlags |= inner.resultFlags;
  return st;
}

// The unit in the national charset of a group, into a local buffer.
bool UnitInGroup(QNO_INFO* dst, std::uint8_t group, std::uint8_t unit[2], std::uint8_t* bytes,
                 std::uint32_t* size) {
  // The reverse of KmbcsToUnicode: the UCS-2 sub-session is now the source and the national one
  // the destination.
  const CjkSubSessions& subs = kCjk[group - kFirstCjkGroup];
  QNO_INFO* from = KNLINT_sub_session(dst, subs.unicode);
  QNO_INFO* to = KNLINT_sub_session(dst, subs.national);
  if (from == nullptr || to == nullptr) return false;
  wptSTRDetailStructTag inner{};
  std::uint8_t local[kNationalBuffer] = {};
  // Substitution is switched off, so that a character the group lacks is not taken for a hit and
  // the caller can try the next group.
  const wpkSTRStatus st =
      KNL_nCpyXlateDefault(to, from, local, sizeof local, unit, 1, 0, kXlateNoSubst, &inner);
  // The caller's buffer holds two bytes, so a longer result counts as no mapping. A dropped
  // character is refused even when the status is success.
  if (st != wpkSTRSuccess || inner.outputBytes == 0 || inner.outputBytes > 2 || (inner.resultFlags & kXlateDropped) != 0)
    return false;
  std::memcpy(bytes, local, inner.outputBytes);
  *size = inner.outputBytes;
  return true;
}

// UCS-2 to KMBCS through the national charsets, the KMBCS variant, and at
// last the Unicode group.
wpkSTRStatus UnicodeToKmbcs(QNO_INFO* dst, std::uint8_t* out, std::uint32_t room, std::uint8_t* p,
                            wptSTRDetailStructTag* d) {
  const std::uint16_t unit = ReadUnit(p);
  // Null reads as group 0, no preference. The value is the group number itself held in a pointer,
  // as wpSTRIKMBUnInitFN stored it.
  void* preferred = nullptr;
  KNL_get_extra_data(dst, kPreferredGroupKey, &preferred);
  // The destination's own CJK group goes before the stored preference, since its characters can be
  // written without a group byte.
  std::uint8_t first = dst->optGroup >= kFirstCjkGroup && dst->optGroup <= kLastCjkGroup
                           ? dst->optGroup
                           : static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(preferred));
  // With a preference, the first pass tries that group, then the others, then the variant. Without
  // one it skips the groups and asks the variant alone; the second pass then tries the groups from
  // the Japanese one on.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) first = kFirstCjkGroup;
    if (first != 0) {
      // The first group, then the other three in ascending order: traditional Chinese is followed
      // by Japanese, Korean and simplified Chinese. The first entry must be a group of the CJK
      // range, or the loop would add four entries where three fit.
      std::uint8_t order[4] = {first, 0, 0, 0};
      int n = 1;
      for (std::uint8_t g = kFirstCjkGroup; g <= kLastCjkGroup; ++g)
        if (g != first) order[n++] = g;
      for (std::uint8_t g : order) {
        std::uint8_t bytes[2];
        std::uint32_t size = 0;
        if (!UnitInGroup(dst, g, p, bytes, &size)) continue;
        std::uint8_t form[3];
        std::uint32_t len = 0;
        // The destination's own group needs no group byte. For another group a one-byte character
        // gets the byte twice, the form KmbcsToUnicode recognises by p[1] == group. The longest
        // form is thus three bytes: one group byte and two, or two and one.
        if (g != dst->optGroup) form[len++] = g;
        if (g != dst->optGroup && size == 1) form[len++] = g;
        for (std::uint32_t i = 0; i < size; ++i) form[len++] = bytes[i];
        CountOne(d, 2, len);
        if (room >= 3 && out != nullptr) std::memcpy(out, form, len);
        return wpkSTRSuccess;
      }
    }
    QNO_INFO* variant = KNLINT_sub_session(dst, kCjk[kVariantRow].national);
    QNO_INFO* unicode = KNLINT_sub_session(dst, kCjk[kVariantRow].unicode);
    if (variant != nullptr && unicode != nullptr) {
      // The variant writes straight to the output, so its own byte count is taken over and no
      // group byte is added here.
      wptSTRDetailStructTag inner{};
      const wpkSTRStatus st = KNL_nCpyXlateDefault(variant, unicode, out, room, p, 1, 0, kXlateNoSubst, &inner);
      if ((st == wpkSTRSuccess || st == wpkSTROutputTooSmall) && inner.outputBytes > 0) {
        d->sourceBytes += inner.sourceBytes;
        d->outputBytes += inner.outputBytes;
        d->sourceChars += 1;
        d->translatedChars += 1;
        return wpkSTRSuccess;
      }
    }
  }
  // The last resort can carry any unit, so a UCS-2 source character does not leave this function
  // unhandled.
  std::uint8_t form[3];
  UnicodeGroupForm(unit, form);
  CountOne(d, 2, 3);
  if (room >= 3 && out != nullptr) std::memcpy(out, form, 3);
  return wpkSTRSuccess;
}

}  // namespace

// Turns an accent and its base letter into one KMBCS character. The pair counts as two source
// characters but one translated character, so the two totals differ after it.
WPSTR_XLATE_FN(wpSTRIT61FallbackFN) {
  (void)binaryForm;
  (void)flags;
  (void)param;
  const T61Accent* entry = AccentPair(src, *source, length);
  if (entry == nullptr || detail == nullptr) return kFallbackNotHandled;
  std::uint8_t bytes[3];
  // The destination's group is passed on because the KMBCS form depends on it; n is the number of
  // bytes produced.
  const std::size_t n = T61AccentKmbcs(*entry, dst->optGroup, bytes);
  detail->sourceBytes += 2;
  detail->sourceChars += 2;
  detail->outputBytes += static_cast<std::uint32_t>(n);
  detail->translatedChars += 1;
  if (room < n || out == nullptr) return wpkSTROutputTooSmall;
  std::memcpy(out, bytes, n);
  return wpkSTRSuccess;
}

// The same pairing and counting as in wpSTRIT61FallbackFN, but the result is the entry's UCS-2
// unit, two bytes for every pair.
WPSTR_XLATE_FN(wpSTRIT61UFallbackFN) {
  (void)dst;
  (void)binaryForm;
  (void)flags;
  (void)param;
  const T61Accent* entry = AccentPair(src, *source, length);
  if (entry == nullptr || detail == nullptr) return kFallbackNotHandled;
  detail->sourceBytes += 2;
  detail->sourceChars += 2;
  detail->outputBytes += 2;
  detail->translatedChars += 1;
  if (room < 2 || out == nullptr) return wpkSTROutputTooSmall;
  WriteUnit(out, entry->unit);
  return wpkSTRSuccess;
}

// Chooses the direction by the source charset; a source that is neither KMBCS nor UCS-2 is left to
// the caller.
WPSTR_XLATE_FN(wpSTRIKMBUnFallbackFN) {
  (void)binaryForm;
  (void)param;
  if (detail == nullptr || length == 0) return kFallbackNotHandled;
  if (src->charset == CSID_KMBCS || src->charset == CSID_KMBCS_VAR)
    return KmbcsToUnicode(dst, src, out, room, *source, flags, detail);
  if (src->charset == CSID_UCS2) return UnicodeToKmbcs(dst, out, room, *source, detail);
  return kFallbackNotHandled;
}

// Works in both directions: a source that is not one of the two Big5 charsets is read as UCS-2.
// Both lookups return 0 for an unmapped code, which becomes kFallbackNotHandled.
WPSTR_XLATE_FN(wpSTRIBIG5FbFN) {
  (void)dst;
  (void)binaryForm;
  (void)flags;
  (void)param;
  if (detail == nullptr || length == 0) return kFallbackNotHandled;
  const std::uint8_t* p = *source;
  std::uint8_t bytes[2];
  if (src->charset == CSID_BIG5 || src->charset == CSID_DBCS_VAR1) {
    if (p[0] == 0 || p[1] == 0) return kFallbackNotHandled;
    // The lead byte is the high half: bytes 0xC6 0xA1 form 0xC6A1, which maps to 0xF6B1.
    const std::uint16_t unit = Big5UdcToUnicode(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
    if (unit == 0) return kFallbackNotHandled;
    std::memcpy(bytes, &unit, 2);
  } else {
    const std::uint16_t code = UnicodeToBig5Udc(ReadUnit(p));
    if (code == 0) return kFallbackNotHandled;
    // Big5 is written lead byte first whatever the machine's byte order, unlike the UCS-2 unit
    // above, which is copied as it lies in memory.
    bytes[0] = static_cast<std::uint8_t>(code >> 8);
    bytes[1] = static_cast<std::uint8_t>(code & 0xFF);
  }
  CountOne(detail, 2, 2);
  if (room >= 2 && out != nullptr) std::memcpy(out, bytes, 2);
  return wpkSTRSuccess;
}

WPSTR_XLATE_FN(wpSTRIGBFbFN) {
  (void)binaryForm;
  (void)flags;
  (void)param;
  if (detail == nullptr || length == 0) return kFallbackNotHandled;
  // Both sub-sessions are needed whichever way the translation goes, so they are checked before
  // the direction is known.
  QNO_INFO* extended = KNLINT_sub_session(dst, SUBKEY_GB_EXTENDED);
  QNO_INFO* unicode = KNLINT_sub_session(dst, SUBKEY_GB_UCS2);
  if (extended == nullptr || unicode == nullptr) return wpkSTRNoTable;
  std::uint8_t* p = *source;
  const bool fromGb = src->charset == CSID_GB || src->charset == CSID_DBCS_VAR6;
  if (fromGb && (p[0] == 0 || p[1] == 0)) return kFallbackNotHandled;
  // The result goes to a local buffer first, so the output receives either the whole character or
  // nothing.
  std::uint8_t local[kNationalBuffer] = {};
  wptSTRDetailStructTag inner{};
  const wpkSTRStatus st = fromGb ? KNL_nCpyXlateDefault(unicode, extended, local, sizeof local, p, 1, 0, kXlateNoSubst, &inner)
                                 : KNL_nCpyXlateDefault(extended, unicode, local, sizeof local, p, 1, 0, kXlateNoSubst, &inner);
  // An empty result means that the extended charset lacks the character too, unless the status
  // says the buffer was too small.
  if (inner.outputBytes == 0 && st != wpkSTROutputTooSmall) return kFallbackNotHandled;
  if (inner.outputBytes > sizeof local) return kFallbackNotHandled;
  CountOne(detail, 2, inner.outputBytes);
  if (st == wpkSTRSuccess && room >= 2 && room >= inner.outputBytes && out != nullptr)
    std::memcpy(out, local, inner.outputBytes);
  return wpkSTRSuccess;
}

// Prepares the session for wpSTRIKMBUnFallbackFN. In both arrays entries 0-4 are the charset side
// of a pair and 5-9 its UCS-2 side, so i and i + 5 belong together.
wpkSTRStatus wpSTRIKMBUnInitFN(QNO_INFO* s) {
  std::uint32_t keys[10];
  CSID charsets[10];
  for (int i = 0; i < 5; ++i) {
    keys[i] = kCjk[i].national;
    charsets[i] = kCjk[i].charset;
    keys[5 + i] = kCjk[i].unicode;
    charsets[5 + i] = CSID_UCS2;
  }
  // A charset the table library lacks leaves its pair out; the fallback
  // then goes on with the other groups.
  for (int i = 0; i < 10; ++i) KNLINT_open_sub_session(s, keys[i], charsets[i]);
  // The group number is stored as the pointer value, so there is no memory behind it to free.
  void* group = reinterpret_cast<void*>(static_cast<std::uintptr_t>(PreferredGroup(s)));
  return KNL_set_extra_data(s, kPreferredGroupKey, 0, &group);
}

// The keys must be the ten that wpSTRIKMBUnInitFN opens; a row added to kCjk needs the bounds
// raised in both functions.
wpkSTRStatus wpSTRIKMBUnCleanupFN(QNO_INFO* s) {
  std::uint32_t keys[10];
  for (int i = 0; i < 5; ++i) {
    keys[i] = kCjk[i].national;
    keys[5 + i] = kCjk[i].unicode;
  }
  KNLINT_close_sub_sessions(s, keys, 10);
  // Repeated until the call fails, so that several entries under the key are all removed.
  while (KNL_free_extra_data(s, kPreferredGroupKey) == wpkSTRSuccess) {
  }
  return wpkSTRSuccess;
}

// Unlike the KMBCS init, this one passes on the status of the opening, since the GB fallback can
// do nothing without both sub-sessions.
wpkSTRStatus wpSTRIGBInitFN(QNO_INFO* s) {
  const std::uint32_t keys[2] = {SUBKEY_GB_EXTENDED, SUBKEY_GB_UCS2};
  const CSID charsets[2] = {CSID_DBCS_VAR4, CSID_UCS2};
  return KNLINT_open_sub_sessions(s, keys, charsets, 2);
}

wpkSTRStatus wpSTRIGBCleanupFN(QNO_INFO* s) {
  const std::uint32_t keys[2] = {SUBKEY_GB_EXTENDED, SUBKEY_GB_UCS2};
  return KNLINT_close_sub_sessions(s, keys, 2);
}

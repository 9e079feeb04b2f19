// EUC-JP and ISO-2022-JP straight into UTF-8 (see jisdirect.h).
//
// The Japanese converter decodes a text into Shift-JIS and translates that
// through its two sub-sessions (Shift-JIS and UCS-2) with the engine; then
// the caller writes the UCS-2 as UTF-8.  Here each JIS X 0208 pair and
// half-width katakana is looked up once, by its Shift-JIS code in the same
// table, and its value kept in a table indexed by the JIS code in the UCS-2
// sub-session (dropped when that session's table changes), so that the
// common text takes one pass.  Everything that is not plainly a character
// the table maps to one unit is left to the converter, which then decodes
// the rest as before.
#include "jisdirect.h"

#include <cstring>

#include "asciirun.h"
#include "csdetect.h"
#include "cslookup.h"
#include "cssubsession.h"
#include "cstlb.h"
#include "csxlate.h"
#include "csxlatefn.h"
#include "iso2022.h"
#include "tlb_format.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSS2 = 0x8E;
// JIS X 0208 rows and cells: 0x21-0x7E each.
constexpr std::uint32_t kJisFirst = 0x21, kJisLast = 0x7E;
constexpr std::uint32_t kJisSide = kJisLast - kJisFirst + 1;
// Rows 0x75-0x7E: the user-defined area, left to the converter.
constexpr std::uint32_t kJisFirstUserRow = 0x75;
// Half-width katakana: Shift-JIS bytes 0xA1-0xDF.
constexpr std::uint32_t kKanaFirst = 0xA1, kKanaLast = 0xDF;
constexpr std::uint32_t kKanaCount = kKanaLast - kKanaFirst + 1;
// Extra-data key of the values kept in the converter's UCS-2 sub-session
// (below the flags of cssession.h: an owned buffer, freed with it).
constexpr std::uint32_t kKeyJisValues = 0x0340;
static_assert((kKeyJisValues & (kExtraOwnsBuffer | kExtraOwnsSession | kExtraConverter | kExtraParked)) == 0);
// Bytes one looked-up value may take (the engine's room for one).
constexpr std::uint32_t kLookupRoom = 26;

// A character's UTF-8 as kept: its bytes and their count, written as four
// bytes where the room has them.  Count 0: not looked up yet; kLeft: left
// to the converter.
struct Utf8Value {
  std::uint8_t bytes[3];
  std::uint8_t length;
};
static_assert(sizeof(Utf8Value) == 4);
constexpr std::uint8_t kNotLookedUp = 0;
constexpr std::uint8_t kLeft = 0xFF;

// The UTF-8 values of the JIS X 0208 pairs and of the half-width katakana
// by the translation table from Shift-JIS to UCS-2, for the table (of one
// mapping of the table library) and lead-byte table they were read from.
struct JisValues {
  std::uint32_t generation;
  const std::uint8_t* table;
  const std::uint8_t* leadTable;
  Utf8Value pair[kJisSide * kJisSide];
  Utf8Value kana[kKanaCount];
};

// One converter: its charset, function and sub-sessions.
struct JapaneseSource {
  CSID charset;
  wpSTRXlateFN converter;
  std::uint32_t nationalKey, otherKey;
};
constexpr JapaneseSource kSources[] = {
    {CSID_EUCJP_JA, &wpSTRIXlateFNEUCJU, SUBKEY_EUCJP_UCS2_NATIONAL, SUBKEY_EUCJP_UCS2_OTHER},
    {CSID_ISO2022JP, &wpSTRIXlateFNJISU, SUBKEY_JIS_UCS2_NATIONAL, SUBKEY_JIS_UCS2_OTHER},
};

// Values the caller checks in its two passes (surrogates, U+FFFD, the
// byte-order marks, U+FFFF) and U+0000, which ends a converter's text.
bool LeftToTwoPasses(std::uint32_t u) {
  return u == 0 || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF || u >= 0xFFFD;
}

// The value of the Shift-JIS character key (keyBytes bytes) as the engine
// translating the Shift-JIS text looks it up, in UTF-8: the one unit of a
// mapped character read whole, else kLeft (unmapped, a fallback's, a single
// byte that would take the byte after it as its trail).
Utf8Value LookUp(const QNO_INFO* national, const JisValues& v, const std::uint8_t* key, std::uint32_t keyBytes) {
  Utf8Value kept{{0, 0, 0}, kLeft};
  if (keyBytes == 1 && KNLINT_is_leadbyte(key, v.leadTable, KNLINT_CSTOGRPMAP(national->charset))) return kept;
  const std::uint8_t text[3] = {key[0], keyBytes == 2 ? key[1] : std::uint8_t{0}, 0};
  const std::uint8_t* q = text;
  std::uint8_t value[kLookupRoom];
  std::uint32_t size = kLookupRoom, status = kLkUnmapped;
  const std::uint32_t read = KNLINT_lookup(&q, 0, v.table, value, &size, &status, national, kLkXlateMode);
  if (status > kLkCombined || read != keyBytes || size != 2) return kept;
  const std::uint32_t u = tlb::tlb_get_u16(value);
  if (LeftToTwoPasses(u)) return kept;
  if (u < 0x80) {
    kept = {{static_cast<std::uint8_t>(u), 0, 0}, 1};
  } else if (u < 0x800) {
    kept = {{static_cast<std::uint8_t>(0xC0 | (u >> 6)), static_cast<std::uint8_t>(0x80 | (u & 0x3F)), 0}, 2};
  } else {
    kept = {{static_cast<std::uint8_t>(0xE0 | (u >> 12)), static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)),
             static_cast<std::uint8_t>(0x80 | (u & 0x3F))},
            3};
  }
  return kept;
}

// The decoder of one call: the kept values and the output, whose count is
// kept in the loops (a write through the output may alias anything).
class Decoder {
 public:
  Decoder(const QNO_INFO* national, JisValues* values, std::uint8_t* out, std::uint32_t room)
      : national_(national), values_(values), out_(out), room_(room) {}

  // The value of the JIS X 0208 pair (j1, j2), both kJisFirst-kJisLast.
  Utf8Value Pair(std::uint32_t j1, std::uint32_t j2) {
    if (j1 >= kJisFirstUserRow) return Utf8Value{{0, 0, 0}, kLeft};
    Utf8Value& kept = values_->pair[(j1 - kJisFirst) * kJisSide + (j2 - kJisFirst)];
    if (kept.length == kNotLookedUp) {
      std::uint8_t sjis[2];
      JisToSjis(static_cast<std::uint8_t>(j1), static_cast<std::uint8_t>(j2), sjis);
      kept = LookUp(national_, *values_, sjis, 2);
    }
    return kept;
  }
  // The value of the half-width katakana b (kKanaFirst-kKanaLast).
  Utf8Value Kana(std::uint32_t b) {
    Utf8Value& kept = values_->kana[b - kKanaFirst];
    if (kept.length == kNotLookedUp) {
      const std::uint8_t sjis = static_cast<std::uint8_t>(b);
      kept = LookUp(national_, *values_, &sjis, 1);
    }
    return kept;
  }
  // Writes v at *written when it is a value and fits whole; false when not.
  bool Put(const Utf8Value& v, std::uint32_t* written) const {
    const std::uint32_t left = room_ - *written;
    if (v.length == kLeft) return false;
    if (left >= sizeof v) std::memcpy(out_ + *written, &v, sizeof v);  // the bytes after it are written again
    else if (left >= v.length) std::memcpy(out_ + *written, v.bytes, v.length);
    else return false;
    *written += v.length;
    return true;
  }
  // Copies the plain ASCII at s[*i] (n bytes in all) to *written as far as
  // it fits: eight bytes at a time where the source and the room have them.
  void PutAscii(const std::uint8_t* s, std::uint32_t n, std::uint32_t* i, std::uint32_t* written) const {
    std::uint32_t at = *i, w = *written;
    for (;;) {
      if (n - at >= 8 && room_ - w >= 8) {
        const std::uint64_t word = asciirun::Load(s + at);
        if (asciirun::AllAscii(word) && !asciirun::AnyByteBelow(word, 0x20)) {
          std::memcpy(out_ + w, s + at, 8);
          at += 8;
          w += 8;
          continue;
        }
      }
      if (at < n && w < room_ && asciirun::IsPlain(s[at])) {
        out_[w++] = s[at++];
        continue;
      }
      break;
    }
    *i = at;
    *written = w;
  }

 private:
  const QNO_INFO* national_;
  JisValues* values_;
  std::uint8_t* out_;
  std::uint32_t room_;
};

bool IsPairByte(std::uint32_t b) { return b >= kJisFirst && b <= kJisLast; }
bool IsEucByte(std::uint32_t b) { return b >= (kJisFirst | 0x80) && b <= (kJisLast | 0x80); }

// EUC-JP: ASCII, pairs of 0xA1-0xFE and SS2 with a katakana byte; the
// converter's state is back where it started after each.
std::uint32_t DecodeEuc(Decoder* d, const std::uint8_t* s, std::uint32_t n, bool asciiThrough,
                        std::uint32_t* written) {
  std::uint32_t i = 0, w = 0;
  while (i < n) {
    const std::uint32_t b = s[i];
    if (b < 0x80) {
      const std::uint32_t before = i;
      if (asciiThrough) d->PutAscii(s, n, &i, &w);
      if (i == before) break;
      continue;
    }
    if (i + 2 > n) break;
    const std::uint32_t b2 = s[i + 1];
    Utf8Value v;
    if (IsEucByte(b) && IsEucByte(b2)) v = d->Pair(b & 0x7F, b2 & 0x7F);
    else if (b == kSS2 && b2 >= kKanaFirst && b2 <= kKanaLast) v = d->Kana(b2);
    else break;
    if (!d->Put(v, &w)) break;
    i += 2;
  }
  *written = w;
  return i;
}

// ISO-2022-JP: ASCII and JIS-Roman, JIS X 0208 (ESC $ @, ESC $ B) and
// half-width katakana (ESC ( I), as far as the last point where the
// decoder is in ASCII: the text after it reads as a text of its own.
std::uint32_t DecodeIso2022jp(Decoder* d, const std::uint8_t* s, std::uint32_t n, bool asciiThrough,
                              std::uint32_t* written) {
  enum class Set { kAscii, kPairs, kKana } set = Set::kAscii;
  std::uint32_t i = 0, w = 0;
  std::uint32_t inAscii = 0, writtenInAscii = 0;  // the last point in ASCII
  while (i < n) {
    const std::uint32_t b = s[i];
    if (b == kEsc) {
      if (i + 3 > n) break;
      const std::uint8_t i1 = s[i + 1], f = s[i + 2];
      if (i1 == '(' && (f == 'B' || f == 'J')) set = Set::kAscii;
      else if (i1 == '$' && (f == '@' || f == 'B')) set = Set::kPairs;
      else if (i1 == '(' && f == 'I') set = Set::kKana;
      else break;
      i += 3;
    } else if (set == Set::kAscii) {
      const std::uint32_t before = i;
      if (asciiThrough) d->PutAscii(s, n, &i, &w);
      if (i == before) break;
    } else if (set == Set::kPairs) {
      if (i + 2 > n || !IsPairByte(b) || !IsPairByte(s[i + 1]) || !d->Put(d->Pair(b, s[i + 1]), &w)) break;
      i += 2;
      continue;
    } else {
      // Katakana: bytes 0x21-0x5F with bit 7 set.
      if (b < kJisFirst || b > (kKanaLast & 0x7F) || !d->Put(d->Kana(b | 0x80), &w)) break;
      ++i;
      continue;
    }
    if (set == Set::kAscii) {
      inAscii = i;
      writtenInAscii = w;
    }
  }
  if (set == Set::kAscii) {
    inAscii = i;
    writtenInAscii = w;
  }
  *written = writtenInAscii;
  return inAscii;
}

// The kept values of the UCS-2 sub-session other for its table; null when
// no memory is left for them.
JisValues* ValuesOf(QNO_INFO* other, const std::uint8_t* table, const std::uint8_t* leadTable) {
  void* data = nullptr;
  if (KNL_get_extra_data(other, kKeyJisValues, &data) != wpkSTRSuccess &&
      KNL_set_extra_data(other, kKeyJisValues, sizeof(JisValues), &data) != wpkSTRSuccess)
    return nullptr;
  auto* v = static_cast<JisValues*>(data);
  const std::uint32_t generation = wpSTRITableLibraryGeneration();
  if (v->generation != generation || v->table != table || v->leadTable != leadTable) {
    std::memset(v, 0, sizeof *v);
    v->generation = generation;
    v->table = table;
    v->leadTable = leadTable;
  }
  return v;
}

// Whether the Shift-JIS sub-session reads its text as plain Shift-JIS: an
// escape sequence that reached its translation earlier may have designated
// sets (kept in its extra data) that read some bytes otherwise.
bool ReadsPlainShiftJis(QNO_INFO* national) {
  if (national->charset != CSID_SJIS) return false;
  for (std::uint16_t word : national->iso2022)
    if (word != 0) return false;
  for (std::uint32_t key : {kKeyG0, kKeyG1, kKeyG2, kKeyG3, kKeyC1}) {
    void* data = nullptr;
    if (KNL_get_extra_data(national, key, &data) == wpkSTRSuccess) return false;
  }
  return true;
}

}  // namespace

wpkSTRStatus KNLINT_jis_utf8_prefix(QNO_INFO* dst, QNO_INFO* src, const std::uint8_t* source, std::uint32_t length,
                                    std::uint8_t* out, std::uint32_t outSize, std::uint32_t* consumed,
                                    std::uint32_t* written) {
  if (consumed == nullptr || written == nullptr) return wpkSTRFailure;
  *consumed = 0;
  *written = 0;
  if (dst == nullptr || src == nullptr || source == nullptr || out == nullptr) return wpkSTRFailure;
  const wptSTRCallbackBlockTag* cb = dst->callbacks;
  if (dst->charset != CSID_UCS2 || cb == nullptr) return wpkSTRSuccess;
  const JapaneseSource* from = nullptr;
  for (const JapaneseSource& j : kSources)
    if (j.charset == src->charset && j.converter == cb->xlate) from = &j;
  if (from == nullptr) return wpkSTRSuccess;
  QNO_INFO* national = KNLINT_sub_session(dst, from->nationalKey);
  QNO_INFO* other = KNLINT_sub_session(dst, from->otherKey);
  if (national == nullptr || other == nullptr || other->charset != CSID_UCS2 || !ReadsPlainShiftJis(national))
    return wpkSTRSuccess;
  // The converter's translation of its Shift-JIS text: through the engine.
  if (wpSTRISetupXlateTables(national, other, 1) != wpkSTRSuccess) return wpkSTRSuccess;
  if (other->callbacks != nullptr && other->callbacks->xlate != nullptr) return wpkSTRSuccess;
  const std::uint8_t* table = KNL_table(other, tlb::kClassXlate);
  if (table == nullptr) return wpkSTRSuccess;
  const bool asciiThrough = table[tlb::kHdrAsciiThrough] == 0;
  JisValues* values = ValuesOf(other, table, KNL_table(national, tlb::kClassLeadByte));
  if (values == nullptr) return wpkSTRSuccess;
  Decoder d(national, values, out, outSize);
  *consumed = from->charset == CSID_EUCJP_JA ? DecodeEuc(&d, source, length, asciiThrough, written)
                                             : DecodeIso2022jp(&d, source, length, asciiThrough, written);
  return wpkSTRSuccess;
}

// How much Japanese KMBCS text fits, once written in its charset, between
// a start and a fold column.  Counts always end between characters: a
// Japanese group is three KMBCS bytes, every other byte one.  What goes
// into an encoded word is also counted as it is written, so that no word
// passes its room: a pair a Japanese character, one byte an ASCII one,
// the shifts of ISO-2022-JP, and the ESC ( B that closes a Japanese run
// still open at the end of the word.
#include "jp_module.h"
#include "lpack_common.h"

namespace {

// Columns of ESC $ B or ESC ( B.
constexpr std::int64_t JIS_ESCAPE_COLUMNS = 3;
// Columns a raw Japanese run must keep free for its closing escape.
constexpr std::int64_t JIS_RUN_RESERVE = 4;
// Columns of ESC $ B or ESC ( B in a Q word: "=1B" and two characters.
constexpr std::int64_t JIS_ESCAPE_Q_COLUMNS = 5;

struct Text {
  const std::uint8_t* bytes;
  std::uint32_t length;
  bool IsJapanese(std::uint32_t at) const { return bytes[at] == KMBCS_GROUP_JAPANESE; }
  // A group cut short by the end is taken whole with what is left.
  std::uint32_t CharSize(std::uint32_t at) const {
    if (!IsJapanese(at)) return 1;
    return length - at < KMBCS_NATIONAL_CHAR_SIZE ? length - at : KMBCS_NATIONAL_CHAR_SIZE;
  }
};

// Shift-JIS and EUC-JP are written raw: two columns per Japanese
// character, one per other byte.
std::uint32_t CountDoubleWidth(const Text& text, std::int64_t room) {
  room &= ~static_cast<std::int64_t>(1);
  std::int64_t used = 0;
  std::uint32_t taken = 0;
  while (taken < text.length) {
    const std::int64_t cost = text.IsJapanese(taken) ? 2 : 1;
    if (used + cost > room) break;
    used += cost;
    taken += text.CharSize(taken);
  }
  return taken;
}

// ISO-2022-JP written raw: escapes around each Japanese run.
std::uint32_t CountJisRaw(const Text& text, std::int64_t room) {
  std::int64_t used = 0;
  std::uint32_t taken = 0;
  bool inJapanese = false;
  while (taken < text.length) {
    const bool japanese = text.IsJapanese(taken);
    std::int64_t cost = japanese ? 2 : 1;
    if (japanese != inJapanese) cost += JIS_ESCAPE_COLUMNS;
    const std::int64_t left = room - used - cost;
    if (left < (japanese ? JIS_RUN_RESERVE : 1)) break;
    used += cost;
    inJapanese = japanese;
    taken += text.CharSize(taken);
  }
  return taken;
}

// ISO-2022-JP in B words: a budget of bytes from whole base64 quartets.
std::uint32_t CountJisBase64(const Text& text, std::int64_t room, std::int64_t overhead) {
  std::int64_t quartets = (room - overhead) / 4;
  if (quartets < 0) quartets = 0;
  quartets &= ~static_cast<std::int64_t>(1);
  std::int64_t budget = 3 * quartets;
  std::uint32_t taken = 0;
  bool inJapanese = false;
  while (taken < text.length && budget > 0) {
    const bool japanese = text.IsJapanese(taken);
    std::int64_t cost = japanese ? 3 : 1;
    if (japanese != inJapanese) cost += JIS_ESCAPE_COLUMNS;
    if (cost > budget) break;
    budget -= cost;
    inJapanese = japanese;
    taken += text.CharSize(taken);
  }
  return taken;
}

// ISO-2022-JP in Q words: whole characters within 3t bytes.
std::uint32_t CountJisQ(const Text& text, std::int64_t room, std::int64_t overhead) {
  const std::int64_t t = (room - overhead) / 3;
  if (t <= 0) return 0;
  const std::int64_t budget = 3 * t;
  std::uint32_t taken = 0;
  while (taken < text.length && taken + text.CharSize(taken) <= budget) taken += text.CharSize(taken);
  return taken;
}

// ISO-2022-JP in an encoded word (B: capacity in bytes; Q: in columns):
// whole characters whose written form fits, with the shifts and room kept
// for the escape that closes a Japanese run.  Half-width katakana go out
// as full-width characters, a pair like the others.
std::uint32_t CountJisWritten(const Text& text, bool base64, std::int64_t capacity) {
  const std::int64_t escape = base64 ? JIS_ESCAPE_COLUMNS : JIS_ESCAPE_Q_COLUMNS;
  std::int64_t used = 0;
  std::uint32_t taken = 0;
  bool inJapanese = false;
  while (taken < text.length) {
    const bool japanese = text.IsJapanese(taken);
    std::int64_t cost = LpackWordCost(text.bytes, taken, base64);
    if (japanese != inJapanese) cost += escape;
    const std::int64_t closing = japanese ? escape : 0;
    if (used + cost + closing > capacity) break;
    used += cost;
    inJapanese = japanese;
    taken += text.CharSize(taken);
  }
  return taken;
}

std::uint32_t Smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

}  // namespace

int JpCountEncodableLen(void*, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const Text t{reinterpret_cast<const std::uint8_t*>(text), LpackTextLength(text)};
  const I18nCharsetInfo& record = fragment->charset;
  const std::int64_t room = LpackRoom(start, fold);
  const std::int64_t overhead = LpackWordOverhead(record.name);
  const bool jis = record.type == JP_ISO2022JP;
  if (!jis && record.type != JP_SJIS && record.type != JP_EUCJP) return MTAi18nE_HeaderEncoding;
  // Shift-JIS and EUC-JP in words are measured as written (a half-width
  // katakana counted as a pair, as EUC-JP writes it); ISO-2022-JP words
  // keep the budget of their own rule and must also fit as written.
  std::uint32_t taken;
  if (record.headerEncoding == MTAi18nENONE) {
    taken = jis ? CountJisRaw(t, room) : CountDoubleWidth(t, room);
  } else if (record.headerEncoding == MTAi18nEBASE64) {
    const std::int64_t capacity = LpackBase64Bytes(room - overhead);
    taken = jis ? Smaller(CountJisBase64(t, room, overhead), CountJisWritten(t, true, capacity))
                : LpackDoubleByteWordBytes(t.bytes, t.length, true, room - overhead);
  } else if (record.headerEncoding == MTAi18nEQP) {
    taken = jis ? Smaller(CountJisQ(t, room, overhead), CountJisWritten(t, false, room - overhead))
                : LpackDoubleByteWordBytes(t.bytes, t.length, false, room - overhead);
  } else {
    return MTAi18nE_Unsupported;
  }
  if (taken == 0 && force && t.length > 0) taken = t.CharSize(0);
  *bytes = taken;
  return MTAi18nE_Success;
}

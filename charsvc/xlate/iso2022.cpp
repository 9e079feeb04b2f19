// ISO-2022 designations, shifts and switching (see iso2022.h).
#include "iso2022.h"

#include <cstdint>
#include <cstdlib>

#include "cslookup.h"
#include "csselect.h"
#include "cstlb.h"
#include "tlb_format.h"

namespace {

// Carries out the ISO-2022 shifts and escape sequences met in a source, and writes the sequences
// that change the output's set when KMBCS goes into an ISO-2022 charset. A designation records a
// charset in the session's iso2022 words and keeps the matching translation table as extra data
// under a key for G0 to G3 or C1. A later shift fetches that table, so the designation has to come
// first; without it the shift ends in wpkSTRNotFound. Locking shifts and G0 designations change
// the sessions' table and charset for the text that follows, while a single shift borrows a table
// for one character.
constexpr std::uint8_t kEsc = 0x1B, kSO = 0x0E, kSI = 0x0F, kSS2 = 0x8E, kSS3 = 0x8F;
constexpr std::uint32_t kSingleShiftRoom = 6;  // a single-shift character writes at most this much
constexpr std::uint32_t kLookupRoom = 26;
// Shares its value with the status for null arguments, so the status alone does not tell a caller
// which of the two happened.
constexpr wpkSTRStatus kNotHandled = wpkSTRFailure;
constexpr wpkSTRStatus kSingleShiftUnmapped = 0xFFFF;

// Null means nothing was designated under this key; the shifts turn that into wpkSTRNotFound.
const std::uint8_t* DesignatedTable(QNO_INFO* owner, std::uint16_t key) {
  void* data = nullptr;
  if (KNL_get_extra_data(owner, key, &data) != wpkSTRSuccess) return nullptr;
  return static_cast<const std::uint8_t*>(data);
}

// Makes block the session's translation table, with its converter set.
wpkSTRStatus Activate(QNO_INFO* s, const std::uint8_t* block) {
  // The converter set of the old table is closed while that table is still the session's; only
  // then is the table replaced and the new set opened.
  if (KNL_table(s, tlb::kClassXlate) != nullptr) wpSTRICallbackCleanup(s, tlb::kClassXlate);
  KNL_set_info_table(s, tlb::kClassXlate, block);
  return wpSTRICallbackSetup(s, tlb::kClassXlate, block);
}

// Shift and escape bytes count as read and translated but add nothing to outputBytes, since they
// produce no output.
void Count(wptSTRDetailStructTag* d, std::uint32_t bytes) {
  d->sourceBytes += bytes;
  d->sourceChars += bytes;
  d->translatedChars += bytes;
}

// Sets bit 7 on the bytes after a shift as the set's rule says, within the
// bytes known to be there: the source is changed in place.
void EighthBitAfter(std::uint8_t* shift, std::uint32_t avail, std::uint16_t charset, std::int32_t length) {
  // 0xFFFFFFFF marks an uncounted source, where length goes on unclamped. Otherwise avail includes
  // the shift byte itself: with avail 5, four bytes follow, so most is 3, and a length of 3 covers
  // those four. A negative length means up to the end.
  if (avail != 0xFFFFFFFFu) {
    if (avail <= 1) return;
    const std::int32_t most = static_cast<std::int32_t>(avail - 2);  // a length covers one byte more
    if (length < 0 || length > most) length = most;
  }
  wpSTRSetEighthBit(shift + 1, length, wpSTRGetBitEightFlag(charset));
}

// A locking shift: the set's table becomes the destination's, the source
// reads the set's charset.
wpkSTRStatus LockingShift(QNO_INFO* src, QNO_INFO* dst, std::uint16_t key, int word, int invocationWord,
                          std::uint16_t invocation) {
  // The table is looked up first, so a set that was never designated leaves both sessions as they
  // were. The invocation value is 1, 2, 4 or 8 for G0 to G3; wpSTRILoadISO2022Table reads the left
  // one to decide whether a new G0 set takes effect at once.
  const std::uint8_t* table = DesignatedTable(src, key);
  if (table == nullptr) return wpkSTRNotFound;
  const wpkSTRStatus st = Activate(dst, table);
  src->iso2022[invocationWord] = invocation;
  src->charset = src->iso2022[word];
  return st;
}

// One character through a single-shift set's table.
wpkSTRStatus SingleShift(QNO_INFO* src, QNO_INFO* dst, std::uint16_t key, int word, std::uint32_t room,
                         const std::uint8_t* at, std::uint32_t avail, std::uint8_t* out, wptSTRDetailStructTag* d) {
  const std::uint8_t* table = DesignatedTable(src, key);
  if (table == nullptr) return wpkSTRNotFound;
  if (avail == 0 || *at == 0) return kSingleShiftUnmapped;
  // The lookup gets src as its session, so src has to carry the shifted set's charset during the
  // call. It is put back before any of the returns below, because a single shift must not outlast
  // its character.
  const CSID saved = src->charset;
  src->charset = src->iso2022[word];
  std::uint8_t value[kLookupRoom];
  std::uint32_t size = kLookupRoom, status = kLkUnmapped;
  const std::uint8_t* q = at;
  const std::uint32_t read = KNLINT_lookup(&q, kLkModeNoCombine, table, value, &size, &status, src,
                                           static_cast<std::uint16_t>(dst->optGroup | kLkXlateMode));
  src->charset = saved;
  // Reading more than avail means the character was cut off at the end of a counted source; it is
  // treated as unmapped.
  if (status > kLkCombined || read == 0 || read > avail) return kSingleShiftUnmapped;
  if (size > kSingleShiftRoom) size = kSingleShiftRoom;
  // Output that does not fit is not written, yet it is counted and the status is still success, so
  // the shortage shows only in outputBytes.
  if (size <= room && out != nullptr)
    for (std::uint32_t i = 0; i < size; ++i) out[i] = value[i];
  d->sourceBytes += read;
  d->sourceChars += 1;
  d->outputBytes += size;
  d->translatedChars += 1;
  return wpkSTRSuccess;
}

// The escape sequence after ESC (s, avail bytes there).
wpkSTRStatus DoEscape(QNO_INFO* src, QNO_INFO* dst, std::uint32_t room, std::uint8_t* s, std::uint32_t avail,
                      std::uint8_t* out, wptSTRDetailStructTag* d) {
  // Walks from the first byte up to i, so that an uncounted source is never read past its NUL. 0
  // stands for a byte that is not there.
  auto byteAt = [&](std::uint32_t i) -> std::uint8_t {
    for (std::uint32_t k = 0; k <= i; ++k)
      if (k >= avail || s[k] == 0) return 0;
    return s[i];
  };
  std::uint32_t at = 0;
  std::uint8_t b = byteAt(at);
  bool multi = false;
  if (b == '$') {
    multi = true;
    b = byteAt(++at);
    if (b >= 0x40 && b <= 0x4F) {  // short form: ESC $ F
      const int row = wpSTRIFindISO2022CharSet(b, kSetMultiByte);
      if (row == 0) return kNotHandled;
      src->iso2022[kIso2022Short] = SwitchTable[row].charset;
      const wpkSTRStatus st = wpSTRILoadISO2022Table(dst, src, kKeyG0, SwitchTable[row].charset, dst->charset);
      if (st != wpkSTRSuccess) return st;
      // ESC, $ and the final byte. The set is recorded in the short word, but its table goes under
      // the G0 key, where SI finds it.
      Count(d, 3);
      return wpkSTRSuccess;
    }
  }
  // word is the iso2022 slot that records the charset, key the place of its table. '!' has no key,
  // so its charset is noted and no table is loaded. After '$' the multi-byte rows are searched,
  // whatever size the intermediate byte stands for.
  int word = -1;
  std::uint16_t key = 0;
  std::uint8_t size = kSet94;
  switch (b) {
    case '(': word = kIso2022G0; key = kKeyG0; break;
    case ')': word = kIso2022G1; key = kKeyG1; break;
    case '-': word = kIso2022G1; key = kKeyG1; size = kSet96; break;
    case '*': word = kIso2022G2; key = kKeyG2; break;
    case '.': word = kIso2022G2; key = kKeyG2; size = kSet96; break;
    case '+': word = kIso2022G3; key = kKeyG3; break;
    case '/': word = kIso2022G3; key = kKeyG3; size = kSet96; break;
    case '!': word = kIso2022Short; break;
    case 0x22: word = kIso2022C1; key = kKeyC1; break;
    default: break;
  }
  if (word >= 0) {
    const std::uint8_t final = byteAt(at + 1);
    const int row = wpSTRIFindISO2022CharSet(final, multi ? kSetMultiByte : size);
    if (row == 0) return kNotHandled;
    const std::uint16_t charset = SwitchTable[row].charset;
    src->iso2022[word] = charset;
    if (key != 0) {
      const wpkSTRStatus st = wpSTRILoadISO2022Table(dst, src, key, charset, dst->charset);
      if (st != wpkSTRSuccess) return st;
    }
    // at is 1 after a '$', else 0: ESC ( B counts 3 bytes, ESC $ ) C counts 4.
    Count(d, at + 3);
    return wpkSTRSuccess;
  }
  // Past this point come the shifts, which take no '$'.
  if (multi) return kNotHandled;
  wpkSTRStatus st = kNotHandled;
  switch (b) {
    case 'N':
    case 'O': {
      // Counts ESC and the letter ahead of the character. If the character then fails, the count
      // is dropped with the local record of wpSTRIDoISO2022Cmd.
      Count(d, 2);
      st = SingleShift(src, dst, b == 'N' ? kKeyG2 : kKeyG3, b == 'N' ? kIso2022G2 : kIso2022G3, room, s + 1,
                       avail == 0xFFFFFFFFu ? avail : avail - 1, out, d);
      return st;
    }
    case 'n': st = LockingShift(src, dst, kKeyG2, kIso2022G2, kIso2022Left, 4); break;
    case 'o':
      st = LockingShift(src, dst, kKeyG3, kIso2022G3, kIso2022Left, 8);
      if (st == wpkSTRSuccess) EighthBitAfter(s, avail, src->iso2022[kIso2022G3], -1);
      break;
    case '~': st = LockingShift(src, dst, kKeyG1, kIso2022G1, kIso2022Right, 2); break;
    case '}': st = LockingShift(src, dst, kKeyG2, kIso2022G2, kIso2022Right, 4); break;
    case '|': st = LockingShift(src, dst, kKeyG3, kIso2022G3, kIso2022Right, 8); break;
    default: return kNotHandled;
  }
  if (st == wpkSTRSuccess) Count(d, 2);
  return st;
}

// The escape sequence that designates a row's set into G0 (3 or 4 bytes).
std::uint32_t DesignationOf(int row, std::uint8_t seq[4]) {
  const SwitchTableRow& r = SwitchTable[row];
  std::uint32_t n = 0;
  seq[n++] = kEsc;
  if ((r.flags & kSetSizeMask) == kSetMultiByte) {
    seq[n++] = '$';
    if (r.final >= 0x43) seq[n++] = '(';
  } else {
    seq[n++] = '(';
  }
  seq[n++] = r.final;
  return n;
}

}  // namespace

// Handles one command at source[0]. The counts gather in a local record that replaces *detail on
// success only, so the caller's record is untouched on failure. The source text may still have had
// bit 7 set by then.
wpkSTRStatus wpSTRIDoISO2022Cmd(QNO_INFO* src, QNO_INFO* dst, std::uint32_t room, std::uint8_t* source,
                                std::uint32_t avail, std::uint8_t* out, wptSTRDetailStructTag* detail) {
  if (src == nullptr || dst == nullptr || source == nullptr || detail == nullptr) return wpkSTRFailure;
  if (wpSTRIValidISO2022CharSet(src->charset) == 0 || avail == 0) return kNotHandled;
  wptSTRDetailStructTag d{};
  wpkSTRStatus st = kNotHandled;
  switch (source[0]) {
    case kSO:
      st = LockingShift(src, dst, kKeyG1, kIso2022G1, kIso2022Left, 2);
      // Bit 7 is changed only once the shift has succeeded; a shift without a table leaves the
      // text alone.
      if (st == wpkSTRSuccess) EighthBitAfter(source, avail, src->iso2022[kIso2022G1], -1);
      if (st == wpkSTRSuccess) Count(&d, 1);
      break;
    case kSI:
      st = LockingShift(src, dst, kKeyG0, kIso2022G0, kIso2022Left, 1);
      if (st == wpkSTRSuccess) Count(&d, 1);
      break;
    case kSS2:
    case kSS3: {
      const bool two = source[0] == kSS2;
      const std::uint16_t set = src->iso2022[two ? kIso2022G2 : kIso2022G3];
      // Checked ahead of EighthBitAfter, so a missing designation does not alter the source.
      if (DesignatedTable(src, two ? kKeyG2 : kKeyG3) == nullptr) return wpkSTRNotFound;
      // The rule reaches the shifted character only: both bytes of a
      // double-byte set, the one byte of another.
      const int row = wpSTRIValidISO2022CharSet(set);
      const bool pair = row != 0 && (SwitchTable[row].flags & kSetSizeMask) == kSetMultiByte;
      EighthBitAfter(source, avail, set, pair ? 1 : 0);
      Count(&d, 1);
      st = SingleShift(src, dst, two ? kKeyG2 : kKeyG3, two ? kIso2022G2 : kIso2022G3, room, source + 1,
                       avail == 0xFFFFFFFFu ? avail : avail - 1, out, &d);
      break;
    }
    case kEsc:  // the sequence counts its ESC
      st = DoEscape(src, dst, room, source + 1,
                    avail == 0xFFFFFFFFu ? avail : avail - 1, out, &d);
      break;
    default:
      return kNotHandled;
  }
  if (st == wpkSTRSuccess) *detail = d;
  return st;
}

// Finds and loads the table between designated and other, stores it for owner under key, and for
// G0 may put it to use on recv at once. The caller sets the iso2022 word of the designation
// itself.
wpkSTRStatus wpSTRILoadISO2022Table(QNO_INFO* recv, QNO_INFO* owner, std::uint16_t key, std::uint16_t designated,
                                    std::uint16_t other) {
  const std::uint8_t* headers = nullptr;
  std::uint16_t count = 0, size = 0;
  if (wpSTRIGetTableHeaders(&headers, &count, &size, nullptr) != wpkSTRSuccess) return wpkSTRNoTable;
  auto** candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(count) + 1, sizeof(std::uint8_t*)));
  if (candidates == nullptr) return wpkSTROutOfMemory;
  const wpkSTRStatus found = KNL_find_xlate_tables(headers, size, count, designated, other, kFindHighestRevision, "**",
                                                   "**", candidates);
  const std::uint8_t* header = found == wpkSTRSuccess ? candidates[0] : nullptr;
  std::free(candidates);
  if (header == nullptr) return wpkSTRNoTable;
  const std::uint8_t* block = nullptr;
  wpkSTRStatus st = wpSTRILoadTable(header, &block, nullptr);
  if (st != wpkSTRSuccess) return st;
  // Reached only when the new table has loaded, so a failed search or load keeps the earlier table
  // under the key.
  KNL_free_extra_data(owner, key);
  void* data = const_cast<std::uint8_t*>(block);
  st = KNL_set_extra_data(owner, key, 0, &data);
  if (st != wpkSTRSuccess) return st;
  // 0 or 1 means no other set is shifted into the left half, so a new G0 set applies immediately.
  // After SO the word is 2: the table is just stored, and SI activates it later.
  if (key == kKeyG0 && owner->iso2022[kIso2022Left] <= 1) {
    st = Activate(recv, block);
    for (int w : {kIso2022Short, kIso2022C1, kIso2022G1, kIso2022G2, kIso2022G3})
      if (owner->iso2022[w] == owner->charset) owner->iso2022[w] = 0;
    // other tells the direction. When reading ISO-2022, other is the destination's charset, so the
    // owner, the source, takes the designated set. wpSTRIKMBCS2022Switch passes the source's own
    // charset, so the receiver, the destination, takes it.
    if (owner->charset == other) recv->charset = designated;
    else owner->charset = designated;
  }
  return st;
}

// Writes the designation needed before the character at source, without consuming any of it: the
// source counts stay as they are, and the caller still has to translate the character.
wpkSTRStatus wpSTRIKMBCS2022Switch(QNO_INFO* src, QNO_INFO* dst, std::uint32_t room, const std::uint8_t* source,
                                   std::uint8_t* out, wptSTRDetailStructTag* detail) {
  if (src == nullptr || dst == nullptr || source == nullptr || detail == nullptr) return wpkSTRFailure;
  if (src->charset != CSID_KMBCS && src->charset != CSID_KMBCS_VAR) return kNotHandled;
  const int dstRow = wpSTRIValidISO2022CharSet(dst->charset);
  if (dstRow == 0 || (SwitchTable[dstRow].flags & kSetEncodable) == 0) return kNotHandled;
  constexpr int kT61Row = 17;
  // The set comes from the first byte if that is below 0x14, then from the session's optGroup,
  // then from the default row. A destination already in that set needs no sequence.
  int row = source[0] < 0x14 ? GetCharsetFromTable(source[0]) : 0;
  if (row == 0 && src->optGroup != 0) row = GetCharsetFromTable(src->optGroup);
  if (row == 0) row = kT61Row;
  if (dst->charset == SwitchTable[row].charset) return kNotHandled;
  const std::uint16_t cur = dst->charset;
  if (SwitchTable[row].charset == CSID_8859_1 && (cur == CSID_ISO2022_JPMB || cur == CSID_GB || cur == CSID_KSC5601 || cur == CSID_BIG5))
    row = kT61Row;
  // Kept from the first switch only, so later switches do not overwrite the charset the output
  // started in.
  if (dst->iso2022[kIso2022Base] == 0) dst->iso2022[kIso2022Base] = cur;
  const std::uint16_t set = SwitchTable[row].charset;
  const wpkSTRStatus st = wpSTRILoadISO2022Table(dst, src, kKeyG0, set, src->charset);
  if (st != wpkSTRSuccess) return st;
  dst->iso2022[kIso2022G0] = set;
  std::uint8_t seq[4];
  const std::uint32_t n = DesignationOf(row, seq);
  // The sequence is written whole or not at all. A shortage still returns success, so the caller
  // has to compare outputBytes with its room.
  if (n <= room && out != nullptr)
    for (std::uint32_t i = 0; i < n; ++i) out[i] = seq[i];
  detail->outputBytes += n;
  detail->translatedChars += n;
  return wpkSTRSuccess;
}

// Designates the base charset into G0 again at the end of the output, with a NUL if asked. The NUL
// needs room but is not counted: a 3-byte sequence with terminate set and room 3 writes nothing,
// adds 3 to outputBytes and returns wpkSTROutputTooSmall.
wpkSTRStatus wpSTRIKMBCS2022Terminate(std::uint16_t base, std::uint32_t room, std::uint8_t* out,
                                      wptSTRDetailStructTag* detail, std::uint16_t terminate) {
  const int row = wpSTRIValidISO2022CharSet(base);
  if (row == 0 || detail == nullptr) return kNotHandled;
  std::uint8_t seq[5];
  std::uint32_t n = DesignationOf(row, seq);
  const std::uint32_t escape = n;
  if (terminate != 0) seq[n++] = 0;
  if (n <= room && out != nullptr)
    for (std::uint32_t i = 0; i < n; ++i) out[i] = seq[i];
  detail->outputBytes += escape;
  detail->translatedChars += escape;
  return n <= room ? wpkSTRSuccess : wpkSTROutputTooSmall;
}

void wpSTRIRestoreBaseCharset(QNO_INFO* src, QNO_INFO* dst) {
  (void)src;
  // 0 means no switch took place. The base word and the active table stay as they are; only the
  // charset goes back.
  if (dst->iso2022[kIso2022Base] != 0) dst->charset = dst->iso2022[kIso2022Base];
}

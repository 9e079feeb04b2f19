// The translation engine (see csxlate.h).
#include "csxlate.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "asciirun.h"

#include "cslookup.h"
#include "csselect.h"
#include "cstlb.h"
#include "iso2022.h"
#include "tlb_format.h"

namespace {

constexpr std::uint32_t kLookupRoom = 26;   // bytes one looked-up value may take
constexpr std::uint32_t kLocalKeyRoom = 16; // a character copied out of a counted source
constexpr std::uint8_t kControlGroup = KMBCS_GROUP_CONTROLS;

// The charset that KMBCS group 1 is written in as it stands (the bytes of
// group 1 are code page 850's); the shortcut applies to whatever charset the
// table library gives this id.
constexpr CSID kGroup1TargetCharset = CSID_CP850;

bool IsKmbcs(CSID c) { return c == CSID_KMBCS || c == CSID_KMBCS_VAR; }
// A KMBCS group byte: a control other than TAB, CR and LF (NUL excepted).
bool IsGroupByte(std::uint8_t b) { return b > 0 && b < 0x20 && !KNLINT_is_tab_cr_lf(b); }
// ESC, the locking shifts SO and SI and the single shifts SS2 and SS3.
bool IsIso2022Control(std::uint32_t b) { return b == 0x1B || b == 0x0E || b == 0x0F || b == 0x8E || b == 0x8F; }
// The bytes that end a run handed to a converter after an ISO-2022 switch.
bool EndsConverterRun(std::uint8_t b) { return b == 0 || IsIso2022Control(b); }
bool IsAsciiRunChar(std::uint32_t c) { return asciirun::IsPlain(c); }
bool IsDbcs(CSID c) {
  return c == CSID_SJIS || c == CSID_KSC5601 || c == CSID_BIG5 || c == CSID_GB || c == CSID_DBCS_SJISLEAD ||
         (c >= CSID_DBCS_VAR_FIRST && c <= CSID_DBCS_VAR_LAST);
}

// Copies a value of n bytes; most are one to four: no call, no loop.
inline void CopyShort(std::uint8_t* o, const std::uint8_t* bytes, std::uint32_t n) {
  switch (n) {
    case 1:
      o[0] = bytes[0];
      break;
    case 2:
      std::memcpy(o, bytes, 2);
      break;
    case 3:
      std::memcpy(o, bytes, 2);
      o[2] = bytes[2];
      break;
    case 4:
      std::memcpy(o, bytes, 4);
      break;
    default:
      std::memcpy(o, bytes, n);
  }
}

// How a source's characters can be remembered with their looked-up values:
// by a byte of a single-byte charset, by a UCS-2 unit (without combining
// marks to read on), or by a double-byte pair or byte.  Other sources
// (KMBCS, EUC-TW) are looked up every time.
enum class MemoKind { kNone, kByte, kUnit, kDbcs };

MemoKind MemoKindOf(const QNO_INFO* src) {
  const CSID cs = src->charset;
  if (cs == CSID_UCS2) return KNL_table(src, tlb::kClassNonSpacing) == nullptr ? MemoKind::kUnit : MemoKind::kNone;
  if (IsDbcs(cs)) return MemoKind::kDbcs;
  if (IsKmbcs(cs) || cs == CSID_EUCTW || cs == CSID_INTERNAL_U16 || cs == CSID_INTERNAL_UNIT) return MemoKind::kNone;
  return MemoKind::kByte;
}

// The values looked up in translations into one session, by character:
// text repeats its characters, and one table walk each is enough.  Kept in
// the destination session for the translation table (of one mapping of the
// table library), source charset and output group it was filled with;
// made once the session has done kMemoAfterLookups lookups with them, so
// that a text or two in a charset does not pay for it.  16384 slots (256
// KB): the thousands of ideographs of Chinese text missed half as often as
// in 8192, and the slots are touched only as they fill.
constexpr std::uint32_t kMemoAfterLookups = 2048;
constexpr std::uint32_t kMemoSlotBits = 14;
constexpr std::uint32_t kMemoSlots = 1u << kMemoSlotBits;
constexpr std::uint32_t kMemoValueBytes = 8;
struct MemoSignature {
  std::uint32_t generation;  // of the library's mapping the tables are in
  const std::uint8_t* table;
  const std::uint8_t* sourceLeadTable;
  CSID sourceCharset;
  std::uint8_t optGroup;
  MemoKind kind;
  bool operator==(const MemoSignature&) const = default;
};
// The UTF-8 of characters the one pass into UTF-8 has taken, by source
// byte and, for a double-byte source, by lead byte and trail byte: where
// the memo hashes a key and makes UTF-8 from the UCS-2 value it holds, the
// one pass indexes an array, as a byte decoder does.  An entry holds the
// UTF-8 bytes of a character whose value is one unit, and their count
// (0: not here, the per-character path decides, and stops where it must).
// An entry is written only from a lookup that read the one character of
// its key, so it holds what that lookup writes, wherever the key stands.
// Part of the memo, made and dropped with it; a double-byte source's rows
// (1 KB each) are made as their lead bytes are met, at most one per byte.
struct Utf8Value {
  std::uint8_t bytes[3];
  std::uint8_t size;
};
struct Utf8Row {
  Utf8Value trail[256];
};
struct Utf8Values {
  bool ready;           // the ASCII a table carries as it is entered
  Utf8Value one[256];   // by byte (a double-byte source: bytes that lead no pair)
  Utf8Row* rows[256];   // by lead byte, made as met
};

// The values of the characters the one pass out of UTF-8 has taken, by
// UCS-2 unit: where the memo hashes the unit and compares its tag, the one
// pass indexes an array.  The high byte picks a row (1 KB, made as met),
// the low byte the entry: the value's bytes and their count (0: not here,
// the memo or the table walk decides, and the pass stops where it must).
// An entry is written only from a lookup that read the one unit, so it
// holds what the general loop writes for it.  Part of the memo, made and
// dropped with it.
struct UnitValue {
  std::uint8_t bytes[3];
  std::uint8_t size;
};
struct UnitRow {
  UnitValue low[256];
};

struct LookupMemo {
  struct Slot {
    std::uint32_t tag;  // key and key bytes, plus 1 (0: empty)
    std::uint16_t status;
    std::uint8_t read;
    std::uint8_t size;
    std::uint8_t value[kMemoValueBytes];
  };
  std::uint8_t lead[256];  // double-byte lead bytes: 0 not known yet, 1 no, 2 yes
  Utf8Values utf8;         // the one pass into UTF-8's direct values
  UnitRow* unitRows[256];  // the one pass out of UTF-8's values, by high byte
  Slot slots[kMemoSlots];
};

// Frees a memo with the rows of its UTF-8 values and of its values by unit.
void FreeMemo(LookupMemo* memo) {
  if (memo == nullptr) return;
  for (Utf8Row* row : memo->utf8.rows) std::free(row);
  for (UnitRow* row : memo->unitRows) std::free(row);
  std::free(memo);
}

// The memos of one destination session, one for each translation it was
// given (a table and source charset): a session whose table changes from
// text to text (the i18n layer's UCS-2 session takes the table of each
// header's charset in turn) keeps what it looked up with each instead of
// starting again.  A memo is found by its whole signature, so what was
// looked up in one table is never taken for another; the entry claimed
// longest ago makes way for a new translation.  Freed with the session.
constexpr std::uint32_t kMemoTables = 8;
struct MemoSet {
  struct Entry {
    bool used;
    MemoSignature signature;
    std::uint32_t lookups;    // before the memo is made
    std::uint32_t lastClaim;  // clock of the last claim
    LookupMemo* memo;
  };
  Entry entry[kMemoTables];
  std::uint32_t clock;
};

// Bytes of the character at p in the session's charset, never past a NUL
// nor past avail bytes.  EUC-TW reads a byte below 0x80 alone and a lead
// byte only with valid trail bytes, so that bad input never puts the
// reader out of step.
std::uint32_t SourceCharSize(const QNO_INFO* s, const std::uint8_t* p, std::uint32_t avail) {
  if (avail == 0) return 0;
  auto at = [&](std::uint32_t i) -> std::uint8_t {
    for (std::uint32_t k = 0; k <= i; ++k)
      if (k >= avail || p[k] == 0) return 0;
    return p[i];
  };
  std::uint32_t size = 1;
  const CSID cs = s->charset;
  if (cs == CSID_UCS2) {
    size = 2;
  } else if (IsKmbcs(cs)) {
    if (p[0] >= 0x80 || (p[0] > 0 && p[0] < 0x20 && !KNLINT_is_tab_cr_lf(p[0])))
      size = KNLINT_sizenonascii(p, s->optGroup, KNL_table(s, tlb::kClassLeadByte));
  } else if (cs == CSID_EUCTW) {
    if (p[0] == 0x8E && at(1) >= 0xA1 && at(1) <= 0xB0 && at(2) >= 0xA1 && at(3) >= 0xA1) size = 4;
    else if (p[0] >= 0xA1 && p[0] <= 0xFE && at(1) >= 0xA1 && at(1) <= 0xFE) size = 2;
  } else if (IsDbcs(cs)) {
    if (at(1) != 0 && KNLINT_is_leadbyte(p, KNL_table(s, tlb::kClassLeadByte), KNLINT_CSTOGRPMAP(cs))) size = 2;
  }
  return size < avail ? size : avail;
}

// One translation call.
class Engine {
 public:
  Engine(QNO_INFO* src, QNO_INFO* dst, std::uint8_t* out, std::uint32_t outSize, std::uint16_t flags, bool binary)
      : src_(src), dst_(dst), out_(out), flags_(flags), binary_(binary) {
    srcUcs2_ = src->charset == CSID_UCS2;
    dstUcs2_ = dst->charset == CSID_UCS2;
    termSize_ = dstUcs2_ ? 2 : 1;
    table_ = KNL_table(dst, tlb::kClassXlate);
    asciiThrough_ = table_ != nullptr && table_[tlb::kHdrAsciiThrough] == 0;
    optGroup_ = IsKmbcs(dst->charset) ? dst->optGroup : (IsKmbcs(src->charset) ? src->optGroup : 0);
    secondary_ = KNL_table(dst, tlb::kClassSecondaryXlate);
    // KMBCS text whose group is the target's own charset is copied as it
    // stands: Shift-JIS is group 0x10's bytes, CSID_CP850 group 1's.
    if (IsKmbcs(src->charset) && (dst->charset == CSID_SJIS || dst->charset == kGroup1TargetCharset)) {
      shortcutGroup_ = dst->charset == CSID_SJIS ? kGroupJapanese : kGroupLatin1;
      shortcutRuns_ = src->optGroup == shortcutGroup_;
      leadTable_ = KNL_table(src, tlb::kClassLeadByte);
    }
    memoKind_ = MemoKindOf(src);
    srcIso2022_ = wpSTRIValidISO2022CharSet(src->charset) != 0;
    std::uint64_t room = outSize == kRoomUnbounded ? UINT64_MAX : outSize;
    if (out == nullptr) room = 0;
    if ((flags & kXlateTerminate) != 0 && room != UINT64_MAX) room = room > termSize_ ? room - termSize_ : 0;
    room_ = room;
    outSize_ = out == nullptr ? 0 : outSize;
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  wpkSTRStatus Run(std::uint8_t* source, std::uint32_t length, wptSTRDetailStructTag* detail);
  bool Utf8PrefixApplies() const;
  std::uint32_t RunUtf8Prefix(const std::uint8_t* source, std::uint32_t length);
  bool FromUtf8PrefixApplies() const;
  std::uint32_t RunFromUtf8Prefix(const std::uint8_t* source, std::uint32_t length);
  void RememberUnitValue(std::uint32_t unit, const std::uint8_t* value, std::uint32_t n);
  std::uint32_t RunUnitValues(const std::uint8_t* source, std::uint32_t length, std::uint64_t* written);
  std::uint64_t Written() const { return written_; }
  // The memo's direct UTF-8 values, their ASCII entered (memo_ is made).
  Utf8Values& DirectUtf8();
  template <bool kPairs>
  std::uint32_t RunUtf8Values(const std::uint8_t* source, std::uint32_t length, std::uint64_t* written);
  void RememberUtf8(const std::uint8_t* p, std::uint32_t left, std::uint32_t read, const std::uint8_t* utf8,
                    std::uint32_t n);

 private:
  std::uint32_t Lookup(const std::uint8_t* keyAt, std::uint32_t avail, std::uint8_t* value, std::uint32_t* valueSize,
                       std::uint32_t* status);
  bool MemoKey(const std::uint8_t* keyAt, std::uint32_t avail, std::uint32_t* key, std::uint32_t* keyBytes);
  // The memo's two slots for a key (its hash's pair).
  LookupMemo::Slot* MemoPair(std::uint32_t key) const {
    const std::uint32_t home = (key * 2654435761u) >> (32 - kMemoSlotBits);
    return &memo_->slots[home & ~1u];
  }
  static std::uint32_t MemoTag(std::uint32_t key, std::uint32_t keyBytes) { return (key | (keyBytes << 24)) + 1; }
  LookupMemo* ClaimMemo();
  MemoSet::Entry* FindMemoEntry();
  bool FastLoopApplies(bool unbounded) const;
  bool PlainSingleShiftByte(std::uint32_t c0, int* shifts) const;
  void RunFast(std::uint8_t** at, std::uint32_t* left, bool unbounded);
  // A callback or an ISO-2022 switch may have changed the sessions' tables
  // (and so freed the memo) or the source's charset: the memo is claimed
  // again at the next lookup.
  void ReleaseMemo() {
    memo_ = nullptr;
    memoEntry_ = nullptr;
    memoKind_ = MemoKindOf(src_);
    srcIso2022_ = wpSTRIValidISO2022CharSet(src_->charset) != 0;
  }
  // Writes a whole character while it fits; counts it anyway.
  void Put(const std::uint8_t* bytes, std::uint32_t n) {
    produced_ += n;
    if (!full_ && room_ - written_ >= n) {
      CopyShort(out_ + written_, bytes, n);
      written_ += n;
    } else {
      full_ = true;
    }
  }
  // Copies the run of ASCII characters at p (at most most of them, at
  // least one; counted: all most of them may be read) in the target's
  // form, as far as it fits; counts it whole.  Returns the characters in
  // the run.
  std::uint32_t PutAsciiRun(const std::uint8_t* p, std::uint32_t most, bool counted) {
    // UCS-2 here is little-endian; the word-at-a-time runs read host order,
    // and only a counted source (a terminated one may end within a word).
    constexpr bool kHostUnits = std::endian::native == std::endian::little;
    std::uint32_t run = 0;
    if (!counted) {
      while (IsAsciiRunChar(srcUcs2_ ? tlb::tlb_get_u16(p + 2 * run) : p[run])) ++run;
    } else if (!srcUcs2_) {
      run = static_cast<std::uint32_t>(asciirun::PlainBytes(p, most));
    } else if (kHostUnits) {
      run = static_cast<std::uint32_t>(asciirun::PlainUnits(p, most));
    } else {
      while (run < most && IsAsciiRunChar(tlb::tlb_get_u16(p + 2 * run))) ++run;
    }
    const std::uint32_t outUnit = dstUcs2_ ? 2 : 1;
    produced_ += std::uint64_t(run) * outUnit;
    std::uint64_t fit = full_ ? 0 : (room_ - written_) / outUnit;
    if (fit < run) full_ = true;
    else fit = run;
    std::uint8_t* o = out_ + written_;
    const std::uint32_t step = srcUcs2_ ? 2 : 1;
    if (fit == 0) {
      // Nothing fits.
    } else if (srcUcs2_ == dstUcs2_) {
      std::memcpy(o, p, fit * outUnit);  // ASCII units are the same in both
    } else if (kHostUnits && dstUcs2_) {
      asciirun::WidenBytes(p, fit, o);
    } else if (kHostUnits) {
      asciirun::NarrowUnits(p, fit, o);
    } else {
      for (std::uint64_t i = 0; i < fit; ++i) {
        o[i * outUnit] = p[i * step];
        if (dstUcs2_) o[i * outUnit + 1] = 0;
      }
    }
    written_ += fit * outUnit;
    return run;
  }
  void PutZeros(std::uint32_t n) {
    static const std::uint8_t kZeros[4] = {0, 0, 0, 0};
    Put(kZeros, n);
  }
  // Room left for a fallback or converter writing in place.
  std::uint32_t RoomLeft() const {
    if (full_) return 0;
    const std::uint64_t left = room_ - written_;
    return left > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(left);
  }
  // Applies what a fallback or command handler reported having written.
  void Accept(const wptSTRDetailStructTag& d, wpkSTRStatus st) {
    produced_ += d.outputBytes;
    if (!full_ && st == wpkSTRSuccess && d.outputBytes <= RoomLeft()) written_ += d.outputBytes;
    else if (d.outputBytes > 0 || st == wpkSTROutputTooSmall) full_ = true;
  }
  bool CallFallback(wpSTRXlateFN fn, std::uint16_t param, std::uint8_t* p, std::uint32_t left,
                    std::uint32_t* consumed, std::uint32_t* chars);
  std::uint32_t CopyInTargetForm(const std::uint8_t* p, std::uint32_t avail, std::uint32_t maxChars,
                                 std::uint32_t* chars);
  bool TryIso2022(std::uint8_t* p, std::uint32_t avail, std::uint32_t left, bool controlAsChar,
                  std::uint32_t* consumed, std::uint32_t* chars);
  bool HandToConverter(std::uint8_t* p, std::uint32_t length, bool counted, std::uint32_t* consumed,
                       std::uint32_t* chars);

  QNO_INFO* src_;
  QNO_INFO* dst_;
  std::uint8_t* out_;
  std::uint16_t flags_;
  bool binary_;
  bool srcUcs2_ = false, dstUcs2_ = false, asciiThrough_ = false;
  std::uint32_t termSize_ = 1;
  const std::uint8_t* table_ = nullptr;
  const std::uint8_t* secondary_ = nullptr;
  std::uint8_t optGroup_ = 0;
  std::uint8_t shortcutGroup_ = 0;   // the KMBCS group the target reads as it stands (0: none)
  bool shortcutRuns_ = false;        // the source's bare bytes are of that group
  const std::uint8_t* leadTable_ = nullptr;
  std::uint64_t room_ = 0;      // bytes for text (terminator room kept back)
  std::uint32_t outSize_ = 0;
  std::uint64_t written_ = 0;   // bytes in the output
  std::uint64_t produced_ = 0;  // bytes the translation produced
  bool full_ = false;
  bool srcIso2022_ = false;  // the source's charset takes ISO-2022 controls
  MemoKind memoKind_ = MemoKind::kNone;
  LookupMemo* memo_ = nullptr;
  MemoSet::Entry* memoEntry_ = nullptr;  // this translation's, once found
  std::uint32_t generation_ = 0;         // of the library's mapping, once asked
  std::uint32_t resultFlags_ = 0;
  std::uint64_t srcBytes_ = 0, srcChars_ = 0, xlated_ = 0;
};

// This translation's entry in the destination's memos: the one of its
// signature, else the unused or least recently claimed one, taken over;
// null when no memory is left for the set.
MemoSet::Entry* Engine::FindMemoEntry() {
  auto* set = static_cast<MemoSet*>(dst_->xlateMemo);
  if (set == nullptr) {
    set = static_cast<MemoSet*>(std::calloc(1, sizeof(MemoSet)));
    if (set == nullptr) return nullptr;
    dst_->xlateMemo = set;
  }
  if (generation_ == 0) generation_ = wpSTRITableLibraryGeneration();
  const MemoSignature signature{generation_, table_, KNL_table(src_, tlb::kClassLeadByte),
                                src_->charset, optGroup_, memoKind_};
  MemoSet::Entry* oldest = &set->entry[0];
  for (MemoSet::Entry& e : set->entry) {
    if (e.used && e.signature == signature) {
      e.lastClaim = ++set->clock;
      return &e;
    }
    if (!e.used || (oldest->used && e.lastClaim < oldest->lastClaim)) oldest = &e;
  }
  FreeMemo(oldest->memo);
  *oldest = MemoSet::Entry{true, signature, 0, ++set->clock, nullptr};
  return oldest;
}

// The memo of this translation, made once its entry has counted
// kMemoAfterLookups lookups (this one counted); null before that and when
// no memory is left for it.
LookupMemo* Engine::ClaimMemo() {
  if (memoEntry_ == nullptr && (memoEntry_ = FindMemoEntry()) == nullptr) {
    memoKind_ = MemoKind::kNone;
    return nullptr;
  }
  if (memoEntry_->memo != nullptr) return memoEntry_->memo;
  if (++memoEntry_->lookups <= kMemoAfterLookups) return nullptr;
  memoEntry_->memo = static_cast<LookupMemo*>(std::calloc(1, sizeof(LookupMemo)));
  if (memoEntry_->memo == nullptr) {
    memoKind_ = MemoKind::kNone;
    return nullptr;
  }
  return memoEntry_->memo;
}

// The memo key of the character at keyAt: false when it is not remembered.
bool Engine::MemoKey(const std::uint8_t* keyAt, std::uint32_t avail, std::uint32_t* key, std::uint32_t* keyBytes) {
  switch (memoKind_) {
    case MemoKind::kNone:
      return false;
    case MemoKind::kByte:
      *key = keyAt[0];
      *keyBytes = 1;
      return true;
    case MemoKind::kUnit:
      *key = tlb::tlb_get_u16(keyAt);
      *keyBytes = 2;
      return true;
    case MemoKind::kDbcs: {
      std::uint8_t& lead = memo_->lead[keyAt[0]];
      if (lead == 0)
        lead = KNLINT_is_leadbyte(keyAt, KNL_table(src_, tlb::kClassLeadByte), KNLINT_CSTOGRPMAP(src_->charset)) ? 2 : 1;
      if (lead == 1) {
        *key = keyAt[0];
        *keyBytes = 1;
        return true;
      }
      if (avail < 2 || keyAt[1] == 0) return false;  // a lead byte cut short: read as ever
      *key = (std::uint32_t(keyAt[0]) << 8) | keyAt[1];
      *keyBytes = 2;
      return true;
    }
  }
  return false;
}

// Looks the character at keyAt up in the translation table (KNLINT_lookup
// in translation mode), through the memo once it is made.
std::uint32_t Engine::Lookup(const std::uint8_t* keyAt, std::uint32_t avail, std::uint8_t* value,
                             std::uint32_t* valueSize, std::uint32_t* status) {
  if (memo_ == nullptr && memoKind_ != MemoKind::kNone) memo_ = ClaimMemo();
  std::uint32_t key = 0, keyBytes = 0;
  LookupMemo::Slot* slot = nullptr;
  std::uint32_t tag = 0;
  if (memo_ != nullptr && MemoKey(keyAt, avail, &key, &keyBytes)) {
    tag = MemoTag(key, keyBytes);
    // Two slots per hash (the top bits of the product), so that two
    // frequent characters of one hash do not push each other out.
    LookupMemo::Slot* pair = MemoPair(key);
    for (int way = 0; way < 2; ++way) {
      const LookupMemo::Slot& hit = pair[way];
      if (hit.tag != tag) continue;
      *status = hit.status;
      *valueSize = hit.size;
      for (std::uint32_t i = 0; i < hit.size; ++i) value[i] = hit.value[i];
      return hit.read;
    }
    slot = pair[0].tag == 0 ? &pair[0] : (pair[1].tag == 0 ? &pair[1] : &pair[(key * 2654435761u) >> (32 - kMemoSlotBits) & 1]);
  }
  const std::uint8_t* q = keyAt;
  const std::uint32_t read =
      KNLINT_lookup(&q, 0, table_, value, valueSize, status, src_, static_cast<std::uint16_t>(optGroup_ | kLkXlateMode));
  // Remembered when the lookup read the one character (or nothing, unmapped)
  // and its value fits the slot.
  const bool found = *status <= kLkCombined;
  if (slot != nullptr && (read == keyBytes || (read == 0 && !found)) && (!found || *valueSize <= kMemoValueBytes) &&
      *status <= 0xFFFF) {
    slot->tag = tag;
    slot->status = static_cast<std::uint16_t>(*status);
    slot->read = static_cast<std::uint8_t>(read);
    slot->size = static_cast<std::uint8_t>(found ? *valueSize : 0);
    if (found) std::memcpy(slot->value, value, *valueSize);
  }
  return read;
}

// Whether the fast loop may take the characters of this translation: a
// source counted in bytes or ending at its NUL, in a charset without KMBCS
// shortcuts or EUC-TW's single-byte controls, through a table whose memo
// is made.
bool Engine::FastLoopApplies(bool unbounded) const {
  return (binary_ || unbounded) && memo_ != nullptr && table_ != nullptr && shortcutGroup_ == 0 &&
         src_->charset != CSID_EUCTW && memoKind_ != MemoKind::kNone;
}

// Whether c0, an ISO-2022 control of the source, is SS2 or SS3 with no
// set designated for it: the ISO-2022 handler leaves such a byte alone
// (a Shift-JIS lead byte), and it is looked up as any other.  *shifts
// holds the designations once asked (bit 1: G2, bit 2: G3; -1 not yet):
// they change only through escape sequences, which the general loop takes.
bool Engine::PlainSingleShiftByte(std::uint32_t c0, int* shifts) const {
  if (c0 != 0x8E && c0 != 0x8F) return false;
  if (*shifts < 0) {
    void* data = nullptr;
    *shifts = (KNL_get_extra_data(src_, kKeyG2, &data) == wpkSTRSuccess && data != nullptr ? 1 : 0) |
              (KNL_get_extra_data(src_, kKeyG3, &data) == wpkSTRSuccess && data != nullptr ? 2 : 0);
  }
  return (*shifts & (c0 == 0x8E ? 1 : 2)) == 0;
}

// The characters from *at that need none of the general loop's cases: runs
// of ASCII and characters whose mapped value the memo holds.  Stops at the
// first other character (a NUL, an ISO-2022 control of a source that takes
// them, but for a single shift without its set, a memo miss, an unmapped
// character, a byte-order mark the table lacks: the general loop handles
// it and its fallbacks) and, in a counted source, kLocalKeyRoom bytes
// before the end, where the general loop reads from a terminated copy.  A
// terminated source is read no further than its characters: a double-byte
// key only when its second byte is no NUL, ASCII runs one by one.
// Advances *at and *left (counted) and counts what it took as the general
// loop would.
void Engine::RunFast(std::uint8_t** at, std::uint32_t* left, bool unbounded) {
  std::uint8_t* p = *at;
  std::uint32_t l = *left;
  std::uint64_t chars = 0;
  const std::uint8_t* start = p;
  // The output state in locals, so that it stays in registers while the
  // output (which may alias anything) is written; stored back before
  // PutAsciiRun and at the end.
  std::uint64_t written = written_, produced = produced_;
  bool full = full_;
  const std::uint64_t room = room_;
  auto put = [&](const std::uint8_t* bytes, std::uint32_t n) {
    produced += n;
    if (!full && room - written >= n) {
      CopyShort(out_ + written, bytes, n);
      written += n;
    } else {
      full = true;
    }
  };
  const std::uint32_t unit = srcUcs2_ ? 2 : 1;
  const std::uint32_t stride = unbounded ? 0 : unit;  // what a step takes from l
  int shifts = -1;  // the source's designated single-shift sets, once asked
  while (unbounded || l >= kLocalKeyRoom) {
    const std::uint32_t c0 = srcUcs2_ ? tlb::tlb_get_u16(p) : p[0];
    if (asciiThrough_ && IsAsciiRunChar(c0)) {
      if (!IsAsciiRunChar(srcUcs2_ ? tlb::tlb_get_u16(p + 2) : p[1])) {
        // One character between words of another script.
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(c0), 0};
        put(value, dstUcs2_ ? 2 : 1);
        p += unit;
        l -= stride;
        ++chars;
        continue;
      }
      written_ = written;
      produced_ = produced;
      full_ = full;
      const std::uint32_t run = PutAsciiRun(p, unbounded ? kToNul : l / unit, !unbounded);
      written = written_;
      produced = produced_;
      full = full_;
      p += run * unit;
      l -= run * stride;
      chars += run;
      continue;
    }
    std::uint32_t key = c0, keyBytes = 1;
    if (c0 == 0 || (srcIso2022_ && !srcUcs2_ && IsIso2022Control(c0) && !PlainSingleShiftByte(c0, &shifts))) break;
    if (memoKind_ == MemoKind::kUnit) {
      keyBytes = 2;
    } else if (memoKind_ == MemoKind::kDbcs) {
      const std::uint8_t lead = memo_->lead[c0];
      if (lead == 2 && p[1] != 0) {
        key = (c0 << 8) | p[1];
        keyBytes = 2;
      } else if (lead != 1 && !MemoKey(p, l, &key, &keyBytes)) {
        break;
      }
    }
    const std::uint32_t tag = MemoTag(key, keyBytes);
    const LookupMemo::Slot* pair = MemoPair(key);
    const LookupMemo::Slot* hit = pair[0].tag == tag ? &pair[0] : (pair[1].tag == tag ? &pair[1] : nullptr);
    if (hit == nullptr || hit->status > kLkCombined || hit->read == 0) break;
    put(hit->value, hit->size);
    p += hit->read;
    if (!unbounded) l -= hit->read;
    ++chars;
  }
  written_ = written;
  produced_ = produced;
  full_ = full;
  srcBytes_ += static_cast<std::uint64_t>(p - start);
  srcChars_ += chars;
  xlated_ += chars;
  *at = p;
  *left = l;
}

// Copies the run of plain ASCII bytes at p (l > 0 bytes there, the first
// plain) to out as far as room allows, as they stand in UTF-8 and in every
// charset whose table carries ASCII through; returns the bytes copied.
// Most runs are a word or two: eight bytes at a time, the last eight
// overlapping the ones before, and a shorter run in two overlapping halves,
// without a call.
inline std::uint32_t CopyPlainRun(const std::uint8_t* p, std::uint32_t l, std::uint8_t* out, std::uint64_t room) {
  std::uint32_t run = static_cast<std::uint32_t>(asciirun::PlainBytes(p, l));
  if (run > room) run = static_cast<std::uint32_t>(room);
  if (run < 4) {
    for (std::uint32_t i = 0; i < run; ++i) out[i] = p[i];
    return run;
  }
  if (run < 8) {
    std::memcpy(out, p, 4);
    std::memcpy(out + run - 4, p + run - 4, 4);
    return run;
  }
  for (std::uint32_t i = 0; i + 8 < run; i += 8) std::memcpy(out + i, p + i, 8);
  std::memcpy(out + run - 8, p + run - 8, 8);
  return run;
}

// Whether RunUtf8Prefix may take this translation: into a UCS-2 session
// through a table, from a charset whose characters the general loop looks
// up but for its ISO-2022 controls (no KMBCS shortcuts, EUC-TW controls or
// UCS-2 byte-order marks).
bool Engine::Utf8PrefixApplies() const {
  return dstUcs2_ && !srcUcs2_ && table_ != nullptr && shortcutGroup_ == 0 && !IsKmbcs(src_->charset) &&
         src_->charset != CSID_EUCTW;
}

Utf8Values& Engine::DirectUtf8() {
  Utf8Values& v = memo_->utf8;
  if (!v.ready) {
    // What the one pass copies as it stands, entered so that a lone ASCII
    // character between other characters costs no call.
    for (std::uint32_t c = 0; c < 0x80 && asciiThrough_; ++c)
      if (IsAsciiRunChar(c)) v.one[c] = Utf8Value{{static_cast<std::uint8_t>(c), 0, 0}, 1};
    v.ready = true;
  }
  return v;
}

// The plain ASCII bytes (asciirun::IsPlain) at the start of a word of
// eight source bytes in host order, little-endian: the lowest lane that is
// 0x80 or above or below 0x20 ends them.  Below the first lane under 0x20
// no lane borrows, so the lowest flagged lane is exact.
inline std::uint32_t LeadingPlainBytes(std::uint64_t word) {
  const std::uint64_t stops =
      (word & asciirun::kByteTops) | ((word - asciirun::kEachByte * 0x20) & ~word & asciirun::kByteTops);
  return stops == 0 ? 8 : static_cast<std::uint32_t>(std::countr_zero(stops)) / 8;
}

// Copies the eight bytes at p to out whole; returns how many of them lead
// as plain ASCII (LeadingPlainBytes), the bytes that stand as they are.
inline std::uint32_t CopyPlainWord(const std::uint8_t* p, std::uint8_t* out) {
  const std::uint64_t word = asciirun::Load(p);
  std::memcpy(out, &word, 8);
  return LeadingPlainBytes(word);
}

// The characters from source whose UTF-8 the memo's direct values hold
// (kPairs: a double-byte source, by lead and trail byte), and runs of
// ASCII; stops before the first other character (an entry not made: the
// per-character path of RunUtf8Prefix takes it or stops there), a pair cut
// short by the count or a NUL, and a character whose UTF-8 does not fit
// the room.  Returns the source bytes taken; *written goes on.
template <bool kPairs>
std::uint32_t Engine::RunUtf8Values(const std::uint8_t* source, std::uint32_t length, std::uint64_t* written) {
  const Utf8Values& values = DirectUtf8();
  const std::uint8_t* p = source;
  const std::uint8_t* const end = source + length;
  std::uint8_t* const out = out_;
  const std::uint64_t room = room_;
  const bool asciiWords = asciiThrough_ && std::endian::native == std::endian::little;
  std::uint64_t w = *written;
  // Eight bytes are read and written at a time while the source and the
  // room have them: an ASCII run's word (its length counted) and an
  // entry's four bytes (its size counted), the bytes past what was counted
  // written over by the next step.  Each step takes a byte at least and
  // writes at most three bytes for each it takes.
  for (;;) {
    const std::uint64_t roomLeft = room - w;
    if (end - p <= 8 || roomLeft < 8 + 3) break;
    const std::uint64_t steps = std::min<std::uint64_t>(end - p - 8, (roomLeft - 8) / 3);
    const std::uint8_t* const limit = p + steps;
    if (p >= limit) break;
    while (p < limit) {
      const std::uint32_t c = p[0];
      if (c < 0x80 && asciiWords) {
        const std::uint32_t k = CopyPlainWord(p, out + w);
        w += k;
        p += k;
        if (k > 0) continue;
      }
      const Utf8Value* v = &values.one[c];
      std::uint32_t take = 1;
      if constexpr (kPairs) {
        if (const Utf8Row* row = values.rows[c]; row != nullptr) {
          if (p[1] == 0) goto stopped;
          v = &row->trail[p[1]];
          take = 2;
        }
      }
      if (v->size == 0) goto stopped;
      std::memcpy(out + w, v, sizeof(Utf8Value));
      w += v->size;
      p += take;
    }
  }
  // The last bytes of the count and of the room, written exactly.
  while (p < end) {
    const std::uint32_t c = p[0];
    const Utf8Value* v = &values.one[c];
    std::uint32_t take = 1;
    if constexpr (kPairs) {
      if (const Utf8Row* row = values.rows[c]; row != nullptr) {
        if (end - p < 2 || p[1] == 0) break;
        v = &row->trail[p[1]];
        take = 2;
      }
    }
    const std::uint32_t n = v->size;
    if (n == 0 || n > room - w) break;
    std::memcpy(out + w, v->bytes, n);
    w += n;
    p += take;
  }
stopped:
  *written = w;
  return static_cast<std::uint32_t>(p - source);
}

// Enters the UTF-8 (n bytes) of the character at p, which a lookup of read
// bytes mapped to one unit, into the memo's direct values: a byte that
// leads no pair read alone, or a whole pair.  The controls that end the
// one pass never get an entry.
void Engine::RememberUtf8(const std::uint8_t* p, std::uint32_t left, std::uint32_t read, const std::uint8_t* utf8,
                          std::uint32_t n) {
  const std::uint8_t c = p[0];
  if (memo_ == nullptr || n == 0 || n > 3 || c == 0 || (srcIso2022_ && (c == 0x1B || c == 0x0E || c == 0x0F))) return;
  Utf8Values& values = DirectUtf8();
  Utf8Value* entry = nullptr;
  if (memoKind_ == MemoKind::kByte) {
    if (read == 1) entry = &values.one[c];
  } else if (memoKind_ == MemoKind::kDbcs) {
    std::uint8_t& lead = memo_->lead[c];
    if (lead == 0)
      lead = KNLINT_is_leadbyte(p, KNL_table(src_, tlb::kClassLeadByte), KNLINT_CSTOGRPMAP(src_->charset)) ? 2 : 1;
    if (lead == 1 && read == 1) {
      entry = &values.one[c];
    } else if (lead == 2 && read == 2 && left >= 2 && p[1] != 0) {
      Utf8Row*& row = values.rows[c];
      if (row == nullptr) row = static_cast<Utf8Row*>(std::calloc(1, sizeof(Utf8Row)));
      if (row != nullptr) entry = &row->trail[p[1]];  // no memory: looked up as before
    }
  }
  if (entry == nullptr) return;
  std::memcpy(entry->bytes, utf8, n);
  entry->size = static_cast<std::uint8_t>(n);
}

// Whether a UCS-2 unit of a looked-up value is left to the two passes
// through UCS-2: surrogates, U+FFFD (which the caller checks against the
// source), the byte-order marks and U+FFFF.
inline bool LeftToUcs2Pass(std::uint32_t u) {
  return (u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF || u >= 0xFFFD;
}

// The leading characters of a counted source in UTF-8, as the general loop
// followed by UCS-2 to UTF-8 would write them: ASCII runs and characters
// the table maps (through the memo once it is made).  Stops before the
// first other character (a NUL, an ISO-2022 control of a source that takes
// them, an unmapped character, which a fallback or substitute would take,
// a value with a unit LeftToUcs2Pass, a character cut short by the count)
// and before a character whose UTF-8 does not fit the room whole.  Returns
// the source bytes taken; written_ holds the bytes written.
std::uint32_t Engine::RunUtf8Prefix(const std::uint8_t* source, std::uint32_t length) {
  const std::uint8_t* p = source;
  std::uint32_t l = length;
  const std::uint64_t room = room_;
  std::uint64_t written = 0;
  int shifts = -1;  // the source's designated single-shift sets, once asked
  // The engine's state in locals: the output may alias anything, and they
  // would be read again after every write.
  std::uint8_t* const out = out_;
  const bool asciiThrough = asciiThrough_, iso2022 = srcIso2022_;
  const MemoKind kind = memoKind_;
  // The direct values, once the memo is made; not while the source has a
  // set designated for a single shift, whose byte is then a control.
  const bool direct = (kind == MemoKind::kByte || kind == MemoKind::kDbcs) &&
                      (!iso2022 || (PlainSingleShiftByte(0x8E, &shifts) && PlainSingleShiftByte(0x8F, &shifts)));
  while (l > 0) {
    if (direct && memo_ != nullptr) {
      const std::uint32_t took =
          kind == MemoKind::kDbcs ? RunUtf8Values<true>(p, l, &written) : RunUtf8Values<false>(p, l, &written);
      p += took;
      l -= took;
      if (l == 0) break;
    }
    const std::uint32_t c0 = p[0];
    if (asciiThrough && IsAsciiRunChar(c0)) {
      const std::uint32_t run = CopyPlainRun(p, l, out + written, room - written);
      if (run == 0) break;
      written += run;
      p += run;
      l -= run;
      continue;
    }
    if (c0 == 0 || (iso2022 && IsIso2022Control(c0) && !PlainSingleShiftByte(c0, &shifts))) break;
    // The memo first, away from the end of the count (as in RunFast).
    const LookupMemo::Slot* hit = nullptr;
    if (memo_ != nullptr && l >= kLocalKeyRoom) {
      std::uint32_t key = c0, keyBytes = 1;
      bool keyed = kind == MemoKind::kByte;
      if (kind == MemoKind::kDbcs) {
        const std::uint8_t lead = memo_->lead[c0];
        if (lead == 2 && p[1] != 0) {
          key = (c0 << 8) | p[1];
          keyBytes = 2;
          keyed = true;
        } else {
          keyed = lead == 1;
        }
      }
      if (keyed) {
        const std::uint32_t tag = MemoTag(key, keyBytes);
        const LookupMemo::Slot* pair = MemoPair(key);
        hit = pair[0].tag == tag ? &pair[0] : (pair[1].tag == tag ? &pair[1] : nullptr);
        if (hit != nullptr && (hit->status > kLkCombined || hit->read == 0)) break;
      }
    }
    const std::uint8_t* value;
    std::uint32_t valueSize, read;
    std::uint8_t looked[kLookupRoom];
    if (hit != nullptr) {
      value = hit->value;
      valueSize = hit->size;
      read = hit->read;
    } else {
      // The last bytes of the count are read from a terminated copy, as in
      // the general loop, so that no reader looks past the count.
      std::uint8_t local[kLocalKeyRoom + 2];
      const std::uint8_t* keyAt = p;
      if (l < kLocalKeyRoom) {
        std::memset(local, 0, sizeof local);
        std::memcpy(local, p, l);
        keyAt = local;
      }
      std::uint32_t status = kLkUnmapped;
      valueSize = kLookupRoom;
      read = Lookup(keyAt, l, looked, &valueSize, &status);
      if (status > kLkCombined || read == 0 || read > l) break;
      value = looked;
    }
    if (valueSize == 2) {
      // One unit, as most values are.
      const std::uint32_t u = tlb::tlb_get_u16(value);
      const std::uint32_t n = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
      if (LeftToUcs2Pass(u) || n > room - written) break;
      std::uint8_t* o = out + written;
      if (n == 1) {
        o[0] = static_cast<std::uint8_t>(u);
      } else if (n == 2) {
        o[0] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
        o[1] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      } else {
        o[0] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
        o[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
        o[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      }
      if (direct) RememberUtf8(p, l, read, o, n);
      written += n;
      p += read;
      l -= read;
      continue;
    }
    if (valueSize % 2 != 0) break;
    std::uint8_t utf8[kLookupRoom / 2 * 3];
    std::uint32_t n = 0;
    bool plain = true;
    for (std::uint32_t i = 0; i < valueSize && plain; i += 2) {
      const std::uint32_t u = tlb::tlb_get_u16(value + i);
      if (LeftToUcs2Pass(u)) {
        plain = false;
      } else if (u < 0x80) {
        utf8[n++] = static_cast<std::uint8_t>(u);
      } else if (u < 0x800) {
        utf8[n++] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
        utf8[n++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      } else {
        utf8[n++] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
        utf8[n++] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
        utf8[n++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      }
    }
    if (!plain || n == 0 || n > room - written) break;
    CopyShort(out + written, utf8, n);
    written += n;
    p += read;
    l -= read;
  }
  written_ = written;
  return static_cast<std::uint32_t>(p - source);
}

bool Engine::CallFallback(wpSTRXlateFN fn, std::uint16_t param, std::uint8_t* p, std::uint32_t left,
                          std::uint32_t* consumed, std::uint32_t* chars) {
  if (fn == nullptr) return false;
  wptSTRDetailStructTag d{};
  std::uint8_t* q = p;
  const wpkSTRStatus st = fn(dst_, src_, out_ == nullptr ? nullptr : out_ + written_, RoomLeft(), &q, left,
                             binary_ ? 1 : 0, flags_ & ~kXlateTerminate, &d, param);
  ReleaseMemo();
  if (st != wpkSTRSuccess && st != wpkSTROutputTooSmall) return false;
  Accept(d, st);
  *consumed = d.sourceBytes;
  *chars = d.sourceChars;
  xlated_ += d.translatedChars;
  resultFlags_ |= d.resultFlags;
  return true;
}

// KMBCS characters already in the target's bytes at p: with runs, the bare
// bytes (a group-0x10 lead byte with its trail byte) up to the next group
// byte; else one character in group form (0x10 lead trail, 0x10 0x10 byte,
// 0x01 byte).  Writes them, returns the source bytes taken (0: none) and
// sets the characters.
std::uint32_t Engine::CopyInTargetForm(const std::uint8_t* p, std::uint32_t avail, std::uint32_t maxChars,
                                       std::uint32_t* chars) {
  auto present = [&](std::uint32_t i) { return i < avail && p[i] != 0; };
  if (shortcutRuns_) {
    std::uint32_t i = 0, n = 0;
    while (n < maxChars && present(i) && !IsGroupByte(p[i])) {
      std::uint32_t size = 1;
      if (shortcutGroup_ == kGroupJapanese && p[i] >= 0x80 && KNLINT_is_leadbyte(p + i, leadTable_, kGroupJapanese)) {
        if (!present(i + 1)) break;  // a pair cut short: the lookup decides
        size = 2;
      }
      Put(p + i, size);
      i += size;
      ++n;
    }
    if (i > 0) *chars = n;
    return i;
  }
  if (p[0] != shortcutGroup_ || maxChars == 0) return 0;
  if (shortcutGroup_ == kGroupLatin1) {
    if (!present(1) || p[1] < 0x80) return 0;
    Put(p + 1, 1);
    *chars = 1;
    return 2;
  }
  if (!present(1) || !present(2)) return 0;
  if (p[1] == kGroupJapanese) Put(p + 2, 1);  // a one-byte character: group, group, byte
  else Put(p + 1, 2);
  *chars = 1;
  return 3;
}

// Hands length source bytes (counted) or the text up to its NUL to the
// destination's code converter, when it has one; applies its counts.
bool Engine::HandToConverter(std::uint8_t* p, std::uint32_t length, bool counted, std::uint32_t* consumed,
                             std::uint32_t* chars) {
  const wptSTRCallbackBlockTag* cb = dst_->callbacks;
  if (cb == nullptr || cb->xlate == nullptr || (counted && length == 0)) return false;
  wptSTRDetailStructTag d{};
  std::uint8_t* q = p;
  const std::uint32_t room = RoomLeft();
  const std::uint32_t flags = (flags_ & kXlateNoSubst) | (counted ? kXlateCounted : 0);
  const wpkSTRStatus st = cb->xlate(dst_, src_, out_ == nullptr ? nullptr : out_ + written_, room, &q,
                                    counted ? length : kToNul, binary_ ? 1 : 0, flags, &d, cb->xlateParam);
  ReleaseMemo();
  if (st != wpkSTRSuccess && st != wpkSTROutputTooSmall) return false;
  Accept(d, d.outputBytes <= room ? st : wpkSTROutputTooSmall);
  *consumed += d.sourceBytes;
  *chars += d.sourceChars;
  xlated_ += d.translatedChars;
  resultFlags_ |= d.resultFlags;
  return true;
}

// An ISO-2022 control at p in a source session of an ISO-2022 charset; a
// handled switch hands the run of text up to the next control (within the
// count) to the new table's code converter, when it has one.
bool Engine::TryIso2022(std::uint8_t* p, std::uint32_t avail, std::uint32_t left, bool controlAsChar,
                        std::uint32_t* consumed, std::uint32_t* chars) {
  const std::uint8_t b = p[0];
  if (!IsIso2022Control(b)) return false;
  wptSTRDetailStructTag d{};
  // The handler writes a single-shift character itself: it gets the real
  // room in both forms, so that it never writes past the output.
  const std::uint32_t room = RoomLeft();
  const wpkSTRStatus st =
      wpSTRIDoISO2022Cmd(src_, dst_, room, p, avail, out_ == nullptr ? nullptr : out_ + written_, &d);
  ReleaseMemo();
  if (st == wpkSTRSuccess) {
    Accept(d, st);
    *consumed = d.sourceBytes;
    *chars = d.sourceChars;
    xlated_ += d.translatedChars;
    table_ = KNL_table(dst_, tlb::kClassXlate);
    asciiThrough_ = table_ != nullptr && table_[tlb::kHdrAsciiThrough] == 0;
    ReleaseMemo();
    // The run never reaches past the count: a counted source's characters
    // take a byte at least.
    const std::uint32_t most = left == kToNul ? kToNul : (left > *chars ? left - *chars : 0);
    std::uint32_t run = 0;
    while (run < most && run < avail - *consumed && !EndsConverterRun(p[*consumed + run])) ++run;
    if (run > 0) HandToConverter(p + *consumed, run, true, consumed, chars);
    return true;
  }
  // Not handled: a control written as a character into a KMBCS or UCS-2
  // destination from another charset (string form only).
  if (!controlAsChar || binary_ || !(IsKmbcs(dst_->charset) || dstUcs2_) || IsKmbcs(src_->charset) || srcUcs2_) return false;
  if (dstUcs2_) {
    const std::uint8_t unit[2] = {b, 0};
    Put(unit, 2);
  } else {
    const std::uint8_t ctl[2] = {kControlGroup, static_cast<std::uint8_t>(b < 0x20 ? b + 0x20 : b)};
    Put(ctl, 2);
  }
  *consumed = d.sourceBytes > 0 ? d.sourceBytes : 1;
  *chars = 1;
  xlated_ += 1;
  return true;
}

wpkSTRStatus Engine::Run(std::uint8_t* source, std::uint32_t length, wptSTRDetailStructTag* detail) {
  const bool unbounded = length == kToNul;
  const bool stopAtNul = unbounded || (flags_ & (kXlateTerminate | kXlateFillZeros)) != 0;
  const std::uint8_t* unk = dst_->unkChar;
  const std::uint32_t unkLen = unk == nullptr ? 0 : (dstUcs2_ ? 2 : static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(unk))));
  const CSID secondaryCharset = secondary_ ? tlb::tlb_get_u16(secondary_ + tlb::kHdrCharset) : 0;
  const std::uint32_t unitSize = srcUcs2_ ? 2 : 1;
  // ISO-2022 decoding makes the source read the charset of the set it
  // invokes; the invocation ends with the text.
  const CSID srcCharset = src_->charset;
  std::uint8_t* p = source;
  std::uint32_t left = unbounded ? 0xFFFFFFFFu : length;  // characters (string) or bytes (binary)

  while (unbounded || left > 0) {
    if (FastLoopApplies(unbounded)) {
      RunFast(&p, &left, unbounded);
      if (left == 0) break;
    }
    // Bytes of source known to be there: a counted binary source ends at its count.
    const std::uint32_t avail = binary_ && !unbounded ? left : 0xFFFFFFFFu;
    if (avail < unitSize) break;
    const std::uint32_t c0 = srcUcs2_ ? tlb::tlb_get_u16(p) : p[0];
    std::uint32_t consumed = 0, chars = 1;
    bool translated = true;
    // The tables map C0 and C1 controls too: in a source of an ISO-2022
    // charset the escape sequences and shifts go to the ISO-2022 handler
    // first, and only what it does not handle is looked up.
    const bool iso2022Control = !srcUcs2_ && IsIso2022Control(c0) && srcIso2022_;
    if (iso2022Control && TryIso2022(p, avail, unbounded ? kToNul : left, false, &consumed, &chars)) {
      translated = false;  // counted by the handler
    } else if (c0 == 0) {
      if (stopAtNul) break;
      PutZeros(dstUcs2_ ? 2 : 1);
      consumed = unitSize;
    } else if (asciiThrough_ && IsAsciiRunChar(c0)) {
      const std::uint32_t most = unbounded ? 0xFFFFFFFFu : (binary_ ? left / unitSize : left);
      chars = PutAsciiRun(p, most, !unbounded);
      consumed = chars * unitSize;
    } else if (src_->charset == CSID_EUCTW && c0 < 0x20) {
      // EUC-TW controls are single bytes, whatever the key reader makes of them.
      const std::uint8_t unit[2] = {static_cast<std::uint8_t>(c0), 0};
      Put(unit, dstUcs2_ ? 2 : 1);
      consumed = 1;
    } else if (shortcutGroup_ != 0 &&
               (consumed = CopyInTargetForm(p, avail, unbounded || binary_ ? 0xFFFFFFFFu : left, &chars)) > 0) {
      // Written as it stands.
    } else {
      // A character at the end of a counted source is read from a
      // terminated copy, so that no reader looks past the count.
      std::uint8_t local[kLocalKeyRoom + 2] = {};
      std::uint8_t* keyAt = p;
      if (avail < kLocalKeyRoom) {
        std::memcpy(local, p, avail);
        keyAt = local;
      }
      std::uint8_t value[kLookupRoom];
      std::uint32_t valueSize = kLookupRoom, status = kLkUnmapped, read = 0;
      if (table_ != nullptr) read = Lookup(keyAt, avail, value, &valueSize, &status);
      if (status <= kLkCombined && read > 0 && read <= avail) {
        Put(value, valueSize);
        consumed = read;
      } else {
        const std::uint32_t size = SourceCharSize(src_, keyAt, avail);
        std::uint32_t fbChars = 0;
        const wptSTRCallbackBlockTag* cb = dst_->callbacks;
        const std::uint32_t charsLeft = unbounded ? 0xFFFFFFFFu : left;
        bool handled = false;
        if (srcUcs2_ && (c0 == 0xFEFF || c0 == 0xFFFE)) {
          wptSTRDetailStructTag d{};
          const std::uint32_t units = unbounded ? 0xFFFFFFFFu : (binary_ ? left / 2 : left);
          if (KNLINT_ByteOrderMarkHandler(p, units, stopAtNul, &d) == wpkSTRSuccess) {
            consumed = d.sourceBytes;
            translated = false;
            handled = true;
          }
        }
        if (!handled && cb != nullptr) {
          // A fallback reads the terminated copy of a character at the end
          // of a counted source, so that it cannot read past the count.
          handled = CallFallback(cb->xlateFallback, cb->xlateFallbackParam, keyAt, charsLeft, &consumed, &fbChars) ||
                    CallFallback(cb->userFallback, cb->userFallbackParam, keyAt, charsLeft, &consumed, &fbChars);
          if (handled) {
            if (consumed == 0) consumed = size;
            chars = fbChars > 0 ? fbChars : 1;
            translated = false;  // the fallback counted its characters
          }
        }
        if (!handled && iso2022Control && TryIso2022(p, avail, unbounded ? kToNul : left, true, &consumed, &chars)) {
          handled = true;
          translated = false;  // counted by the handler
        }
        if (!handled && (flags_ & kXlateSwitch2022) != 0 && IsKmbcs(src_->charset)) {
          // Designate the set of the character's group and read the
          // character again through its table.
          wptSTRDetailStructTag d{};
          const std::uint32_t roomLeft = RoomLeft();
          const wpkSTRStatus switched =
              wpSTRIKMBCS2022Switch(src_, dst_, roomLeft, p, out_ == nullptr ? nullptr : out_ + written_, &d);
          ReleaseMemo();
          if (switched == wpkSTRSuccess) {
            Accept(d, d.outputBytes <= roomLeft ? wpkSTRSuccess : wpkSTROutputTooSmall);
            xlated_ += d.translatedChars;
            table_ = KNL_table(dst_, tlb::kClassXlate);
            asciiThrough_ = table_ != nullptr && table_[tlb::kHdrAsciiThrough] == 0;
            ReleaseMemo();
            // A set that a code converter writes takes the rest of the text.
            std::uint32_t handedBytes = 0, handedChars = 0;
            if (!HandToConverter(p, left, !unbounded, &handedBytes, &handedChars) || handedBytes == 0) continue;
            consumed = handedBytes;
            chars = handedChars > 0 ? handedChars : 1;
            translated = false;  // counted by the converter
            handled = true;
          }
        }
        if (!handled && secondary_ != nullptr && src_->charset == secondaryCharset) {
          valueSize = kLookupRoom;
          status = kLkUnmapped;
          const std::uint8_t* q = keyAt;
          read = KNLINT_lookup(&q, 0, secondary_, value, &valueSize, &status, src_, optGroup_);
          if (status <= kLkCombined && read > 0 && read <= avail) {
            Put(value, valueSize);
            consumed = read;
            resultFlags_ |= kXlateSecondary;
            handled = true;
          }
        }
        if (!handled && (flags_ & kXlateNoSubst) == 0 && unkLen > 0) {
          Put(unk, unkLen);
          resultFlags_ |= kXlateSubstituted;
          consumed = size;
          handled = true;
        }
        if (!handled) {
          resultFlags_ |= kXlateDropped;
          consumed = size;
          translated = false;
        }
      }
    }
    if (consumed == 0) consumed = unitSize;  // never stand still
    if (!unbounded && binary_ && consumed > left) consumed = left;
    if (stopAtNul && !srcUcs2_ && avail == 0xFFFFFFFFu) {
      // In a terminated source a NUL inside a multi-byte character ends the
      // text: stepping over the whole character would pass the terminator.
      std::uint32_t k = 1;
      while (k < consumed && p[k] != 0) ++k;
      consumed = k;
    }
    p += consumed;
    srcBytes_ += consumed;
    srcChars_ += chars;
    if (translated) xlated_ += chars;
    if (!unbounded) {
      const std::uint32_t step = binary_ ? consumed : chars;
      left = step >= left ? 0 : left - step;
    }
  }

  // Zero-fill the rest of a counted source that stopped at its NUL.
  if ((flags_ & kXlateTerminate) == 0 && (flags_ & kXlateFillZeros) != 0 && out_ != nullptr && !unbounded && left > 0) {
    std::uint64_t zeros;
    if (!binary_) zeros = std::uint64_t(left) * (dstUcs2_ ? 2 : 1);
    else if (srcUcs2_) zeros = std::uint64_t(left / 2) * (dstUcs2_ ? 2 : 1);
    else zeros = std::uint64_t(left) * (dstUcs2_ ? 2 : 1);
    for (std::uint64_t i = 0; i < zeros; ++i) PutZeros(1);
  }
  if ((flags_ & kXlateTerminate) != 0 && outSize_ > 0) {
    out_[written_] = 0;
    if (dstUcs2_ && (outSize_ == kRoomUnbounded || written_ + 1 < outSize_)) out_[written_ + 1] = 0;
  }

  // ISO-2022 wind-up: decoding state cleared, an encoding destination
  // returned to its base charset.
  if (dst_->iso2022[kIso2022Base] != 0 && dst_->charset != dst_->iso2022[kIso2022Base]) {
    wptSTRDetailStructTag d{};
    const std::uint32_t roomLeft = RoomLeft();
    // A terminated output keeps its terminator after the sequence: the room
    // kept back for it is offered along.
    const bool terminate = (flags_ & kXlateTerminate) != 0 && outSize_ > 0;
    const std::uint32_t room = terminate && !full_ && roomLeft < 0xFFFFFFFEu ? roomLeft + termSize_ : roomLeft;
    const wpkSTRStatus st = wpSTRIKMBCS2022Terminate(dst_->iso2022[kIso2022Base], room,
                                                     out_ == nullptr || full_ ? nullptr : out_ + written_, &d,
                                                     terminate ? 1 : 0);
    Accept(d, st == wpkSTRSuccess && d.outputBytes <= roomLeft ? wpkSTRSuccess : wpkSTROutputTooSmall);
    wpSTRIRestoreBaseCharset(src_, dst_);
  }
  std::memset(src_->iso2022, 0, sizeof src_->iso2022);
  std::memset(dst_->iso2022, 0, sizeof dst_->iso2022);
  // The source reads its own charset again, so that a text that shifted
  // it does not change how the next text of the session reads.
  src_->charset = srcCharset;

  if (detail != nullptr) {
    detail->resultFlags = resultFlags_;
    detail->sourceBytes += static_cast<std::uint32_t>(srcBytes_);
    detail->outputBytes += static_cast<std::uint32_t>(produced_);
    detail->sourceChars += static_cast<std::uint32_t>(srcChars_);
    detail->translatedChars += static_cast<std::uint32_t>(xlated_);
  }
  return full_ ? wpkSTROutputTooSmall : wpkSTRSuccess;
}

// Whether RunFromUtf8Prefix may take this translation: from a UCS-2
// session without combining marks to read on (each character is one unit,
// remembered by it) through a table into a charset the engine writes value
// by value (not KMBCS, whose groups a translation may switch).
bool Engine::FromUtf8PrefixApplies() const {
  return srcUcs2_ && !dstUcs2_ && table_ != nullptr && memoKind_ == MemoKind::kUnit && !IsKmbcs(dst_->charset);
}

// The UTF-8 character at p (l > 0 bytes there, p[0] not ASCII) as the
// UTF-8 decoder reads it when well formed: its unit and its length, 0 for
// what the decoder turns into U+FFFD or stops at (an invalid, overlong or
// surrogate sequence, one beyond U+FFFF, one cut short by the count) and
// for the units above the surrogates that are LeftToUcs2Pass.
inline std::uint32_t ReadUtf8Unit(const std::uint8_t* p, std::uint32_t l, std::uint32_t* unit) {
  const std::uint32_t c0 = p[0];
  if (c0 >= 0xC2 && c0 < 0xE0) {
    if (l < 2 || (p[1] & 0xC0) != 0x80) return 0;
    *unit = (c0 & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c0 >= 0xE0 && c0 < 0xF0) {
    // Two trail bytes, then the overlong forms (below U+0800) by value.
    if (l < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    const std::uint32_t u = (c0 & 0x0F) << 12 | (p[1] & 0x3FU) << 6 | (p[2] & 0x3F);
    if (u < 0x800 || LeftToUcs2Pass(u)) return 0;
    *unit = u;
    return 3;
  }
  return 0;
}

// Enters the value of n bytes that a lookup of the one unit found into the
// memo's values by unit, when the memo is made, the value fits an entry and
// the row can be made.
void Engine::RememberUnitValue(std::uint32_t unit, const std::uint8_t* value, std::uint32_t n) {
  if (memo_ == nullptr || n == 0 || n > sizeof UnitValue::bytes) return;
  UnitRow*& row = memo_->unitRows[unit >> 8];
  if (row == nullptr && (row = static_cast<UnitRow*>(std::calloc(1, sizeof(UnitRow)))) == nullptr) return;
  UnitValue& v = row->low[unit & 0xFF];
  std::memcpy(v.bytes, value, n);
  v.size = static_cast<std::uint8_t>(n);
}

// The characters from source whose values the memo's rows by unit hold,
// and runs of ASCII, while the count and the room have more than eight
// bytes left; stops before the first other character (no entry: the
// per-character path of RunFromUtf8Prefix reads it, takes it or stops
// there).  The units the key reader leaves to the two passes (surrogates,
// U+FEFF, U+FFFD and above) and NUL never have an entry, so only overlong
// forms are checked here.  Eight bytes of an ASCII run and an entry's four
// bytes are written at a time, the bytes past what was counted written
// over by the next step, never past the room: each step takes a byte at
// least and writes at most three bytes for each.  Returns the source bytes
// taken; *written goes on.
std::uint32_t Engine::RunUnitValues(const std::uint8_t* source, std::uint32_t length, std::uint64_t* written) {
  const std::uint8_t* p = source;
  const std::uint8_t* const end = source + length;
  std::uint8_t* const out = out_;
  UnitRow* const* const rows = memo_->unitRows;
  const bool asciiWords = asciiThrough_ && std::endian::native == std::endian::little;
  std::uint64_t w = *written;
  for (;;) {
    const std::uint64_t roomLeft = room_ - w;
    if (end - p <= 8 || roomLeft < 8 + 3) break;
    const std::uint8_t* const limit = p + std::min<std::uint64_t>(end - p - 8, (roomLeft - 8) / 3);
    if (p >= limit) break;
    while (p < limit) {
      const std::uint32_t c0 = p[0];
      std::uint32_t unit = c0, bytes = 1;
      if (c0 < 0x80) {
        if (asciiWords) {
          const std::uint32_t k = CopyPlainWord(p, out + w);
          w += k;
          p += k;
          if (k > 0) continue;
        }
      } else if (c0 >= 0xE0 && c0 < 0xF0) {
        if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) goto stopped;
        unit = (c0 & 0x0F) << 12 | (p[1] & 0x3FU) << 6 | (p[2] & 0x3F);
        if (unit < 0x800) goto stopped;
        bytes = 3;
      } else if (c0 >= 0xC2 && c0 < 0xE0) {
        if ((p[1] & 0xC0) != 0x80) goto stopped;
        unit = (c0 & 0x1F) << 6 | (p[1] & 0x3F);
        bytes = 2;
      } else {
        goto stopped;
      }
      const UnitRow* row = rows[unit >> 8];
      if (row == nullptr || row->low[unit & 0xFF].size == 0) goto stopped;
      std::memcpy(out + w, &row->low[unit & 0xFF], sizeof(UnitValue));
      w += row->low[unit & 0xFF].size;
      p += bytes;
    }
  }
stopped:
  *written = w;
  return static_cast<std::uint32_t>(p - source);
}

// The leading characters of a counted UTF-8 source, translated as the
// UTF-8 decoder into this UCS-2 source session followed by the general
// loop would: ASCII runs and the characters whose unit the table maps
// (once the memo is made, through its values by unit a word at a time,
// else the memo), each unit read straight from its UTF-8.  Stops before
// the first other character (a NUL, a sequence the decoder does not read
// as a character of the BMP, a unit LeftToUcs2Pass, an unmapped character,
// which a fallback or substitute would take) and before a value that does
// not fit the room whole.  Returns the source bytes taken; written_ holds
// the bytes written.
std::uint32_t Engine::RunFromUtf8Prefix(const std::uint8_t* source, std::uint32_t length) {
  const std::uint8_t* p = source;
  std::uint32_t l = length;
  const std::uint64_t room = room_;
  std::uint64_t written = 0;
  // The engine's state in locals: the output may alias anything, and they
  // would be read again after every write.
  std::uint8_t* const out = out_;
  const bool asciiThrough = asciiThrough_;
  while (l > 0) {
    if (memo_ != nullptr) {
      // What the memo's values by unit hold, a word at a time.
      const std::uint32_t took = RunUnitValues(p, l, &written);
      p += took;
      l -= took;
      if (l == 0) break;
    }
    const std::uint32_t c0 = p[0];
    if (asciiThrough && IsAsciiRunChar(c0)) {
      // A single character between words of another script, or a run.
      std::uint32_t run = 1;
      if (l > 1 && IsAsciiRunChar(p[1])) run = CopyPlainRun(p, l, out + written, room - written);
      else if (room > written) out[written] = static_cast<std::uint8_t>(c0);
      else run = 0;
      if (run == 0) break;
      written += run;
      p += run;
      l -= run;
      continue;
    }
    std::uint32_t unit = c0, bytes = 1;
    if (c0 >= 0x80) bytes = ReadUtf8Unit(p, l, &unit);
    if (c0 == 0 || bytes == 0) break;
    const UnitRow* row = memo_ != nullptr ? memo_->unitRows[unit >> 8] : nullptr;
    if (row != nullptr && row->low[unit & 0xFF].size != 0) {
      const UnitValue& v = row->low[unit & 0xFF];
      if (v.size > room - written) break;
      CopyShort(out + written, v.bytes, v.size);
      written += v.size;
      p += bytes;
      l -= bytes;
      continue;
    }
    const LookupMemo::Slot* hit = nullptr;
    if (memo_ != nullptr) {
      const std::uint32_t tag = MemoTag(unit, 2);
      const LookupMemo::Slot* pair = MemoPair(unit);
      hit = pair[0].tag == tag ? &pair[0] : (pair[1].tag == tag ? &pair[1] : nullptr);
    }
    const std::uint8_t* value;
    std::uint32_t valueSize;
    std::uint8_t looked[kLookupRoom];
    if (hit != nullptr) {
      if (hit->status > kLkCombined || hit->read != 2) break;
      value = hit->value;
      valueSize = hit->size;
    } else {
      // The unit as the decoder writes it, terminated.
      const std::uint8_t key[4] = {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8), 0, 0};
      std::uint32_t status = kLkUnmapped;
      valueSize = kLookupRoom;
      if (Lookup(key, 2, looked, &valueSize, &status) != 2 || status > kLkCombined) break;
      value = looked;
    }
    if (valueSize == 0 || valueSize > room - written) break;
    CopyShort(out + written, value, valueSize);
    RememberUnitValue(unit, value, valueSize);
    written += valueSize;
    p += bytes;
    l -= bytes;
  }
  written_ = written;
  return static_cast<std::uint32_t>(p - source);
}

wpkSTRStatus Translate(std::uint8_t* source, std::uint32_t length, QNO_INFO* src, std::uint8_t* out,
                       std::uint32_t outSize, std::uint16_t flags, QNO_INFO* dst, wptSTRDetailStructTag* detail,
                       bool binary) {
  if (src == nullptr || dst == nullptr || source == nullptr) return wpkSTRFailure;
  Engine engine(src, dst, out, outSize, flags, binary);
  return engine.Run(source, length, detail);
}

}  // namespace

wpkSTRStatus KNL_b_xlate_utf8_prefix(const std::uint8_t* source, std::uint32_t length, QNO_INFO* src,
                                     std::uint8_t* out, std::uint32_t outSize, QNO_INFO* dst, std::uint32_t* consumed,
                                     std::uint32_t* written) {
  *consumed = 0;
  *written = 0;
  if (src == nullptr || dst == nullptr || source == nullptr || out == nullptr) return wpkSTRFailure;
  Engine engine(src, dst, out, outSize, 0, true);
  if (!engine.Utf8PrefixApplies()) return wpkSTRSuccess;
  *consumed = engine.RunUtf8Prefix(source, length);
  *written = static_cast<std::uint32_t>(engine.Written());
  return wpkSTRSuccess;
}

wpkSTRStatus KNL_b_xlate_from_utf8_prefix(const std::uint8_t* source, std::uint32_t length, QNO_INFO* src,
                                          std::uint8_t* out, std::uint32_t outSize, QNO_INFO* dst,
                                          std::uint32_t* consumed, std::uint32_t* written) {
  *consumed = 0;
  *written = 0;
  if (src == nullptr || dst == nullptr || source == nullptr || out == nullptr) return wpkSTRFailure;
  Engine engine(src, dst, out, outSize, 0, true);
  if (!engine.FromUtf8PrefixApplies()) return wpkSTRSuccess;
  *consumed = engine.RunFromUtf8Prefix(source, length);
  *written = static_cast<std::uint32_t>(engine.Written());
  return wpkSTRSuccess;
}

wpkSTRStatus KNL_xlate_string(std::uint8_t* source, std::uint32_t length, QNO_INFO* src, std::uint8_t* out,
                              std::uint32_t outSize, std::uint16_t flags, QNO_INFO* dst, wptSTRDetailStructTag* detail) {
  return Translate(source, length, src, out, outSize, flags, dst, detail, false);
}

wpkSTRStatus KNL_b_xlate_string(std::uint8_t* source, std::uint32_t length, QNO_INFO* src, std::uint8_t* out,
                                std::uint32_t outSize, std::uint16_t flags, QNO_INFO* dst,
                                wptSTRDetailStructTag* detail) {
  return Translate(source, length, src, out, outSize, flags, dst, detail, true);
}

void KNLINT_free_xlate_memos(QNO_INFO* s) {
  auto* set = static_cast<MemoSet*>(s->xlateMemo);
  if (set != nullptr)
    for (MemoSet::Entry& e : set->entry) FreeMemo(e.memo);
  std::free(set);
  s->xlateMemo = nullptr;
}

std::uint32_t KNLINT_direct_utf8_entries(const QNO_INFO* s) {
  const auto* set = static_cast<const MemoSet*>(s->xlateMemo);
  std::uint32_t n = 0;
  if (set == nullptr) return 0;
  auto count = [&](const Utf8Value* values) {
    for (std::uint32_t i = 0; i < 256; ++i) n += values[i].size != 0;
  };
  for (const MemoSet::Entry& e : set->entry) {
    if (e.memo == nullptr) continue;
    count(e.memo->utf8.one);
    for (const Utf8Row* row : e.memo->utf8.rows)
      if (row != nullptr) count(row->trail);
  }
  return n;
}

wpkSTRStatus KNLINT_ByteOrderMarkHandler(std::uint8_t* source, std::uint32_t units, bool stopAtNul,
                                         wptSTRDetailStructTag* detail) {
  const std::uint16_t first = static_cast<std::uint16_t>(tlb::tlb_get_u16(source));
  if (first != 0xFEFF && first != 0xFFFE) return 0xFFFF;
  if (first == 0xFFFE) {
    for (std::uint32_t i = 0; i < units; ++i) {
      std::uint8_t* u = source + 2 * i;
      if (stopAtNul && u[0] == 0 && u[1] == 0) break;
      const std::uint8_t t = u[0];
      u[0] = u[1];
      u[1] = t;
    }
  }
  if (detail != nullptr) {
    detail->sourceBytes = 2;
    detail->outputBytes = 0;
    detail->sourceChars = 1;
    detail->translatedChars = 0;
  }
  return wpkSTRSuccess;
}

namespace {

// The translation tables a session was given for pairs of charsets: a
// session whose table changes with every text (header strings in changing
// charsets) finds the table again without searching the whole library or
// resolving its header to its block.  A choice holds within one mapping of
// the library; the oldest is replaced.
constexpr std::uint32_t kXlateChoices = 16;
struct XlateChoices {
  struct Choice {
    std::uint32_t generation;  // 0: empty
    CSID from, to;
    const std::uint8_t* block;
  };
  Choice choice[kXlateChoices];
  std::uint32_t next;
};

const std::uint8_t* RememberedXlateTable(const QNO_INFO* dst, std::uint32_t generation, CSID from, CSID to) {
  const auto* choices = static_cast<const XlateChoices*>(dst->xlateChoices);
  if (choices == nullptr) return nullptr;
  for (const XlateChoices::Choice& c : choices->choice)
    if (c.generation == generation && c.from == from && c.to == to) return c.block;
  return nullptr;
}

void RememberXlateTable(QNO_INFO* dst, std::uint32_t generation, CSID from, CSID to, const std::uint8_t* block) {
  auto* choices = static_cast<XlateChoices*>(dst->xlateChoices);
  if (choices == nullptr) {
    choices = static_cast<XlateChoices*>(std::calloc(1, sizeof(XlateChoices)));
    if (choices == nullptr) return;  // searched again next time
    dst->xlateChoices = choices;
  }
  choices->choice[choices->next] = {generation, from, to, block};
  choices->next = (choices->next + 1) % kXlateChoices;
}

}  // namespace

wpkSTRStatus wpSTRISetupXlateTables(QNO_INFO* src, QNO_INFO* dst, std::uint16_t replace) {
  if (src == nullptr || dst == nullptr) return wpkSTRFailure;
  const std::uint8_t* held = KNL_table(dst, tlb::kClassXlate);
  if (held != nullptr) {
    const CSID a = tlb::tlb_get_u16(held + tlb::kHdrCharset);
    const CSID b = tlb::tlb_get_u16(held + tlb::kHdrSecondCharset);
    // The held table must join the two charsets of this call: a table that
    // merely names the source charset would translate into a third one.
    if ((a == src->charset && b == dst->charset) || (b == src->charset && a == dst->charset)) return wpkSTRSuccess;
    if (replace == 0) return wpkSTRXlateTaken;
    wpSTRICallbackCleanup(dst, tlb::kClassXlate);
    KNL_set_info_table(dst, tlb::kClassXlate, nullptr);
  }
  const std::uint8_t* headers = nullptr;
  std::uint16_t count = 0, size = 0;
  if (wpSTRIGetTableHeaders(&headers, &count, &size, nullptr) != wpkSTRSuccess) return wpkSTRNoTable;
  const std::uint32_t generation = wpSTRITableLibraryGeneration();
  const std::uint8_t* block = RememberedXlateTable(dst, generation, src->charset, dst->charset);
  if (block == nullptr) {
    auto** candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(count) + 1, sizeof(std::uint8_t*)));
    if (candidates == nullptr) return wpkSTROutOfMemory;
    const wpkSTRStatus found = KNL_find_xlate_tables(headers, size, count, src->charset, dst->charset,
                                                     kFindHighestRevision, "**", "**", candidates);
    const std::uint8_t* header = found == wpkSTRSuccess ? candidates[0] : nullptr;
    std::free(candidates);
    if (header == nullptr) return wpkSTRNoTable;
    const wpkSTRStatus st = wpSTRILoadTable(header, &block, nullptr);
    if (st != wpkSTRSuccess) return st;
    RememberXlateTable(dst, generation, src->charset, dst->charset, block);
  }
  KNL_set_info_table(dst, tlb::kClassXlate, block);
  return wpSTRICallbackSetup(dst, tlb::kClassXlate, block);
}

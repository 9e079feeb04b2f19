// csconv's block-by-block conversion (see csconv_stream.h).
//
// A block ends after a LF or a space whose two bytes before are single-byte
// ASCII characters: in every byte charset of the library such a byte is a
// character of its own (lead and trail bytes, KMBCS group characters and
// EUC-TW's four-byte forms never hold it), and the code converters are in
// their initial state after it (UTF-7 runs end before it, ISO-2022-JP
// returns to ASCII before it).  Two sources need more: ISO-2022-JP input is
// cut only after a LF at which the last escape sequence returned to ASCII,
// and ISO-2022-KR writes its designation once per text, so it is translated
// whole.  A UCS-2 text holding the byte-swapped mark U+FFFE is byte-swapped
// by the library up to its end, so such a text is translated whole too.
//
// The ISO-2022-JP, EUC-JP and ISO-2022-KR converters end a text at a NUL.
// When one of them takes part, a block is translated in segments between
// its NULs and the stream writes each NUL itself; a segment starts with the
// sequences that restore the source decoder's state (the designation in
// force, the swapped mark) and an ISO-2022-JP segment left outside ASCII is
// closed by ESC ( B, as the end of the input is.
//
// The converters do not report everything they cannot carry: the UTF-8
// decoder writes U+FFFD for a bad sequence and for a character beyond
// U+FFFF, the UTF-8 encoder for a lone surrogate, and U+FFFE read back from
// UCS-2 is taken for a byte-swapped mark.  The UCS-2 text of a translation
// is checked for them; the offset of a character is found by translating
// prefixes of the source.
#include "csconv_stream.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "csxlatecopy.h"

namespace {

constexpr std::uint16_t kNoSubstitution = 0x0004;
constexpr std::uint16_t kCountedSource = 0x0020;
constexpr std::uint32_t kBinaryForm = 1;
// First output room per source byte, and slack; a short room is grown to
// what the library reports it needs.
constexpr std::size_t kRoomPerByte = 4;
constexpr std::size_t kRoomSlack = 16;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kSpace = 0x20;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSO = 0x0E;
constexpr std::uint8_t kSI = 0x0F;
constexpr std::uint16_t kSwappedMark = 0xFFFE;
constexpr std::uint16_t kReplacement = 0xFFFD;
constexpr std::uint16_t kFirstSuspect = 0xD800;  // surrogates, U+FFFD and U+FFFE lie above
constexpr std::uint8_t kReturnToAscii[] = {kEsc, '(', 'B'};
constexpr std::uint8_t kKrDesignation[] = {kEsc, '$', ')', 'C'};
// Bytes of the longest character or escape sequence of a source charset.
constexpr std::size_t kLongestSequence = 8;

// The source bytes left when the first character the target could not
// take was met (the translation runs in the binary form, which counts bytes).
constexpr long kNoneUnmapped = -1;
long g_bytesLeftAtUnmapped = kNoneUnmapped;

wpkSTRStatus RecordUnmapped(QNO_INFO*, QNO_INFO*, std::uint8_t*, std::uint32_t, std::uint8_t**, std::uint32_t left,
                            std::uint32_t, std::uint32_t, wptSTRDetailStructTag*, std::uint16_t) {
  if (g_bytesLeftAtUnmapped == kNoneUnmapped) g_bytesLeftAtUnmapped = left;
  return 0xFFFF;  // not handled: the engine drops the character
}

// A single-byte ASCII character in every charset of the library.
bool IsPlainAscii(std::uint8_t b) { return (b >= 0x20 && b <= 0x7F) || b == 0x09 || b == 0x0A || b == 0x0D; }

// Charsets whose converter ends a text at a NUL.
bool EndsAtNul(CSID c) { return c == CSID_ISO2022JP || c == CSID_EUCJP_JA || c == CSID_ISO2022KR; }

enum class CutRule { kByteText, kUcs2Text, kIso2022jpLines, kWhole };

CutRule RuleOf(CSID from, CSID to) {
  if (from == CSID_ISO2022KR || to == CSID_ISO2022KR) return CutRule::kWhole;
  if (from == CSID_UCS2) return CutRule::kUcs2Text;
  if (from == CSID_ISO2022JP) return CutRule::kIso2022jpLines;
  return CutRule::kByteText;
}

std::uint16_t UnitAt(const std::uint8_t* p) {
  std::uint16_t u;
  std::memcpy(&u, p, 2);
  return u;
}

// Whether any of the four UCS-2 units at p is kFirstSuspect or above, in
// one 64-bit word: a unit is when its top bit is set and its low 15 bits
// plus 0x2800 carry into bit 15 (no lane carries into the next).
bool AnySuspectOfFour(const std::uint8_t* p) {
  static_assert(kFirstSuspect == 0xD800);
  constexpr std::uint64_t kTop = 0x8000800080008000ull;
  constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
  constexpr std::uint64_t kAdd = 0x2800280028002800ull;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & ((w & kLow) + kAdd) & kTop) != 0;
}

bool IsHighSurrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A byte of a two-byte set of ISO-2022-JP (a half of a character).
bool InTwoByteSet(std::uint8_t b) { return static_cast<std::uint8_t>(b - 0x20) <= 0x7E - 0x20; }

// ESC ( B or ESC ( J at p (n bytes there): the sequences back to ASCII.
bool ReturnsToAscii(const std::uint8_t* p, std::size_t n) {
  return n >= 3 && p[0] == kEsc && p[1] == '(' && (p[2] == 'B' || p[2] == 'J');
}

// Occurrences of pattern in text.
std::size_t CountOf(const std::uint8_t* text, std::size_t n, const std::uint8_t* pattern, std::size_t length) {
  if (length == 0) return 0;
  std::size_t count = 0;
  for (const std::uint8_t* p = text; (p = std::search(p, text + n, pattern, pattern + length)) != text + n;
       p += length)
    ++count;
  return count;
}

}  // namespace

void CsconvStream::Buffer::Reserve(std::size_t n) {
  if (n <= room) return;
  data.reset(new std::uint8_t[n]);  // not cleared: the library writes what is read back
  room = n;
}

CsconvStream::CsconvStream(CSID from, CSID to, Sink sink, std::size_t blockBytes)
    : from_(from), to_(to), sink_(std::move(sink)), blockBytes_(blockBytes),
      splitsAtNul_(EndsAtNul(from) || EndsAtNul(to)) {}

CsconvStream::~CsconvStream() {
  if (src_ != 0) wpSTRCloseStrSession(src_);
  if (dst_ != 0) wpSTRCloseStrSession(dst_);
  if (ucs2_ != 0) wpSTRCloseStrSession(ucs2_);
}

bool CsconvStream::Open() {
  if (wpSTROpenStrSession(&src_, -2, nullptr, from_) != 0 || wpSTROpenStrSession(&dst_, -2, nullptr, to_) != 0 ||
      wpSTROpenStrSession(&ucs2_, -2, nullptr, CSID_UCS2) != 0)
    return false;
  // Text into or out of UTF-8 takes the one pass from its first block on
  // when no table joins the two charsets: an empty translation sets up the
  // table, or finds none, as the first block's would.
  if ((to_ == CSID_UTF8 || from_ == CSID_UTF8) && from_ != CSID_UCS2 && to_ != CSID_UCS2) {
    std::uint8_t none[2] = {0, 0};
    std::uint8_t out[8];
    wptSTRDetailStructTag d{};
    viaUcs2_ = wpSTRnCpyXlateDefault(dst_, src_, reinterpret_cast<char*>(out), sizeof out, reinterpret_cast<char*>(none),
                                     0, kBinaryForm, kNoSubstitution | kCountedSource, &d) == 0x60C;
  }
  return true;
}

// Follows the source decoder through n bytes of text from *state; halfAt
// is set when the text ends between the two bytes of a character.  An
// escape sequence cut short by the end of the text changes nothing: the
// translation gives it back.
void CsconvStream::Follow(const std::uint8_t* text, std::size_t n, DecoderState* state) const {
  long first = -1;  // a first byte waiting for its second
  auto restore = [state](std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), state->restore);
    state->restoreLength = bytes.size();
  };
  if (from_ == CSID_ISO2022JP) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool twoByte = state->restoreLength == 3 && state->restore[1] == '$';
      if (!twoByte && text[i] != kEsc) {
        // Nothing but an escape sequence changes a one-byte set's state.
        const void* esc = std::memchr(text + i, kEsc, n - i);
        if (esc == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - text);
      }
      if (text[i] == kEsc) {
        std::size_t j = i + 1;
        std::uint8_t intermediate = 0;
        while (j < n && text[j] >= 0x20 && text[j] <= 0x2F) intermediate = text[j++];
        if (j >= n) break;
        first = -1;
        const std::uint8_t final = text[j];
        if (intermediate == '(' && (final == 'B' || final == 'J')) {
          state->restoreLength = 0;
          state->shifted = false;
        } else if (intermediate == '(' && final == 'I') {
          restore({kEsc, '(', 'I'});
          state->shifted = true;
        } else if (intermediate == '$' && (final == '@' || final == 'B')) {
          restore({kEsc, '$', final});
          state->shifted = true;
        }
        i = j;
      } else if (twoByte) {
        // The run of a two-byte set up to the next escape sequence (after
        // one, so no first byte waits), in one step: its bytes 0x20-0x7E
        // pair up, the others stand alone.
        const void* esc = std::memchr(text + i, kEsc, n - i);
        const std::size_t end = esc == nullptr ? n : static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - text);
        std::size_t inSet = 0;
        for (std::size_t k = i; k < end; ++k) inSet += InTwoByteSet(text[k]) ? 1 : 0;
        first = -1;
        if (inSet % 2 != 0) {
          std::size_t last = end;
          while (!InTwoByteSet(text[--last])) {
          }
          first = static_cast<long>(last);
        }
        i = end - 1;
      }
    }
  } else if (from_ == CSID_ISO2022KR) {
    // Before the designation, after it, and shifted (restore lengths 0, 4, 5).
    for (std::size_t i = 0; i < n; ++i) {
      if (state->restoreLength == 0) {
        if (text[i] != kEsc) continue;
        if (i + std::size(kKrDesignation) > n) break;
        restore({kEsc, '$', ')', 'C'});
        i += std::size(kKrDesignation) - 1;  // the decoder skips it unread
      } else if (state->restoreLength == std::size(kKrDesignation)) {
        if (text[i] == kSO) restore({kEsc, '$', ')', 'C', kSO});
      } else if (text[i] == kSI) {
        first = -1;
        restore({kEsc, '$', ')', 'C'});
      } else {
        first = first < 0 ? static_cast<long>(i) : -1;
      }
    }
  } else if (from_ == CSID_UCS2) {
    // Each byte-swapped mark, as the engine reads it, swaps the rest again
    // (the UTF converters read every unit as it is).
    const bool swaps = to_ != CSID_UTF8 && to_ != CSID_UTF7;
    for (std::size_t i = 0; swaps && i + 1 < n; i += 2) {
      std::uint16_t u = UnitAt(text + i);
      if (state->restoreLength != 0) u = static_cast<std::uint16_t>(u << 8 | u >> 8);
      if (u != kSwappedMark) continue;
      if (state->restoreLength != 0) {
        state->restoreLength = 0;
      } else {
        std::memcpy(state->restore, &kSwappedMark, 2);
        state->restoreLength = 2;
      }
    }
    if (n % 2 != 0) first = static_cast<long>(n - 1);
  }
  state->halfAt = first;
}

// The end of the last block in the first end bytes of pending_ (0: none).
std::size_t CsconvStream::LastCut(std::size_t end) const {
  const std::uint8_t* p = pending_.data();
  switch (RuleOf(from_, to_)) {
    case CutRule::kWhole:
      return 0;
    case CutRule::kByteText:
      for (std::size_t i = end; i-- > 0;) {
        if (p[i] != kLf && p[i] != kSpace) continue;
        if ((i < 1 || IsPlainAscii(p[i - 1])) && (i < 2 || IsPlainAscii(p[i - 2]))) return i + 1;
      }
      return 0;
    case CutRule::kUcs2Text:
      for (std::size_t i = end & ~std::size_t{1}; i >= 2; i -= 2) {
        const std::uint16_t u = UnitAt(p + i - 2);
        if (u != kLf && u != kSpace) continue;
        if (i < 4 || UnitAt(p + i - 4) <= 0x7F) return i;
      }
      return 0;
    case CutRule::kIso2022jpLines: {
      // Within a block only an escape sequence changes the decoder's state,
      // and every block starts in ASCII.
      for (std::size_t i = end; i-- > 0;) {
        if (p[i] != kLf) continue;
        std::size_t esc = i;
        while (esc > 0 && p[esc - 1] != kEsc) --esc;
        if (esc == 0 || ReturnsToAscii(p + esc - 1, i - (esc - 1))) return i + 1;
        i = esc - 1;  // every LF after this escape is in the same state
      }
      return 0;
    }
  }
  return 0;
}

// True when UCS-2 text holds the unit U+FFFE.
bool CsconvStream::HoldsSwappedMark(const std::uint8_t* text, std::size_t n) const {
  for (std::size_t i = 0; i + 1 < n; i += 2)
    if (UnitAt(text + i) == kSwappedMark) return true;
  return false;
}

// The position of the next NUL character of pending_ in [from, end), or
// end when there is none or the stream leaves NULs to the library.
std::size_t CsconvStream::NextNul(std::size_t from, std::size_t end) const {
  if (!splitsAtNul_) return end;
  const std::uint8_t* p = pending_.data();
  if (from_ == CSID_UCS2) {
    for (std::size_t i = from; i + 1 < end; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i;
    return end;
  }
  const void* nul = std::memchr(p + from, 0, end - from);
  return nul == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p);
}

// Translates text between two sessions into out, growing it once to the
// size the library reports.  *consumed: source bytes taken; *unmapped: byte
// offset in text of the first character the target lacks (n when the
// converter did not say where), or -1.
wpkSTRStatus CsconvStream::Translate(wpSTRSession dst, wpSTRSession src, std::uint8_t* text, std::size_t n,
                                     Buffer* out, std::uint32_t* consumed, long* unmapped) {
  wpSTRSetCallbackFunction(dst, kCBUserFallback, reinterpret_cast<const void*>(&RecordUnmapped), 0);
  out->Reserve(n * kRoomPerByte + kRoomSlack);
  wpkSTRStatus st = 0;
  *unmapped = -1;
  *consumed = 0;
  out->size = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    g_bytesLeftAtUnmapped = kNoneUnmapped;
    wptSTRDetailStructTag d{};
    const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::size_t>(out->room, 0xFFFFFFF0u));
    st = wpSTRnCpyXlateDefault(dst, src, reinterpret_cast<char*>(out->data.get()), room,
                               reinterpret_cast<char*>(text), static_cast<std::uint32_t>(n), kBinaryForm,
                               kNoSubstitution | kCountedSource, &d);
    if (st == 0x601) {
      out->Reserve(std::size_t(d.outputBytes) + kRoomSlack);
      continue;
    }
    if (st != 0) break;
    out->size = d.outputBytes;
    *consumed = d.sourceBytes;
    if (g_bytesLeftAtUnmapped != kNoneUnmapped && g_bytesLeftAtUnmapped <= static_cast<long>(n))
      *unmapped = static_cast<long>(n) - g_bytesLeftAtUnmapped;
    else if ((d.resultFlags & 1) != 0)
      *unmapped = static_cast<long>(n);  // somewhere in the text; the converter did not say where
    break;
  }
  wpSTRSetCallbackFunction(dst, kCBUserFallback, nullptr, 0);
  return st;
}

// UCS-2 units produced by the first length bytes of a segment's text (an
// ISO-2022-JP text closed as at its end, a half character left out); -1
// when they cannot be translated.  *dropped: a character of them could not
// be read; *whole: they were read to their end.
long CsconvStream::UnitsBefore(std::uint8_t* text, std::size_t length, bool* dropped, bool* whole) {
  DecoderState s;
  Follow(text, length, &s);
  const std::size_t given = length;
  if (s.halfAt >= 0) length = static_cast<std::size_t>(s.halfAt);
  const bool close = from_ == CSID_ISO2022JP && s.shifted;
  probe_.Reserve(length + sizeof kReturnToAscii);
  std::memcpy(probe_.data.get(), text, length);
  if (close) std::memcpy(probe_.data.get() + length, kReturnToAscii, sizeof kReturnToAscii);
  std::uint32_t consumed = 0;
  long unmapped = -1;
  const wpkSTRStatus st = Translate(ucs2_, src_, probe_.data.get(), length + (close ? sizeof kReturnToAscii : 0),
                                    &scratch_, &consumed, &unmapped);
  if (dropped != nullptr) *dropped = st != 0 || unmapped >= 0;
  if (whole != nullptr) *whole = st == 0 && length == given && consumed >= length;
  return st != 0 ? -1 : static_cast<long>(scratch_.size / 2);
}

// The offset in a segment's text (n bytes) at which the source character
// that became UCS-2 unit `unit` starts: the shortest beginning of the text
// that gives all the units before it.
std::size_t CsconvStream::SourceOffsetOfUnit(std::uint8_t* text, std::size_t n, std::size_t unit) {
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (UnitsBefore(text, mid, nullptr, nullptr) >= static_cast<long>(unit)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Where in a segment's text (n bytes, restored of them restoring the
// decoder's state) the character starts that a translation dropped without
// saying where.  Dropped when read: the shortest beginning of the text whose
// reading drops a character ends with it, which starts where the last
// beginning before that is read whole (a character or escape sequence
// takes a few bytes; failing that, after the units read before it).
// Dropped when written: through the UCS-2 units to the first the target
// lacks.  The start of the segment when neither finds it.
std::size_t CsconvStream::LocateDropped(std::uint8_t* text, std::size_t n, std::size_t restored) {
  bool dropped = false;
  if (from_ != CSID_UCS2 && UnitsBefore(text, n, &dropped, nullptr) >= 0 && dropped) {
    std::size_t lo = restored + 1, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      UnitsBefore(text, mid, &dropped, nullptr);
      if (dropped) hi = mid;
      else lo = mid + 1;
    }
    bool whole = false;
    for (std::size_t start = lo - 1; start + kLongestSequence >= lo && start >= restored; --start) {
      UnitsBefore(text, start, nullptr, &whole);
      if (whole) return start;
      if (start == 0) break;
    }
    const long before = UnitsBefore(text, lo, nullptr, nullptr);
    return before < 0 ? restored : std::max(SourceOffsetOfUnit(text, n, static_cast<std::size_t>(before)), restored);
  }
  long unit = -1;
  if (from_ == CSID_UCS2) {
    unit = FirstUnmappedUnit(dst_, src_, text, n / 2);
    return unit >= 0 ? 2 * static_cast<std::size_t>(unit) : restored;
  }
  std::uint32_t consumed = 0;
  long unmapped = -1;
  if (Translate(ucs2_, src_, text, n, &mid_, &consumed, &unmapped) == 0)
    unit = FirstUnmappedUnit(dst_, ucs2_, mid_.data.get(), mid_.size / 2);
  return unit >= 0 ? SourceOffsetOfUnit(text, n, static_cast<std::size_t>(unit)) : restored;
}

// The first of count UCS-2 units that the translation from src (a UCS-2
// session) to dst cannot carry, or -1: the shortest beginning of the units
// whose translation drops a character ends with it.
long CsconvStream::FirstUnmappedUnit(wpSTRSession dst, wpSTRSession src, std::uint8_t* units, std::size_t count) {
  auto drops = [&](std::size_t n) {
    probe_.Reserve(2 * n + 2);
    std::memcpy(probe_.data.get(), units, 2 * n);  // the translation may swap its source in place
    std::uint32_t consumed = 0;
    long unmapped = -1;
    return Translate(dst, src, probe_.data.get(), 2 * n, &scratch_, &consumed, &unmapped) != 0 || unmapped >= 0;
  };
  if (count == 0 || !drops(count)) return -1;
  std::size_t lo = 1, hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (drops(mid)) hi = mid;
    else lo = mid + 1;
  }
  return static_cast<long>(lo - 1);
}

// The first of count UCS-2 units that a converter put in place of what it
// could not carry, or -1: in text the source decoded (decoded), a U+FFFD
// where the source holds none, and U+FFFE that the translation from UCS-2
// into the target would read as a byte-swapped mark; in text for UTF-8, a
// lone surrogate.
// text (n bytes, restored of them restoring the decoder's state) is the
// source the units came from.
long CsconvStream::FirstBadUnit(const std::uint8_t* units, std::size_t count, bool decoded, std::uint8_t* text,
                                std::size_t n, std::size_t restored) {
  long bad = -1;
  std::vector<std::size_t> replacements;
  // Most text holds no unit at or above the surrogates: skip the units
  // before the first group of four that holds one.
  std::size_t clean = 0;
  while (clean + 4 <= count && !AnySuspectOfFour(units + 2 * clean)) clean += 4;
  for (std::size_t k = clean; k < count && bad < 0; ++k) {
    const std::uint16_t u = UnitAt(units + 2 * k);
    if (u < kFirstSuspect) continue;
    if (decoded && u == kReplacement) replacements.push_back(k);
    else if (decoded && viaUcs2_ && u == kSwappedMark && to_ != CSID_UTF8 && to_ != CSID_UTF7)
      bad = static_cast<long>(k);
    else if (to_ == CSID_UTF8 && IsHighSurrogate(u) && !(k + 1 < count && IsLowSurrogate(UnitAt(units + 2 * k + 2))))
      bad = static_cast<long>(k);
    else if (to_ == CSID_UTF8 && IsLowSurrogate(u) && !(k > 0 && IsHighSurrogate(UnitAt(units + 2 * k - 2))))
      bad = static_cast<long>(k);
  }
  if (replacements.empty()) return bad;
  // U+FFFD as the source charset writes it: every one the source holds
  // accounts for one in the units; the first that is not accounted for is
  // where the source could not be read.
  std::uint8_t replacement[2];
  std::memcpy(replacement, &kReplacement, 2);
  std::uint32_t consumed = 0;
  long unmapped = -1;
  std::vector<std::uint8_t> form;
  if (Translate(src_, ucs2_, replacement, 2, &scratch_, &consumed, &unmapped) == 0 && unmapped < 0)
    form.assign(scratch_.data.get(), scratch_.data.get() + scratch_.size);
  auto held = [&](std::size_t end) { return CountOf(text + restored, end - restored, form.data(), form.size()); };
  if (held(n) >= replacements.size()) return bad;
  std::size_t lo = 0, hi = replacements.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t at = std::max(SourceOffsetOfUnit(text, n, replacements[mid]), restored);
    if (held(std::min(n, at + form.size())) >= mid + 1) lo = mid + 1;
    else hi = mid;
  }
  const long first = static_cast<long>(replacements[lo]);
  return bad < 0 || first < bad ? first : bad;
}

// Hands translated text on.  ISO-2022-KR: every translation writes the
// designation before its first shift, and the text after a NUL is a new
// translation, so later designations are left out.
bool CsconvStream::Emit(const std::uint8_t* text, std::size_t n) {
  auto put = [this](const std::uint8_t* p, std::size_t k) {
    if (k == 0 || sink_(std::span<const std::uint8_t>(p, k))) return true;
    sinkFailed_ = true;
    return false;
  };
  if (to_ != CSID_ISO2022KR) return put(text, n);
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == kSO || text[i] == kSI) targetShifted_ = text[i] == kSO;
  static constexpr std::uint8_t kDesignationAndShift[] = {kEsc, '$', ')', 'C', kSO};
  const std::uint8_t* at =
      std::search(text, text + n, std::begin(kDesignationAndShift), std::end(kDesignationAndShift));
  if (at == text + n) return put(text, n);
  if (!targetDesignated_) {
    targetDesignated_ = true;
    return put(text, n);
  }
  const std::uint8_t* after = at + std::size(kKrDesignation);
  return put(text, static_cast<std::size_t>(at - text)) && put(after, static_cast<std::size_t>(text + n - after));
}

// Writes a NUL in the target charset (after SI when ISO-2022-KR output is
// shifted).
bool CsconvStream::EmitNul() {
  if (nul_.empty()) {
    std::uint8_t zero[2] = {0, 0};
    std::uint32_t consumed = 0;
    long unmapped = -1;
    if (to_ == CSID_UCS2) nul_.assign(zero, zero + 2);
    else if (Translate(dst_, ucs2_, zero, 2, &scratch_, &consumed, &unmapped) == 0 && scratch_.size > 0)
      nul_.assign(scratch_.data.get(), scratch_.data.get() + scratch_.size);
    else nul_.assign(1, 0);  // the converters that end a text at a NUL write ASCII as it is
  }
  if (to_ == CSID_ISO2022KR && targetShifted_) {
    const std::uint8_t si = kSI;
    if (!Emit(&si, 1)) return false;
  }
  return Emit(nul_.data(), nul_.size());
}

// The leading characters of text (n bytes, the source as it stands) in one
// pass, into direct_, where the engine or the source's converter can: into
// or out of UTF-8 through UCS-2 (wpSTRnXlateUtf8Prefix,
// wpSTRnXlateFromUtf8Prefix).
CsconvStream::OnePass CsconvStream::OnePassOf(const std::uint8_t* text, std::size_t n) {
  OnePass pass;
  if (!viaUcs2_ || (to_ != CSID_UTF8 && from_ != CSID_UTF8)) return pass;
  direct_.Reserve(n * kRoomPerByte + kRoomSlack);
  const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::size_t>(direct_.room, 0xFFFFFFF0u));
  char* const out = reinterpret_cast<char*>(direct_.data.get());
  const char* const source = reinterpret_cast<const char*>(text);
  const wpkSTRStatus st =
      to_ == CSID_UTF8
          ? wpSTRnXlateUtf8Prefix(ucs2_, src_, out, room, source, static_cast<std::uint32_t>(n), &pass.taken,
                                  &pass.written)
          : wpSTRnXlateFromUtf8Prefix(dst_, ucs2_, out, room, source, static_cast<std::uint32_t>(n), &pass.taken,
                                      &pass.written);
  if (st != 0) pass.taken = pass.written = 0;
  return pass;
}

// Translates a segment's text: n bytes, the first restored of which restore
// the decoder's state, holding the bytes [begin, end) of pending_; last: it
// ends the input; pass: the one pass over that text, when already made.
// Text into or out of UTF-8 that has to pass through UCS-2 takes its
// leading characters in one pass where the engine can
// (wpSTRnXlateUtf8Prefix, wpSTRnXlateFromUtf8Prefix), and the rest, from
// the first character it leaves, in two; the segment's output is handed on
// only when all of it translated, as before.
CsconvStream::Result CsconvStream::TranslateSegment(std::uint8_t* text, std::size_t n, std::size_t restored,
                                                    std::size_t begin, std::size_t end, bool last,
                                                    const OnePass* pass) {
  OnePass made;
  if (pass == nullptr && restored == 0 && n == end - begin) made = OnePassOf(text, n);
  if (pass == nullptr) pass = &made;
  if (pass->taken == n) return Emit(direct_.data.get(), pass->written) ? Result{} : Result{Outcome::kFailed, -1, 0};
  return TranslateRest(text + pass->taken, n - pass->taken, restored, begin + pass->taken, end, last, pass->written);
}

// TranslateSegment's two passes (or one, through a table joining the two
// charsets), for the text from the first character the one pass left; its
// output follows the prefix's bytes of direct_.
CsconvStream::Result CsconvStream::TranslateRest(std::uint8_t* text, std::size_t n, std::size_t restored,
                                                 std::size_t begin, std::size_t end, bool last, std::size_t prefix) {
  const std::size_t length = end - begin;
  auto inputOffset = [&](std::size_t at) {
    const std::size_t k = at > restored ? std::min(at - restored, length) : 0;
    return offset_ + static_cast<long>(begin + k);
  };
  auto unmappedAt = [&](std::size_t at) { return Result{Outcome::kUnmapped, inputOffset(at), 0}; };
  std::uint32_t consumed = 0;
  long unmapped = -1;
  wpkSTRStatus st = 0x60C;
  if (!viaUcs2_) {
    st = Translate(dst_, src_, text, n, &out_, &consumed, &unmapped);
    if (st == 0x60C && from_ != CSID_UCS2 && to_ != CSID_UCS2) viaUcs2_ = true;
    if (st == 0 && unmapped < 0) {
      long bad = -1;
      if (to_ == CSID_UCS2 && from_ != CSID_UCS2)
        bad = FirstBadUnit(out_.data.get(), out_.size / 2, true, text, n, restored);
      else if (from_ == CSID_UCS2 && to_ == CSID_UTF8)
        bad = FirstBadUnit(text, n / 2, false, text, n, restored);
      if (bad >= 0)
        return unmappedAt(from_ == CSID_UCS2 ? 2 * static_cast<std::size_t>(bad)
                                             : SourceOffsetOfUnit(text, n, static_cast<std::size_t>(bad)));
    } else if (st == 0 && unmapped == static_cast<long>(n)) {
      unmapped = static_cast<long>(LocateDropped(text, n, restored));
    }
  }
  if (viaUcs2_) {
    // No table joins the two charsets: through UCS-2.
    st = Translate(ucs2_, src_, text, n, &mid_, &consumed, &unmapped);
    if (st == 0 && unmapped == static_cast<long>(n)) unmapped = static_cast<long>(LocateDropped(text, n, restored));
    if (st == 0 && unmapped < 0) {
      const long bad = FirstBadUnit(mid_.data.get(), mid_.size / 2, true, text, n, restored);
      if (bad >= 0) return unmappedAt(SourceOffsetOfUnit(text, n, static_cast<std::size_t>(bad)));
      long midUnmapped = -1;
      std::uint32_t midConsumed = 0;
      st = Translate(dst_, ucs2_, mid_.data.get(), mid_.size, &out_, &midConsumed, &midUnmapped);
      // A converter that stopped early left the rest untranslated.
      if (st == 0 && midUnmapped < 0 && midConsumed < mid_.size) midUnmapped = static_cast<long>(midConsumed);
      if (st == 0 && midUnmapped >= static_cast<long>(mid_.size)) {
        unmapped = static_cast<long>(LocateDropped(text, n, restored));
      } else if (st == 0 && midUnmapped >= 0) {
        unmapped = static_cast<long>(SourceOffsetOfUnit(text, n, static_cast<std::size_t>(midUnmapped / 2)));
      }
    }
  }
  if (st != 0) return Result{Outcome::kFailed, -1, st};
  if (unmapped >= 0) return unmappedAt(static_cast<std::size_t>(unmapped));
  // A decoder that stopped before the end: a character or escape sequence
  // cut short by the end of the input, or a byte it cannot read.
  if (consumed < n) return Result{last ? Outcome::kIncomplete : Outcome::kUnmapped, inputOffset(consumed), 0};
  if (!Emit(direct_.data.get(), prefix) || !Emit(out_.data.get(), out_.size)) return Result{Outcome::kFailed, -1, 0};
  return {};
}

// Translates the bytes [begin, end) of pending_, which hold no NUL the
// stream writes itself, with the decoder's state restored before them.
CsconvStream::Result CsconvStream::ConvertSegment(std::size_t begin, std::size_t end, bool last) {
  if (begin == end) return {};
  // ISO-2022-JP from ASCII: the one pass stops only where the decoder is in
  // ASCII, so a segment it takes whole ends there, with nothing to follow,
  // restore or close.
  OnePass pass;
  const bool passed = from_ == CSID_ISO2022JP && state_.restoreLength == 0;
  if (passed) {
    pass = OnePassOf(pending_.data() + begin, end - begin);
    if (pass.taken == end - begin) {
      state_ = DecoderState{};
      return Emit(direct_.data.get(), pass.written) ? Result{} : Result{Outcome::kFailed, -1, 0};
    }
  }
  DecoderState after = state_;
  after.halfAt = -1;
  Follow(pending_.data() + begin, end - begin, &after);
  if (after.halfAt >= 0)
    return Result{last ? Outcome::kIncomplete : Outcome::kUnmapped, offset_ + static_cast<long>(begin) + after.halfAt,
                  0};
  std::uint8_t* text = pending_.data() + begin;
  std::size_t n = end - begin;
  const std::size_t restored = state_.restoreLength;
  if (restored > 0 || after.shifted) {
    segment_.assign(state_.restore, state_.restore + restored);
    segment_.insert(segment_.end(), text, text + n);
    if (after.shifted) segment_.insert(segment_.end(), std::begin(kReturnToAscii), std::end(kReturnToAscii));
    text = segment_.data();
    n = segment_.size();
  }
  const bool asItStands = restored == 0 && !after.shifted;
  const Result r = TranslateSegment(text, n, restored, begin, end, last, passed && asItStands ? &pass : nullptr);
  if (r.outcome == Outcome::kOk) state_ = after;
  return r;
}

// Translates the first n bytes of pending_ and hands the output on, with
// the NULs between its segments.  Leaves them pending, with whole_ set,
// when the text must be translated whole.
CsconvStream::Result CsconvStream::ConvertBlock(std::size_t n) {
  if (!whole_ && from_ == CSID_UCS2 && HoldsSwappedMark(pending_.data(), n)) {
    whole_ = true;
    return {};
  }
  const std::size_t nulSize = from_ == CSID_UCS2 ? 2 : 1;
  for (std::size_t begin = 0;;) {
    const std::size_t nul = NextNul(begin, n);
    const Result r = ConvertSegment(begin, nul, ending_ && nul == n);
    if (r.outcome != Outcome::kOk || nul == n) return r;
    if (!EmitNul()) return Result{Outcome::kFailed, -1, 0};
    begin = nul + nulSize;
  }
}

CsconvStream::Result CsconvStream::Feed(std::span<const std::uint8_t> input) {
  pending_.insert(pending_.end(), input.begin(), input.end());
  while (!whole_ && pending_.size() >= blockBytes_ && pending_.size() >= nextTry_) {
    std::size_t cut = LastCut(blockBytes_);
    if (cut == 0) cut = LastCut(pending_.size());
    if (cut == 0) {
      nextTry_ = pending_.size() * 2;  // no cut yet: look again when the text has doubled
      break;
    }
    const Result r = ConvertBlock(cut);
    if (r.outcome != Outcome::kOk) return r;
    if (whole_) break;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
    offset_ += static_cast<long>(cut);
    nextTry_ = 0;
  }
  return {};
}

CsconvStream::Result CsconvStream::Finish() {
  if (pending_.empty()) return {};
  whole_ = true;
  ending_ = true;
  const Result r = ConvertBlock(pending_.size());
  pending_.clear();
  return r;
}

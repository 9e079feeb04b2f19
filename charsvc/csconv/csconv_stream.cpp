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
#include "csconv_stream.h"

#include <algorithm>
#include <cstring>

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
constexpr std::uint16_t kSwappedMark = 0xFFFE;

// The source bytes left when the first character the target could not
// take was met (the translation runs in the binary form, which counts bytes).
constexpr long kNoneUnmapped = -1;
long g_bytesLeftAtUnmapped = kNoneUnmapped;

wpkSTRStatus RecordUnmapped(QNO_INFO*, QNO_INFO*, std::uint8_t*, std::uint32_t, std::uint8_t**,
                            std::uint32_t left, std::uint32_t, std::uint32_t, wptSTRDetailStructTag*, std::uint16_t) {
  if (g_bytesLeftAtUnmapped == kNoneUnmapped) g_bytesLeftAtUnmapped = left;
  return 0xFFFF;  // not handled: the engine drops the character
}

// A single-byte ASCII character in every charset of the library.
bool IsPlainAscii(std::uint8_t b) { return (b >= 0x20 && b <= 0x7F) || b == 0x09 || b == 0x0A || b == 0x0D; }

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

// ESC ( B or ESC ( J at p (n bytes there): the sequences back to ASCII.
bool ReturnsToAscii(const std::uint8_t* p, std::size_t n) {
  return n >= 3 && p[0] == kEsc && p[1] == '(' && (p[2] == 'B' || p[2] == 'J');
}

}  // namespace

void CsconvStream::Buffer::Reserve(std::size_t n) {
  if (n <= room) return;
  data.reset(new std::uint8_t[n]);  // not cleared: the library writes what is read back
  room = n;
}

CsconvStream::CsconvStream(CSID from, CSID to, Sink sink, std::size_t blockBytes)
    : from_(from), to_(to), sink_(std::move(sink)), blockBytes_(blockBytes) {}

CsconvStream::~CsconvStream() {
  if (src_ != 0) wpSTRCloseStrSession(src_);
  if (dst_ != 0) wpSTRCloseStrSession(dst_);
  if (ucs2_ != 0) wpSTRCloseStrSession(ucs2_);
}

bool CsconvStream::Open() {
  return wpSTROpenStrSession(&src_, -2, nullptr, from_) == 0 && wpSTROpenStrSession(&dst_, -2, nullptr, to_) == 0 &&
         wpSTROpenStrSession(&ucs2_, -2, nullptr, CSID_UCS2) == 0;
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

// Translates text between two sessions into out, growing it once to the
// size the library reports.  *consumed: source bytes taken; *unmapped: byte
// offset in text of the first character the target lacks, or -1.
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

// Translates the first n bytes of pending_ and hands the output on.  Leaves
// them pending, with whole_ set, when the text must be translated whole.
CsconvStream::Result CsconvStream::ConvertBlock(std::size_t n) {
  std::uint8_t* text = pending_.data();
  Result r;
  std::uint32_t consumed = 0;
  long unmapped = -1;
  wpkSTRStatus st = 0x60C;
  if (!viaUcs2_) {
    if (!whole_ && from_ == CSID_UCS2 && HoldsSwappedMark(text, n)) {
      whole_ = true;
      return r;
    }
    st = Translate(dst_, src_, text, n, &out_, &consumed, &unmapped);
    if (st == 0x60C && from_ != CSID_UCS2 && to_ != CSID_UCS2) viaUcs2_ = true;
  }
  if (viaUcs2_) {
    // No table joins the two charsets: through UCS-2.
    st = Translate(ucs2_, src_, text, n, &mid_, &consumed, &unmapped);
    if (st == 0 && !whole_ && HoldsSwappedMark(mid_.data.get(), mid_.size)) {
      whole_ = true;
      return r;
    }
    if (st == 0 && unmapped < 0) {
      long midUnmapped = -1;
      std::uint32_t midConsumed = 0;
      st = Translate(dst_, ucs2_, mid_.data.get(), mid_.size, &out_, &midConsumed, &midUnmapped);
      if (st == 0 && midUnmapped >= 0) {
        // Back to the source charset for the units before the bad one: its length is the offset.
        std::uint32_t ignoredConsumed = 0;
        long ignored = -1;
        const std::size_t before = static_cast<std::size_t>(midUnmapped) & ~std::size_t{1};
        unmapped = Translate(src_, ucs2_, mid_.data.get(), before, &back_, &ignoredConsumed, &ignored) == 0
                       ? static_cast<long>(back_.size)
                       : midUnmapped;
      }
    }
  }
  if (st != 0) {
    r.outcome = Outcome::kFailed;
    r.status = st;
    return r;
  }
  if (unmapped >= 0) {
    r.outcome = Outcome::kUnmapped;
    r.offset = offset_ + unmapped;
    return r;
  }
  // A converter that stopped inside the text (at a NUL) ended it.
  if (consumed < n) stopped_ = true;
  if (out_.size > 0 && !sink_(std::span<const std::uint8_t>(out_.data.get(), out_.size))) {
    sinkFailed_ = true;
    r.outcome = Outcome::kFailed;
  }
  return r;
}

CsconvStream::Result CsconvStream::Feed(std::span<const std::uint8_t> input) {
  if (stopped_) return {};
  pending_.insert(pending_.end(), input.begin(), input.end());
  while (!stopped_ && !whole_ && pending_.size() >= blockBytes_ && pending_.size() >= nextTry_) {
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
  if (stopped_ || pending_.empty()) return {};
  whole_ = true;
  const Result r = ConvertBlock(pending_.size());
  pending_.clear();
  return r;
}

// Outbound header values: a KMBCS value is cut into charset fragments by
// the languages' header cutters, each fragment converted to its network
// charset and written raw or as encoded words, and an unstructured value
// folded at the handle's fold column.  Of a structured value only the words
// inside comments are encoded, and nothing is folded.
//
// Folding always makes progress: a measure that gives nothing even when
// forced still takes one character, and no column past the fold column is
// handed to a module.  No CR, LF or other control byte of the value reaches
// the header raw: raw pieces and kept text carry a blank in their place.
#include <cstdlib>
#include <cstring>

#include "i18n_buffer.h"
#include "i18n_conv.h"
#include "i18n_internal.h"
#include "i18n_rfc1522.h"
#include "ostext.h"

namespace {

// Fold column of structured values: nothing is ever folded.
constexpr std::uint32_t kNoFoldColumn = 65536;
// Shown for a run of KMBCS characters that no language claims.
constexpr char kUnknownChars[] = "(unknown chars)";
constexpr std::uint32_t kUnknownCharsWidth = sizeof kUnknownChars - 1;
// Room a forced measure is given at the least: one column for a character
// and one before the fold.
constexpr std::uint32_t kForcedRoom = 2;
// Characters of "=?", "?B?" and "?=" around an encoded word's charset name.
constexpr std::uint32_t kEncodedWordFrame = 7;

// How a value is folded while its fragments are written.
struct FoldState {
  std::uint32_t column;
  std::uint32_t foldColumn;
  std::uint32_t resetColumn;
  const char* delimiter;
};

// A list of fragments, freed with its owner.
struct FragmentList {
  I18nFragment* head = nullptr;
  I18nFragment* tail = nullptr;
  FragmentList() = default;
  FragmentList(const FragmentList&) = delete;
  FragmentList& operator=(const FragmentList&) = delete;
  ~FragmentList() {
    while (head) {
      I18nFragment* next = head->next;
      std::free(head);
      head = next;
    }
  }
  bool Add(const I18nFragment& f) {
    auto* copy = static_cast<I18nFragment*>(std::malloc(sizeof(I18nFragment)));
    if (copy == nullptr) return false;
    *copy = f;
    copy->prev = tail;
    copy->next = nullptr;
    (tail ? tail->next : head) = copy;
    tail = copy;
    return true;
  }
};

bool IsControl(std::uint8_t b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

// Appends bytes with every control byte but TAB (and, in converted text,
// the ESC, SO and SI of the ISO-2022 charsets) replaced by a blank.
bool AppendWithoutControls(I18nBuffer& out, const std::uint8_t* bytes, std::uint32_t n, bool converted) {
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = bytes[i];
    const bool shift = converted && (b == 0x1B || b == 0x0E || b == 0x0F);
    if (IsControl(b) && !shift) b = ' ';
    if (!out.Append(static_cast<char>(b))) return false;
  }
  return true;
}

// The unknown fragment at text[pos]: a run of KMBCS groups of one group
// byte, or the single byte.
std::uint32_t UnknownRunLength(const std::uint8_t* text, std::uint32_t pos) {
  const std::uint8_t group = text[pos];
  std::uint32_t size = 0;
  if (group >= 0x10 && group <= 0x16)
    size = 3;
  else if ((group >= 0x01 && group <= 0x0F) || (group >= 0x17 && group <= 0x1F))
    size = 2;
  std::uint32_t q = pos;
  if (size != 0) {
    while (text[q] == group && text[q + 1] != 0 && (size == 2 || text[q + 2] != 0)) q += size;
  }
  return q > pos ? q - pos : 1;
}

// Cuts the KMBCS value into fragments (text order).
int DivideOutboundHeader(MTAi18nHandle* handle, const std::uint8_t* text, std::uint32_t length, std::int32_t encode,
                         FragmentList& list) {
  std::uint32_t pos = 0;
  while (pos < length) {
    bool claimed = false;
    for (std::uint32_t i = 0; i < handle->languageCount && !claimed; ++i) {
      I18nLangEntry& e = handle->languages[i];
      I18nFragment f{};
      if (e.kind == I18N_KIND_LIF) {
        if (i != 0) continue;
        f.charset = e.lifCharset;
        f.languageIndex = -1;
        f.length = length - pos;
      } else {
        if (e.slots.cutHeaderKMBCS == nullptr) continue;
        const std::uint8_t* p = text + pos;
        const int rc = e.slots.cutHeaderKMBCS(e.context, &p, &f);
        if (rc == MTAi18nE_NotMine) continue;
        if (rc != MTAi18nE_Success) return rc;
        // A claim of nothing would never end; one past the text is cut.
        if (p <= text + pos) continue;
        f.length = p > text + length ? length - pos : static_cast<std::uint32_t>(p - (text + pos));
        f.languageIndex = static_cast<std::int32_t>(i);
        I18nNormaliseFragmentCharset(handle, &f.charset);
      }
      f.start = pos;
      if (encode == 0) f.charset.bodyEncoding = f.charset.headerEncoding = MTAi18nENONE;
      if (!list.Add(f)) return MTAi18nE_NoMemory;
      pos += f.length;
      claimed = true;
    }
    if (claimed) continue;
    I18nFragment f{};
    f.charset = unknown_cs;
    f.languageIndex = -1;
    f.start = pos;
    f.length = UnknownRunLength(text, pos);
    if (!list.Add(f)) return MTAi18nE_NoMemory;
    pos += f.length;
  }
  return MTAi18nE_Success;
}

// Columns an encoded or raw piece of the converted bytes takes.
std::uint32_t PieceWidth(const I18nCharsetInfo& cs, const std::uint8_t* net, std::uint32_t n) {
  const std::uint32_t frame = static_cast<std::uint32_t>(strnlen(cs.name, sizeof cs.name)) + kEncodedWordFrame;
  if (cs.headerEncoding == MTAi18nEBASE64) return frame + (n + 2) / 3 * 4;
  if (cs.headerEncoding == MTAi18nEQP) {
    std::uint32_t w = frame;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t b = net[i];
      w += (b == ' ' || (b > 0x20 && b < 0x7F && b != '=' && b != '_' && b != '?')) ? 1 : 3;
    }
    return w;
  }
  return n;
}

// The measure of a language-information-file fragment, which has no module
// to ask: the most whole characters whose piece fits between start and
// fold (at least one with force).
int CountLifEncodable(MTAi18nHandle* handle, const I18nFragment& f, std::uint32_t start, std::uint32_t fold,
                      const std::uint8_t* text, std::uint32_t* bytes, std::int32_t force) {
  const std::uint32_t room = fold > start ? fold - start : 0;
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text)));
  std::uint32_t fit = 0;
  while (fit < length) {
    const std::uint32_t next = fit + I18nKMBCSCharLength(text + fit);
    std::uint8_t* net = nullptr;
    std::uint32_t netLength = 0;
    const int rc = I18nConvertKMBCSToNet(handle, &f.charset, text, next, &net, &netLength);
    if (rc != MTAi18nE_Success) return rc;
    const std::uint32_t width = PieceWidth(f.charset, net, netLength);
    std::free(net);
    if (width > room) break;
    fit = next;
  }
  if (fit == 0 && force && length > 0) fit = I18nKMBCSCharLength(text);
  *bytes = fit;
  return MTAi18nE_Success;
}

// How many bytes of text fit between start and fold once written: the
// fragment's language measures; a start at or past the fold fits nothing,
// and a forced measure always gets room for one character.
int CountEncodable(MTAi18nHandle* handle, const I18nFragment& f, std::uint32_t start, std::uint32_t fold,
                   const std::uint8_t* text, std::uint32_t* bytes, std::int32_t force) {
  *bytes = 0;
  if (force ? fold < kForcedRoom : start >= fold) return MTAi18nE_Success;
  if (force && start + kForcedRoom > fold) start = fold - kForcedRoom;
  if (f.languageIndex < 0 || static_cast<std::uint32_t>(f.languageIndex) >= handle->languageCount)
    return CountLifEncodable(handle, f, start, fold, text, bytes, force);
  I18nLangEntry& e = handle->languages[f.languageIndex];
  if (e.kind == I18N_KIND_LIF || e.slots.countEncodableLen == nullptr) return MTAi18nE_HeaderEncoding;
  return e.slots.countEncodableLen(e.context, f.languageIndex, &f, start, fold, reinterpret_cast<const char*>(text),
                                   bytes, force);
}

// One piece: the KMBCS bytes converted to the fragment's charset and
// written by its header encoding (raw, B or Q).
int MakeEncodedWord(MTAi18nHandle* handle, const I18nFragment& f, const std::uint8_t* text, std::uint32_t n,
                    I18nBuffer& piece) {
  std::uint8_t* net = nullptr;
  std::uint32_t netLength = 0;
  int rc = I18nConvertKMBCSToNet(handle, &f.charset, text, n, &net, &netLength);
  if (rc != MTAi18nE_Success) return rc;
  switch (f.charset.headerEncoding) {
    case MTAi18nENONE:
      rc = AppendWithoutControls(piece, net, netLength, true) ? MTAi18nE_Success : MTAi18nE_NoMemory;
      break;
    case MTAi18nEBASE64:
    case MTAi18nEQP:
      rc = I18nAppendEncodedWord(f.charset.name, f.charset.headerEncoding, net, netLength, piece);
      break;
    default:
      rc = MTAi18nE_Unsupported;
  }
  std::free(net);
  return rc;
}

bool AppendDelimiter(I18nBuffer& out, FoldState& fold) {
  fold.column = fold.resetColumn;
  return out.AppendText(fold.delimiter);
}

// Writes one fragment of the value, folding as it goes.
int EncodeHeaderFragment(MTAi18nHandle* handle, const std::uint8_t* value, const I18nFragment& f, FoldState& fold,
                         I18nBuffer& out) {
  if (f.charset.name[0] == '\0') {
    if (fold.column + kUnknownCharsWidth > fold.foldColumn && !AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
    if (!out.Append(kUnknownChars, kUnknownCharsWidth)) return MTAi18nE_NoMemory;
    fold.column += kUnknownCharsWidth;
    if (fold.column > fold.foldColumn && !AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
    return MTAi18nE_Success;
  }
  // The measure reads up to a NUL: the fragment gets a terminated copy of
  // its own, so nothing of the next fragment is counted in.
  I18nBuffer own;
  if (!own.Append(value + f.start, f.length)) return MTAi18nE_NoMemory;
  const auto* text = reinterpret_cast<const std::uint8_t*>(own.data());
  std::uint32_t done = 0;
  while (done < f.length) {
    const std::uint8_t* rest = text + done;
    const std::uint32_t left = f.length - done;
    std::uint32_t bytes = 0;
    bool foldDue = false;
    int rc = CountEncodable(handle, f, fold.column, fold.foldColumn, rest, &bytes, 0);
    if (rc != MTAi18nE_Success) return rc;
    if (bytes == 0) {
      rc = CountEncodable(handle, f, fold.resetColumn, fold.foldColumn, rest, &bytes, 0);
      if (rc != MTAi18nE_Success) return rc;
      if (bytes > 0) {
        foldDue = true;
      } else {
        // A word longer than any line is broken where it stands.
        rc = CountEncodable(handle, f, fold.column, fold.foldColumn, rest, &bytes, 1);
        if (rc != MTAi18nE_Success) return rc;
      }
    }
    if (bytes == 0) bytes = I18nKMBCSCharLength(rest);
    if (bytes > left) bytes = left;
    if (foldDue && !AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
    I18nBuffer piece;
    rc = MakeEncodedWord(handle, f, rest, bytes, piece);
    if (rc != MTAi18nE_Success) return rc;
    if (!out.Append(piece.data(), piece.length())) return MTAi18nE_NoMemory;
    fold.column += piece.length();
    done += bytes;
    if (done < f.length && !AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
  }
  return MTAi18nE_Success;
}

// Cuts, converts and writes a whole value.
int EncodeValue(MTAi18nHandle* handle, const std::uint8_t* text, std::uint32_t length, std::int32_t encode,
                FoldState& fold, I18nBuffer& out) {
  FragmentList list;
  int rc = DivideOutboundHeader(handle, text, length, encode, list);
  for (const I18nFragment* f = list.head; f && rc == MTAi18nE_Success; f = f->next)
    rc = EncodeHeaderFragment(handle, text, *f, fold, out);
  return rc;
}

// A copy of the value in which the text inside comments is blanked and
// everything else (the parentheses too) kept; KMBCS characters of three
// bytes are taken as one, so that none of their bytes counts as a
// parenthesis or a backslash.
void MaskComments(const std::uint8_t* text, std::uint32_t length, std::uint8_t* masked) {
  std::uint32_t depth = 0;
  bool escaped = false;
  for (std::uint32_t i = 0; i < length;) {
    const std::uint8_t b = text[i];
    std::uint32_t unit = 1;
    if (b >= 0x10 && b <= 0x13) unit = I18nKMBCSCharLength(text + i);
    if (unit == 1 && !escaped && b == '(') {
      ++depth;
      masked[i] = b;
    } else if (unit == 1 && !escaped && b == ')' && depth > 0) {
      --depth;
      masked[i] = b;
    } else if (depth > 0) {
      std::memset(masked + i, ' ', unit);
    } else {
      std::memcpy(masked + i, text + i, unit);
    }
    escaped = unit == 1 && b == '\\' && !escaped;
    i += unit;
  }
}

int EncodeCommentsOnly(MTAi18nHandle* handle, const std::uint8_t* text, std::uint32_t length,
                       std::uint32_t startColumn, std::int32_t encode, I18nBuffer& out) {
  I18nBuffer maskBuffer;
  if (!maskBuffer.Append(text, length)) return MTAi18nE_NoMemory;
  auto* masked = reinterpret_cast<std::uint8_t*>(maskBuffer.data());
  if (length) MaskComments(text, length, masked);
  std::uint32_t i = 0;
  while (i < length) {
    std::uint32_t j = i;
    if (text[i] == masked[i]) {
      while (j < length && text[j] == masked[j]) ++j;
      if (!AppendWithoutControls(out, text + i, j - i, false)) return MTAi18nE_NoMemory;
    } else {
      while (j < length && text[j] != masked[j]) ++j;
      I18nBuffer run;
      if (!run.Append(text + i, j - i)) return MTAi18nE_NoMemory;
      FoldState noFold{startColumn, kNoFoldColumn, handle->headerResetColumn, ""};
      const int rc =
          EncodeValue(handle, reinterpret_cast<const std::uint8_t*>(run.data()), run.length(), encode, noFold, out);
      if (rc != MTAi18nE_Success) return rc;
    }
    i = j;
  }
  return MTAi18nE_Success;
}

}  // namespace

int MTAi18nProcOutboundHeader(MTAi18nHandle* handle, const char* kmbcsText, char** out, std::uint32_t startColumn,
                              std::int32_t encode, std::int32_t unstructured) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (out == nullptr) return MTAi18nE_Unsupported;
  *out = nullptr;
  const auto* text = reinterpret_cast<const std::uint8_t*>(kmbcsText ? kmbcsText : "");
  const auto length = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text)));
  I18nBuffer result;
  int rc;
  if (unstructured) {
    FoldState fold{startColumn, handle->headerFoldColumn, handle->headerResetColumn, handle->headerLineDelimiter};
    rc = EncodeValue(handle, text, length, encode, fold, result);
  } else {
    rc = EncodeCommentsOnly(handle, text, length, startColumn, encode, result);
  }
  if (rc != MTAi18nE_Success) return rc;
  *out = result.Release();
  return *out ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

// Outbound header values: a KMBCS value is cut into charset fragments by
// the languages' header cutters, each fragment converted to its network
// charset and written raw or as encoded words, and an unstructured value
// folded at the handle's fold column.  Of a structured value only the words
// inside comments are encoded, and nothing is folded.  A phrase (a
// display name) is written as an unstructured value whose every word is an
// encoded word holding only what RFC 2047 section 5 (3) allows there, once
// any of it needs encoding: its ASCII runs join the encoded words beside
// them, so no comma or other special stands bare in an address.  In other
// values the ASCII that touches an encoded word, and blanks alone between
// two, join it, so that no blank of the text is lost between words.
//
// With encoding on, 8-bit text a language would write raw goes as encoded
// words.
// Two encoded words always have white space between them, and no encoded
// word is longer than its line allows (a module that measured too much is
// given one character less until it fits).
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
  bool phrase = false;        // Q words in the phrase form
  bool afterWord = false;     // the output ends with an encoded word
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
  // Unlinks and frees f.
  void Remove(I18nFragment* f) {
    (f->prev ? f->prev->next : head) = f->next;
    (f->next ? f->next->prev : tail) = f->prev;
    std::free(f);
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

// With encoding on, a fragment its language would write raw goes as
// encoded words when its converted bytes are 8-bit: a header line holds 7-bit text
// only (RFC 5322), and a reader has no charset for raw bytes.
int EncodeEightBit(MTAi18nHandle* handle, const std::uint8_t* text, I18nFragment& f) {
  bool beyond = false;
  for (std::uint32_t i = 0; i < f.length && !beyond; ++i) beyond = text[f.start + i] >= 0x80 || text[f.start + i] < 0x20;
  if (!beyond) return MTAi18nE_Success;
  std::uint8_t* net = nullptr;
  std::uint32_t netLength = 0;
  const int rc = I18nConvertKMBCSToNet(handle, &f.charset, text + f.start, f.length, &net, &netLength);
  if (rc != MTAi18nE_Success) return rc;
  for (std::uint32_t i = 0; i < netLength; ++i)
    if (net[i] >= 0x80) {
      // Q where the charset's text is quoted-printable (its language
      // may measure no other), else B.
      f.charset.headerEncoding = f.charset.bodyEncoding == MTAi18nEQP ? MTAi18nEQP : MTAi18nEBASE64;
      break;
    }
  std::free(net);
  return MTAi18nE_Success;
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
      if (encode != 0 && f.charset.headerEncoding == MTAi18nENONE) {
        const int rc = EncodeEightBit(handle, text, f);
        if (rc != MTAi18nE_Success) return rc;
      }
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
std::uint32_t PieceWidth(const I18nCharsetInfo& cs, const std::uint8_t* net, std::uint32_t n, bool phrase) {
  const std::uint32_t frame = static_cast<std::uint32_t>(strnlen(cs.name, sizeof cs.name)) + kEncodedWordFrame;
  if (cs.headerEncoding == MTAi18nEBASE64) return frame + (n + 2) / 3 * 4;
  if (cs.headerEncoding == MTAi18nEQP) {
    std::uint32_t w = frame;
    for (std::uint32_t i = 0; i < n; ++i) w += I18nQWidth(net[i], phrase);
    return w;
  }
  return n;
}

bool Encoded(const I18nFragment& f) {
  return f.charset.name[0] != '\0' &&
         (f.charset.headerEncoding == MTAi18nEBASE64 || f.charset.headerEncoding == MTAi18nEQP);
}

// Whether a fragment written raw holds only ASCII, which every charset
// holds too.
bool AsciiRun(const std::uint8_t* text, const I18nFragment& f) {
  if (f.charset.name[0] == '\0' || Encoded(f)) return false;
  for (std::uint32_t i = 0; i < f.length; ++i) {
    const std::uint8_t b = text[f.start + i];
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\r' && b != '\n')) return false;
  }
  return true;
}

bool IsBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }

bool SameWords(const I18nFragment& a, const I18nFragment& b) {
  return std::strncmp(a.charset.name, b.charset.name, sizeof a.charset.name) == 0 &&
         a.charset.headerEncoding == b.charset.headerEncoding && a.languageIndex == b.languageIndex;
}

// ASCII runs beside encoded fragments, which every charset holds too, join
// them where the run would otherwise change the text: a reader ignores the
// blanks between two encoded words, and an encoded word needs white space
// on both sides.  So the ASCII that touches an encoded word joins it, a run
// of blanks alone between two encoded words joins the first, and encoded
// neighbours of one charset then become one fragment.  In a phrase every
// ASCII run beside an encoded fragment joins it, so that no special of an
// address stands bare.
void JoinAsciiRuns(const std::uint8_t* text, FragmentList& list, bool phrase) {
  for (I18nFragment* f = list.head; f != nullptr;) {
    I18nFragment* next = f->next;
    I18nFragment* prev = f->prev;
    const bool before = prev && Encoded(*prev), after = next && Encoded(*next);
    if (!AsciiRun(text, *f) || (!before && !after)) {
      f = next;
      continue;
    }
    const std::uint8_t* run = text + f->start;
    std::uint32_t lead = 0, trail = 0;
    while (lead < f->length && !IsBlank(run[lead])) ++lead;
    while (trail < f->length && !IsBlank(run[f->length - 1 - trail])) ++trail;
    if (phrase || lead == f->length) {
      // The whole run: to the word before it, else the one after it.
      if (before) {
        prev->length += f->length;
      } else {
        next->start = f->start;
        next->length += f->length;
      }
      list.Remove(f);
    } else {
      if (before) {
        prev->length += lead;
        f->start += lead;
        f->length -= lead;
      }
      if (after) {
        next->start -= trail;
        next->length += trail;
        f->length -= trail;
      }
      bool blanks = true;
      for (std::uint32_t i = 0; i < f->length; ++i) blanks = blanks && IsBlank(text[f->start + i]);
      if (before && after && blanks) {
        prev->length += f->length;
        list.Remove(f);
      } else if (f->length == 0) {
        list.Remove(f);
      }
    }
    f = next;
  }
  for (I18nFragment* f = list.head; f != nullptr && f->next != nullptr;) {
    I18nFragment* next = f->next;
    if (Encoded(*f) && Encoded(*next) && SameWords(*f, *next) && f->start + f->length == next->start) {
      f->length += next->length;
      list.Remove(next);
    } else {
      f = next;
    }
  }
}

// The measure of a language-information-file fragment, which has no module
// to ask: the most whole characters whose piece fits between start and
// fold (at least one with force).
int CountLifEncodable(MTAi18nHandle* handle, const I18nFragment& f, std::uint32_t start, std::uint32_t fold,
                      const std::uint8_t* text, std::uint32_t* bytes, std::int32_t force, bool phrase) {
  const std::uint32_t room = fold > start ? fold - start : 0;
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text)));
  std::uint32_t fit = 0;
  while (fit < length) {
    const std::uint32_t next = fit + I18nKMBCSCharLength(text + fit);
    std::uint8_t* net = nullptr;
    std::uint32_t netLength = 0;
    const int rc = I18nConvertKMBCSToNet(handle, &f.charset, text, next, &net, &netLength);
    if (rc != MTAi18nE_Success) return rc;
    const std::uint32_t width = PieceWidth(f.charset, net, netLength, phrase);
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
                   const std::uint8_t* text, std::uint32_t* bytes, std::int32_t force, bool phrase) {
  *bytes = 0;
  if (force ? fold < kForcedRoom : start >= fold) return MTAi18nE_Success;
  if (force && start + kForcedRoom > fold) start = fold - kForcedRoom;
  if (f.languageIndex < 0 || static_cast<std::uint32_t>(f.languageIndex) >= handle->languageCount)
    return CountLifEncodable(handle, f, start, fold, text, bytes, force, phrase);
  I18nLangEntry& e = handle->languages[f.languageIndex];
  if (e.kind == I18N_KIND_LIF || e.slots.countEncodableLen == nullptr) return MTAi18nE_HeaderEncoding;
  return e.slots.countEncodableLen(e.context, f.languageIndex, &f, start, fold, reinterpret_cast<const char*>(text),
                                   bytes, force);
}

// One piece: the KMBCS bytes converted to the fragment's charset and
// written by its header encoding (raw, B or Q).
int MakeEncodedWord(MTAi18nHandle* handle, const I18nFragment& f, const std::uint8_t* text, std::uint32_t n,
                    I18nBuffer& piece, bool phrase) {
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
      rc = I18nAppendEncodedWord(f.charset.name, f.charset.headerEncoding, net, netLength, piece, phrase);
      break;
    default:
      rc = MTAi18nE_Unsupported;
  }
  std::free(net);
  return rc;
}

bool AppendDelimiter(I18nBuffer& out, FoldState& fold) {
  fold.column = fold.resetColumn;
  fold.afterWord = false;
  return out.AppendText(fold.delimiter);
}

// Bytes of the whole characters of text[0, n) but the last (at least one
// character).
std::uint32_t WithoutLastChar(const std::uint8_t* text, std::uint32_t n) {
  std::uint32_t at = 0, last = 0;
  while (at < n) {
    last = at;
    const std::uint32_t step = I18nKMBCSCharLength(text + at);
    at += step == 0 ? 1 : step;
  }
  return last == 0 ? (at > n ? n : at) : last;
}

// Writes one fragment of the value, folding as it goes.
int EncodeHeaderFragment(MTAi18nHandle* handle, const std::uint8_t* value, const I18nFragment& f, FoldState& fold,
                         I18nBuffer& out) {
  if (f.charset.name[0] == '\0') {
    fold.afterWord = false;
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
  const bool encoded = Encoded(f);
  while (done < f.length) {
    const std::uint8_t* rest = text + done;
    const std::uint32_t left = f.length - done;
    // An encoded word right behind another one gets a blank before it.
    const bool blank = encoded && fold.afterWord;
    const std::uint32_t column = fold.column + (blank ? 1 : 0);
    std::uint32_t bytes = 0;
    bool foldDue = false;
    int rc = CountEncodable(handle, f, column, fold.foldColumn, rest, &bytes, 0, fold.phrase);
    if (rc != MTAi18nE_Success) return rc;
    if (bytes == 0) {
      rc = CountEncodable(handle, f, fold.resetColumn, fold.foldColumn, rest, &bytes, 0, fold.phrase);
      if (rc != MTAi18nE_Success) return rc;
      if (bytes > 0) {
        foldDue = true;
      } else {
        // A word longer than any line is broken where it stands.
        rc = CountEncodable(handle, f, column, fold.foldColumn, rest, &bytes, 1, fold.phrase);
        if (rc != MTAi18nE_Success) return rc;
      }
    }
    if (bytes == 0) bytes = I18nKMBCSCharLength(rest);
    if (bytes > left) bytes = left;
    if (foldDue && !AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
    if (blank && !foldDue) {
      if (!out.Append(' ')) return MTAi18nE_NoMemory;
      fold.column += 1;
    }
    I18nBuffer piece;
    rc = MakeEncodedWord(handle, f, rest, bytes, piece, fold.phrase);
    // An encoded word that passes the fold column loses characters from
    // its end until it fits; a word of one character that does not fit
    // goes on the next line.
    while (rc == MTAi18nE_Success && encoded && fold.column + piece.length() > fold.foldColumn) {
      const std::uint32_t fewer = WithoutLastChar(rest, bytes);
      if (fewer < bytes) {
        bytes = fewer;
        piece.Truncate(0);
        rc = MakeEncodedWord(handle, f, rest, bytes, piece, fold.phrase);
      } else if (fold.column > fold.resetColumn) {
        if (!AppendDelimiter(out, fold)) return MTAi18nE_NoMemory;
      } else {
        break;
      }
    }
    if (rc != MTAi18nE_Success) return rc;
    if (!out.Append(piece.data(), piece.length())) return MTAi18nE_NoMemory;
    fold.column += piece.length();
    fold.afterWord = encoded;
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
  if (rc == MTAi18nE_Success && encode != 0) JoinAsciiRuns(text, list, fold.phrase);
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
      // Blanks between two words of one comment go with them: a reader
      // ignores the blanks between two encoded words.
      for (std::uint32_t k = j; k < length && IsBlank(text[k]);) {
        ++k;
        if (k < length && text[k] != masked[k]) {
          for (j = k; j < length && text[j] != masked[j];) ++j;
          k = j;
        }
      }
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
    fold.phrase = unstructured == MTAi18nHdrPhrase;
    rc = EncodeValue(handle, text, length, encode, fold, result);
  } else {
    rc = EncodeCommentsOnly(handle, text, length, startColumn, encode, result);
  }
  if (rc != MTAi18nE_Success) return rc;
  *out = result.Release();
  return *out ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

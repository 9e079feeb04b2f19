// Header values made safe: no control character but TAB reaches a header
// line raw (the server's character set is walked by characters, so the
// group byte of a character beyond Latin-1 is never taken for one), a value
// written without the i18n layer is folded at blanks before the longest
// line RFC 5322 allows, and a display name outside ASCII goes out as
// encoded words fit for a phrase, folded between them (or not at all)
// rather than as raw bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"

namespace {

// Column of the next byte appended to a header buffer: bytes since its
// last line feed.
DWORD BufferColumn(const OC_HEADER_BUFF& b) {
  DWORD i = b.used;
  while (i > 0 && b.data[i - 1] != '\n') --i;
  return b.used - i;
}

// Bytes of the character at s[at]: a group byte with its trail bytes, else
// one (a character cut short by the end of s is one byte each).
size_t CharLength(std::string_view s, size_t at) {
  // Only a byte below 0x20 but TAB, LF, CR and NUL leads a longer
  // character: every other is one byte without a look further.
  const unsigned char b = static_cast<unsigned char>(s[at]);
  if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r' || b == 0) return 1;
  // A terminated copy, so that nothing past s is read.
  std::uint8_t head[4] = {};
  std::memcpy(head, s.data() + at, std::min<size_t>(3, s.size() - at));
  const size_t n = MTAi18nKMBCSCharLength(head);
  return n == 0 || at + n > s.size() ? 1 : n;
}

// A header value line may run to this column before the value folds.
inline constexpr DWORD kFoldColumn = 78;

// True when every word of a layer result is an encoded word or an atom,
// so that it may stand as a phrase.
bool PhraseSafe(std::string_view s) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\".[]";
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n') ++j;
    const std::string_view word = s.substr(i, j - i);
    const bool encoded = word.size() >= 4 && word.substr(0, 2) == "=?" && word.substr(word.size() - 2) == "?=";
    if (!encoded)
      for (char c : word)
        if (kSpecials.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80) return false;
    i = j;
  }
  return true;
}

char* MallocCopy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

void OCBlankControls(char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) text[i] = ' ';
  }
}

void OCBlankControlChars(char* text, DWORD length, bool tabs) {
  const std::string_view s(text, length);
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLength(s, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 1 && ((c < 0x20 && (tabs || c != '\t')) || c == 0x7F)) text[i] = ' ';
    i += n;
  }
}

bool OCBeyondASCII(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return true;
  }
  return false;
}

size_t OCLastASCII(const char* text, DWORD length, char c) {
  const std::string_view s(text, length);
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i))
    if (s[i] == c && CharLength(s, i) == 1) found = i;
  return found;
}

int OCHeaderEncodeFlag(int task) { return OCContext(task)->cfg.SMTPMessageContent == 2 ? 0 : 1; }

STATUS OCAppendRawHeaderValue(int task, WORD buffer, const char* text, DWORD length, DWORD /*column*/) {
  std::string value(text, length);
  OCBlankControls(value.data(), static_cast<DWORD>(value.size()));
  DWORD column = BufferColumn(OCContext(task)->hbuf[buffer - 1]);
  // Room left on a line for the CR LF that ends it.
  const DWORD limit = OC_HEADER_LINE_MAX - 2;
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t room = column < limit ? limit - column : 0;
    if (value.size() - pos <= room) break;
    // The last blank that still fits; else the first blank after it; a
    // word longer than a line is cut where the line ends.
    size_t cut = std::string::npos;
    for (size_t i = pos + room; i > pos; --i)
      if (value[i] == ' ' || value[i] == '\t') {
        cut = i;
        break;
      }
    if (cut == std::string::npos || cut == pos) cut = pos + (room > 1 ? room : 1);
    STATUS err = OCAppendHeaderBuff(task, buffer, value.data() + pos, static_cast<DWORD>(cut - pos));
    if (err == NOERROR) err = OCAppendHeaderBuff(task, buffer, "\r\n", 2);
    if (err != NOERROR) return err;
    // A folded line starts with white space: the blank cut at, or one added.
    if (value[cut] == ' ' || value[cut] == '\t') {
      pos = cut;
      column = 0;
    } else {
      if ((err = OCAppendHeaderBuff(task, buffer, " ", 1)) != NOERROR) return err;
      pos = cut;
      column = 1;
    }
  }
  return OCAppendHeaderBuff(task, buffer, value.data() + pos, static_cast<DWORD>(value.size() - pos));
}

STATUS OCHeaderThroughLayer(int task, const char* text, DWORD length, DWORD column, int unstructured, char** out) {
  *out = nullptr;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return OCMsgFail(OC_STS_NOMEM);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  OCBlankControlChars(copy, length);
  auto* handle = reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
  const int encode = OCHeaderEncodeFlag(task);
  const int rc = MTAi18nProcOutboundHeader(handle, copy, out, column, encode, unstructured);
  std::free(copy);
  if (rc != 0) {
    std::free(*out);
    *out = nullptr;
    const STATUS err = CHConverti18nError(rc);
    OC_TRACE(task, err, "MTAi18nProcOutboundHeader");
    return OCMsgFail(err);
  }
  // The layer's own folding uses CR LF and white space; any other control
  // byte becomes a blank.
  for (char* p = *out; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
      p += 1;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) *p = ' ';
  }
  return NOERROR;
}

STATUS OCEncodeDisplayName(int task, const char* address, DWORD column, char** out) {
  *out = nullptr;
  // "phrase" <address> or phrase <address>: the route address ends the text.
  std::string_view a(address);
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
  const size_t lt = OCLastASCII(a.data(), static_cast<DWORD>(a.size()), '<');
  if (lt == std::string_view::npos || a.empty() || a.back() != '>') return NOERROR;
  std::string_view phrase = a.substr(0, lt);
  while (!phrase.empty() && (phrase.back() == ' ' || phrase.back() == '\t')) phrase.remove_suffix(1);
  while (!phrase.empty() && (phrase.front() == ' ' || phrase.front() == '\t')) phrase.remove_prefix(1);
  if (!OCBeyondASCII(phrase.data(), static_cast<DWORD>(phrase.size()))) return NOERROR;
  const std::string rest(a.substr(lt));
  std::string plain;
  const bool quoted = phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"';
  if (quoted) phrase = phrase.substr(1, phrase.size() - 2);
  // Quoting undone by characters: a trail byte that looks like a backslash
  // is not one.
  for (size_t i = 0; i < phrase.size();) {
    size_t n = CharLength(phrase, i);
    if (quoted && n == 1 && phrase[i] == '\\' && i + 1 < phrase.size()) n = CharLength(phrase, ++i);
    plain.append(phrase.substr(i, n));
    i += n;
  }
  std::string result;
  const bool layerOn = !mtaIsi18nDisabledHdr(task) && OCHeaderEncodeFlag(task);
  if (layerOn) {
    char* encoded = nullptr;
    const STATUS err =
        OCHeaderThroughLayer(task, plain.data(), static_cast<DWORD>(plain.size()), column, MTAi18nHdrPhrase, &encoded);
    if (err != NOERROR) return err;
    if (PhraseSafe(encoded)) {
      // The address follows on the name's last line where it fits, else on
      // a line of its own.
      result = encoded;
      const size_t nl = result.rfind('\n');
      const size_t last = nl == std::string::npos ? column + result.size() : result.size() - nl - 1;
      result += last + 1 + rest.size() > kFoldColumn ? "\r\n\t" : " ";
      result += rest;
    }
    std::free(encoded);
  }
  // Without encoded words the address alone goes out.
  if (result.empty()) result = rest;
  *out = MallocCopy(result);
  return *out ? NOERROR : OCMsgFail(OC_STS_NOMEM);
}

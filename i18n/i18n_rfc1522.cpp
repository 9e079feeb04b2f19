// Encoded words of header text (see i18n_rfc1522.h).
#include "i18n_rfc1522.h"

#include <cstdlib>
#include <cstring>

#include "mtai18n.h"

namespace {

constexpr char b64mapper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t kNotBase64 = 0xFF;

// The value of each ASCII character in base64, kNotBase64 outside the
// alphabet.
struct Base64Table {
  std::uint8_t value[128];
  constexpr Base64Table() : value() {
    for (auto& v : value) v = kNotBase64;
    for (std::uint8_t i = 0; i < 64; ++i) value[static_cast<std::uint8_t>(b64mapper[i])] = i;
  }
};
constexpr Base64Table b64_decode_char;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts decoded bytes at their first NUL, from `from` on.
void CutAtNul(I18nBuffer& out, std::uint32_t from) {
  if (out.length() <= from) return;
  const void* nul = std::memchr(out.data() + from, '\0', out.length() - from);
  if (nul) out.Truncate(static_cast<std::uint32_t>(static_cast<const char*>(nul) - out.data()));
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Offset of the next '?' in run[from, n), or n.
std::uint32_t NextQuestionMark(const char* run, std::uint32_t from, std::uint32_t n) {
  const void* q = from < n ? std::memchr(run + from, '?', n - from) : nullptr;
  return q ? static_cast<std::uint32_t>(static_cast<const char*>(q) - run) : n;
}

// One encoded word found at the start of a "=?".
struct WordParts {
  std::uint32_t charsetStart, charsetLength;
  char encoding;  // 'B' or 'Q'
  std::uint32_t textStart, textLength;
  std::uint32_t end;  // just behind "?="
};

// Parses the word beginning at run[at] ("=?" already seen); false when the
// bytes there are not a complete encoded word.
bool ParseWord(const char* run, std::uint32_t at, std::uint32_t n, WordParts* w) {
  w->charsetStart = at + 2;
  const std::uint32_t q1 = NextQuestionMark(run, w->charsetStart, n);
  if (q1 + 2 >= n) return false;
  w->charsetLength = q1 - w->charsetStart;
  const char e = run[q1 + 1];
  if (e == 'B' || e == 'b')
    w->encoding = 'B';
  else if (e == 'Q' || e == 'q')
    w->encoding = 'Q';
  else
    return false;
  if (run[q1 + 2] != '?') return false;
  w->textStart = q1 + 3;
  const std::uint32_t q3 = NextQuestionMark(run, w->textStart, n);
  if (q3 + 1 >= n || run[q3 + 1] != '=') return false;
  w->textLength = q3 - w->textStart;
  w->end = q3 + 2;
  return true;
}

// Decodes and converts one parsed word: 0 with the text appended to out;
// 11; any other code means the word stays as text (out unchanged).
int DecodeOneEncodedWord(const char* run, const WordParts& w, I18nWordConverter convert, void* ctx,
                         I18nBuffer& out) {
  I18nBuffer charset, bytes;
  if (!charset.Append(run + w.charsetStart, w.charsetLength) || !charset.Append("", 0)) return MTAi18nE_NoMemory;
  const int rc = w.encoding == 'B' ? I18nBase64Decode(run + w.textStart, w.textLength, bytes)
                                   : I18nQDecode(run + w.textStart, w.textLength, bytes);
  if (rc != MTAi18nE_Success) return rc;
  // The text is carried on NUL-terminated: a NUL a Q word spells out would
  // cut it short there, so such a word stays as it is written.
  if (bytes.length() > 0 && std::memchr(bytes.data(), '\0', bytes.length()) != nullptr) return MTAi18nE_Translation;
  char* converted = nullptr;
  std::uint32_t convertedLength = 0;
  static const char kNothing[] = "";
  const char* charsetName = charset.data() ? charset.data() : kNothing;
  const auto* decoded = reinterpret_cast<const std::uint8_t*>(bytes.data() ? bytes.data() : kNothing);
  const int cv = convert(ctx, charsetName, decoded, bytes.length(), &converted, &convertedLength);
  if (cv != MTAi18nE_Success) {
    std::free(converted);
    return cv == MTAi18nE_NoMemory ? MTAi18nE_NoMemory : MTAi18nE_Translation;
  }
  const bool ok = out.Append(converted, convertedLength);
  std::free(converted);
  return ok ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

}  // namespace

bool I18nBase64Encode(const std::uint8_t* src, std::uint32_t n, I18nBuffer& out) {
  for (std::uint32_t i = 0; i < n; i += 3) {
    const std::uint32_t left = n - i;
    const std::uint32_t group = (std::uint32_t{src[i]} << 16) | (left > 1 ? std::uint32_t{src[i + 1]} << 8 : 0) |
                                (left > 2 ? src[i + 2] : 0);
    const char four[4] = {b64mapper[(group >> 18) & 63], b64mapper[(group >> 12) & 63],
                          left > 1 ? b64mapper[(group >> 6) & 63] : '=', left > 2 ? b64mapper[group & 63] : '='};
    if (!out.Append(four, 4)) return false;
  }
  return true;
}

std::uint32_t I18nQWidth(std::uint8_t c, bool phrase) {
  if (c == ' ') return 1;
  if (phrase) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return alnum || c == '!' || c == '*' || c == '+' || c == '-' || c == '/' ? 1 : 3;
  }
  return c < 0x20 || c >= 0x7F || c == '=' || c == '_' || c == '?' ? 3 : 1;
}

bool I18nQEncode(const std::uint8_t* src, std::uint32_t n, I18nBuffer& out, bool phrase) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = src[i];
    bool ok;
    if (c == ' ') {
      ok = out.Append('_');
    } else if (I18nQWidth(c, phrase) == 3) {
      // Control bytes (CR and LF too) never reach the header raw.
      const char hex[3] = {'=', kHexDigits[c >> 4], kHexDigits[c & 15]};
      ok = out.Append(hex, 3);
    } else {
      ok = out.Append(static_cast<char>(c));
    }
    if (!ok) return false;
  }
  return true;
}

int I18nBase64Decode(const char* text, std::uint32_t n, I18nBuffer& out) {
  const std::uint32_t from = out.length();
  std::uint32_t group = 0;
  int count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 128) {
      out.Truncate(from);
      return MTAi18nE_Syntax;
    }
    const std::uint8_t v = b64_decode_char.value[c];
    group = (group << 6) | (v == kNotBase64 ? 0 : v);
    if (++count == 4) {
      const char three[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
      if (!out.Append(three, 3)) return MTAi18nE_NoMemory;
      group = 0;
      count = 0;
    }
  }
  if (count > 0) {
    group <<= 6 * (4 - count);
    const char three[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
    if (!out.Append(three, 3)) return MTAi18nE_NoMemory;
  }
  CutAtNul(out, from);
  return MTAi18nE_Success;
}

int I18nQDecode(const char* text, std::uint32_t n, I18nBuffer& out) {
  for (std::uint32_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '=' && i + 2 < n && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '_') {
      c = ' ';
    }
    if (!out.Append(c)) return MTAi18nE_NoMemory;
  }
  return MTAi18nE_Success;
}

int I18nAppendEncodedWord(const char* charset, std::int32_t encoding, const std::uint8_t* bytes, std::uint32_t n,
                          I18nBuffer& out, bool phrase) {
  if (encoding != MTAi18nEBASE64 && encoding != MTAi18nEQP) return MTAi18nE_Unsupported;
  bool ok = out.Append("=?", 2) && out.AppendText(charset) && out.Append(encoding == MTAi18nEBASE64 ? "?B?" : "?Q?", 3);
  ok = ok && (encoding == MTAi18nEBASE64 ? I18nBase64Encode(bytes, n, out) : I18nQEncode(bytes, n, out, phrase));
  ok = ok && out.Append("?=", 2);
  return ok ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

int I18nDecodeEncodedWords(const char* run, std::uint32_t n, I18nWordConverter convert, void* ctx, I18nBuffer& out) {
  // Set while only white space was written since the last decoded word;
  // lastWordEnd is where that word ended in out.
  bool onlyWhiteSinceWord = false;
  std::uint32_t lastWordEnd = 0;
  std::uint32_t i = 0;
  while (i < n) {
    WordParts w;
    if (run[i] == '=' && i + 1 < n && run[i + 1] == '?' && ParseWord(run, i, n, &w)) {
      I18nBuffer decoded;
      const int rc = DecodeOneEncodedWord(run, w, convert, ctx, decoded);
      if (rc == MTAi18nE_NoMemory) return rc;
      if (rc == MTAi18nE_Success) {
        // White space between two encoded words is not part of the text.
        if (onlyWhiteSinceWord) out.Truncate(lastWordEnd);
        if (!out.Append(decoded.data(), decoded.length())) return MTAi18nE_NoMemory;
        onlyWhiteSinceWord = true;
        lastWordEnd = out.length();
        i = w.end;
        continue;
      }
      // Not decodable: the word is copied as it is written.
      if (!out.Append(run + i, w.end - i)) return MTAi18nE_NoMemory;
      onlyWhiteSinceWord = false;
      i = w.end;
      continue;
    }
    if (!out.Append(run[i])) return MTAi18nE_NoMemory;
    if (!IsWhite(run[i])) onlyWhiteSinceWord = false;
    ++i;
  }
  return MTAi18nE_Success;
}

// Address services: text functions.  RFC 822 comment and quote handling,
// blank normalisation, legality and form tests, ASCII case folding.
#include "astext.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Plain char may be signed, so a byte of 128 or more would compare as negative and break the range
// tests and the ctype calls. Every such use goes through this cast.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
// Changes only A to Z, whatever the locale; bytes from 128 up pass unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Marks which characters belong to a comment (parentheses included).  A
// parenthesis right after a backslash does not count; a ")" outside any
// comment is text.
std::string commentMask(const char* s) {
  size_t n = std::strlen(s);
  std::string in(n, 0);
  // Nesting depth decides membership: in "a(b(c)d)e" only a and e stay unmarked. Quotes are not
  // considered, so parentheses inside a quoted string count too, and an unclosed "(" marks
  // everything to the end.
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    bool escaped = i > 0 && s[i - 1] == '\\';
    if (s[i] == '(' && !escaped) {
      ++depth;
      in[i] = 1;
    } else if (s[i] == ')' && !escaped && depth > 0) {
      in[i] = 1;
      --depth;
    } else if (depth > 0) {
      // Escaped parentheses inside a comment also land here: marked, but without changing the
      // depth.
      in[i] = 1;
    }
  }
  return in;
}

}  // namespace

bool ASAppendBounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return false;
  // A dst with no terminator within size bytes gives have == size and is refused, not read
  // further.
  size_t have = strnlen(dst, size);
  if (have >= size) return false;
  size_t n = src ? std::strlen(src) : 0;
  // Equality is refused because the terminator needs a byte: with size 8 and 5 characters present,
  // 2 more fit and 3 do not.
  if (have + n >= size) return false;
  std::memcpy(dst + have, src, n + 1);
  return true;
}

int ASKill822Comment(const char* src, char* dst) {
  if (!src || !dst) return 1;
  std::string mask = commentMask(src);
  size_t j = 0;
  for (size_t i = 0; src[i]; ++i)
    if (!mask[i]) dst[j++] = src[i];
  dst[j] = 0;
  // Removing a comment can leave the blanks of both sides together; the trim makes "a (x) b" into
  // "a b". "a(x)b" becomes "ab", with no blank put in.
  ASstrtrim(dst);
  return 0;
}

int ASMask822Comment(const char* src, char* dst) {
  if (!src || !dst) return 1;
  std::string mask = commentMask(src);
  size_t i = 0;
  for (; src[i]; ++i) dst[i] = mask[i] ? ' ' : src[i];
  dst[i] = 0;
  return 0;
}

int ASMaskNon822Comment(const char* src, char* dst) {
  if (!src || !dst) return 1;
  std::string mask = commentMask(src);
  size_t i = 0;
  for (; src[i]; ++i) dst[i] = mask[i] ? src[i] : ' ';
  dst[i] = 0;
  return 0;
}

int ASUnquoteAddress(const char* src, char* dst) {
  if (!src || !dst) return 1;
  size_t n = std::strlen(src);
  // The masked copy has the same length as src, so one index serves both: decisions read masked,
  // output is taken from src.
  std::string masked(n, ' ');
  ASMask822Comment(src, masked.data());
  bool slashOrPlus = masked.find_first_of("/+") != std::string::npos;
  bool quote = masked.find('"') != std::string::npos;
  if (n > 1023 || !slashOrPlus || !quote) {
    std::memmove(dst, src, n + 1);
    return 0;
  }
  std::string out;
  size_t i = 0;
  while (i < n) {
    if (masked[i] != '"') {
      out += src[i++];
      continue;
    }
    // A backslash skips the character after it, so an escaped quote does not close the string.
    size_t close = i + 1;
    while (close < n && masked[close] != '"') close += (masked[close] == '\\' && close + 1 < n) ? 2 : 1;
    if (close >= n) {  // unclosed: keep the rest as it is
      out.append(src + i);
      break;
    }
    std::string_view inner(masked.data() + i + 1, close - i - 1);
    // "a/b"@x loses its quotes, while "a b/c"@x keeps them. The test reads the masked text, so a
    // parenthesised part inside the quotes counts as blanks and keeps them as well.
    bool unquote = inner.find(' ') == std::string_view::npos &&
                   inner.find_first_of("/+") != std::string_view::npos;
    if (unquote)
      out.append(src + i + 1, close - i - 1);
    else
      out.append(src + i, close - i + 1);
    i = close + 1;
  }
  std::memcpy(dst, out.c_str(), out.size() + 1);
  return 0;
}

int ASReplaceSpaceExceptQuoted(const char* src, char c, char* dst) {
  if (!src || !dst) return 1;
  size_t n = std::strlen(src);
  if (n > 1023) {
    std::memmove(dst, src, n + 1);
    return 0;
  }
  // Without a quote no masking is needed; the loop runs to n inclusive to copy the terminator.
  if (!std::strchr(src, '"')) {
    for (size_t i = 0; i <= n; ++i) dst[i] = src[i] == ' ' ? c : src[i];
    return 0;
  }
  std::string masked(n, ' ');
  ASMask822Comment(src, masked.data());
  // Which quotes close: an unclosed quote protects nothing.
  std::string quoted(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (masked[i] != '"') continue;
    size_t close = i + 1;
    while (close < n && masked[close] != '"') ++close;
    if (close >= n) break;
    for (size_t k = i; k <= close; ++k) quoted[k] = 1;
    // Continues behind the closing quote, which would otherwise be taken as the opening of another
    // string.
    i = close;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = (masked[i] == ' ' && !quoted[i]) ? c : src[i];
  dst[n] = 0;
  return 0;
}

int ASFixupSMTP(const char* src, char* dst) {
  if (!src || !dst) return 1;
  // Built apart from dst, so src and dst may be the same buffer; the result is never longer than
  // src.
  std::string out;
  size_t i = 0;
  while (src[i] && std::isspace(U(src[i]))) ++i;
  while (src[i]) {
    if (!std::isspace(U(src[i]))) {
      out += src[i++];
      continue;
    }
    size_t end = i;
    while (src[end] && std::isspace(U(src[end]))) ++end;
    // Reached only after white space, so "a @ b" becomes "a@b" but "a@ b" keeps its blank. A run
    // at the end of the text leaves one blank.
    if (src[end] == '@') {
      // Blanks around "@" go altogether.
      out += '@';
      end++;
      while (src[end] && std::isspace(U(src[end]))) ++end;
    } else {
      out += ' ';
    }
    i = end;
  }
  std::memcpy(dst, out.c_str(), out.size() + 1);
  return 0;
}

int ASstrtrim(char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  while (n > 0 && U(text[n - 1]) <= 32) --n;
  text[n] = 0;
  // Compacts in place: j never passes i, and the test on text[j - 1] looks at what was already
  // written. Only the space character is merged here; tabs inside or at the start stay.
  size_t j = 0;
  size_t i = 0;
  while (text[i] == ' ') ++i;
  for (; text[i]; ++i) {
    if (text[i] == ' ' && j > 0 && text[j - 1] == ' ') continue;
    text[j++] = text[i];
  }
  text[j] = 0;
  return static_cast<int>(j);
}

int ASReplaceCharWithChar(char* text, char from, char to) {
  if (!text) return 0;
  int count = 0;
  for (char* p = text; *p; ++p)
    if (*p == from) {
      *p = to;
      ++count;
    }
  return count;
}

int ASIsAnyInternet(const char* text) {
  if (!text || !text[0]) return 0;
  // Starts at 1 because a leading dot has no character before it.
  for (size_t i = 1; text[i]; ++i) {
    if (text[i] != '.' || text[i - 1] == '.' || text[i - 1] == ' ') continue;
    size_t k = i;
    while (text[k] == '.') ++k;
    if (text[k] && text[k] != ' ') return 1;
    // Resumes behind the run of dots: "a..b" counts, whereas "a. b" fails here and the search goes
    // on.
    i = k - 1;
  }
  return 0;
}

int ASIs822Address(const char* text) {
  if (!text) return 0;
  const char* lt = std::strchr(text, '<');
  return lt && std::strchr(lt + 1, '>') ? 1 : 0;
}

int ASIsLegalSMTP(const char* text) {
  if (!text) return 1;
  for (const char* p = text; *p; ++p)
    if (U(*p) < 32 || U(*p) >= 127) return 0;
  return 1;
}

int ASisIPAddress(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p && std::isspace(U(*p))) ++p;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return 0;
      ++p;
    }
    int digits = 0;
    int value = 0;
    while (std::isdigit(U(*p))) {
      // The digit limit also keeps value at 999 or less, so it cannot overflow. Leading zeros are
      // accepted and read as decimal.
      if (++digits > 3) return 0;
      value = value * 10 + (*p - '0');
      ++p;
    }
    if (digits == 0 || value > 255) return 0;
  }
  return *p == 0 ? 1 : 0;
}

int ASIsTavornCanonicalName(const char* text, int limit) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (limit > 0 && n > static_cast<size_t>(limit)) n = static_cast<size_t>(limit);
  if (n < 4 || ASstrnicmp(text, "CN=", 3) != 0) return 0;
  static const char* const kForbidden[] = {"ADMD=", "PRMD=", "A=", "P="};
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '/') continue;
    // The copy ends at the limit, so a prefix cut off by it does not match: "CN=X/A=b" is refused
    // in full, but accepted with limit 6, where the component is just "A".
    std::string comp(text + i + 1, n - i - 1);
    for (const char* f : kForbidden)
      if (comp.size() >= std::strlen(f) && ASstrnicmp(comp.c_str(), f, static_cast<int>(std::strlen(f))) == 0)
        return 0;
  }
  return 1;
}

void AStoupper(char* text) {
  if (text)
    for (; *text; ++text) *text = upper(*text);
}

void AStolower(char* text) {
  if (text)
    for (; *text; ++text) *text = lower(*text);
}

int ASstricmp(const char* a, const char* b) { return OSCompareNoCase(a, b); }

int ASstrnicmp(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  const auto limit = static_cast<std::size_t>(n);
  // strnlen stops at a terminator or at n, so neither argument needs a terminator within its first
  // n bytes.
  return OSCompareNoCase(std::string_view(a, strnlen(a, limit)), std::string_view(b, strnlen(b, limit)));
}

// The result is the reverse of ASstrnicmp: 1 means equal, also for n <= 0. Both buffers must hold
// n bytes, as a NUL does not end the loop.
int AScompbytes(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return 0;
  return 1;
}

const char* ASstrstri(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  size_t m = std::strlen(pattern);
  for (const char* p = text; *p; ++p)
    if (ASstrnicmp(p, pattern, static_cast<int>(m)) == 0) return p;
  // An empty pattern already matches at the first character above; this covers an empty text.
  return m == 0 ? text : nullptr;
}

const char* ASstrchr(const char* text, int c) {
  if (!text) return nullptr;
  for (const char* p = text;; ++p) {
    // Tested before the terminator check, so that searching for 0 finds the terminator.
    if (*p == static_cast<char>(c)) return p;
    if (!*p) return nullptr;
  }
}

char* ASstrncat(char* text, const char* src, int n) {
  if (!text || !src || n <= 0) return text;
  size_t have = std::strlen(text);
  // Without this return the unsigned subtraction below would wrap. n is the whole size, unlike in
  // strncat: "abc" with n = 6 has room for 2 more characters.
  if (have >= static_cast<size_t>(n)) return text;
  size_t room = static_cast<size_t>(n) - have - 1;
  size_t len = std::min(room, std::strlen(src));
  std::memcpy(text + have, src, len);
  text[have + len] = 0;
  return text;
}

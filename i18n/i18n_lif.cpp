// The language information file "lpack<name>.lif": a language described
// by one charset record, without code.  Lines "key = value"; ';' starts a
// comment.  The six keys langName, charsetName, IANAregistered,
// bodyEncoding, headerEncoding and wpStrId must all be present.
#include <cstdio>
#include <cstring>

#include "i18n_internal.h"

namespace {

inline constexpr std::size_t kLineSize = 512;  // 511 characters and the NUL

enum LifKey { K_LANGNAME, K_CHARSETNAME, K_IANA, K_BODY, K_HEADER, K_WPSTRID, K_COUNT };

const char* const kKeys[K_COUNT] = {"langName", "charsetName", "IANAregistered",
                                    "bodyEncoding", "headerEncoding", "wpStrId"};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The encoding words of a language information file; -1 for another word.
int Encoding(const char* word) {
  static const struct {
    const char* word;
    int encoding;
  } words[] = {{"thru", MTAi18nENONE}, {"base64", MTAi18nEBASE64}, {"qprint", MTAi18nEQP}, {"uuencode", MTAi18nEUUENCODE}};
  for (const auto& w : words)
    if (nMTAi18nStrcmp(word, w.word) == 0) return w.encoding;
  return -1;
}

// Reads one line into buffer without its newline; a longer line is cut
// and its rest dropped.  False at the end of the file.
bool ReadLine(std::FILE* file, char* buffer) {
  if (std::fgets(buffer, kLineSize, file) == nullptr) return false;
  const std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') {
    buffer[n - 1] = '\0';
  } else if (n == kLineSize - 1) {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  return true;
}

// Applies one key; false for an unknown key or a bad value.
bool ApplyKey(const char* key, const char* value, I18nLangEntry* entry, bool seen[K_COUNT]) {
  int k = 0;
  while (k < K_COUNT && nMTAi18nStrcmp(key, kKeys[k]) != 0) ++k;
  const std::size_t n = std::strlen(value);
  I18nCharsetInfo& cs = entry->lifCharset;
  switch (k) {
    case K_LANGNAME:
      if (n == 0 || n >= I18N_NAME_SIZE) return false;
      std::memset(entry->name, 0, sizeof entry->name);
      std::memcpy(entry->name, value, n);
      break;
    case K_CHARSETNAME:
      if (n == 0 || n >= I18N_CHARSET_NAME_SIZE) return false;
      std::memset(cs.name, 0, sizeof cs.name);
      std::memcpy(cs.name, value, n);
      break;
    case K_IANA:
      cs.ianaRegistered = nMTAi18nStrcmp(value, "yes") == 0 ? 1 : 0;
      break;
    case K_BODY:
    case K_HEADER: {
      const int e = Encoding(value);
      if (e < 0) return false;
      (k == K_BODY ? cs.bodyEncoding : cs.headerEncoding) = e;
      break;
    }
    case K_WPSTRID: {
      std::int32_t id = 0;
      for (const char* p = value; *p >= '0' && *p <= '9' && id < 0x10000; ++p) id = id * 10 + (*p - '0');
      cs.CSID = id;
      break;
    }
    default:
      return false;
  }
  seen[k] = true;
  return true;
}

// A file name part: letters, digits, '@' and '_' only, so that the name
// stays inside the working directory.
bool SafeName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p; ++p)
    if (!IsAlnum(*p) && *p != '@' && *p != '_') return false;
  return std::strlen(name) < I18N_NAME_SIZE;
}

}  // namespace

int I18nLoadLifLanguage(const char* name, I18nLangEntry* entry) {
  if (!SafeName(name)) return MTAi18nE_FileOpen;
  char path[I18N_NAME_SIZE + 16];
  std::snprintf(path, sizeof path, "lpack%s.lif", name);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return MTAi18nE_FileOpen;

  std::memset(entry, 0, sizeof *entry);
  entry->kind = I18N_KIND_LIF;
  bool seen[K_COUNT] = {};
  int rc = MTAi18nE_Success;
  char line[kLineSize];
  while (rc == MTAi18nE_Success && ReadLine(file, line)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == ';') continue;
    const char* key = p;
    while (IsAlnum(*p)) ++p;
    const std::size_t keyLength = static_cast<std::size_t>(p - key);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    char keyText[kLineSize];
    std::memcpy(keyText, key, keyLength);
    keyText[keyLength] = '\0';
    if (!ApplyKey(keyText, p, entry, seen)) rc = MTAi18nE_BadLif;
  }
  std::fclose(file);
  for (bool s : seen)
    if (!s) rc = MTAi18nE_BadLif;
  if (rc != MTAi18nE_Success) {
    std::memset(entry, 0, sizeof *entry);
    return rc;
  }
  entry->kind = I18N_KIND_LIF;
  return MTAi18nE_Success;
}

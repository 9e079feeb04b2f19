// Text utilities of the framework: joining command words, case-insensitive
// comparisons, casing in place and identifiers as text.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mta_util.h"
#include "ostext.h"

int MTAAssembleCmdLine(int count, char* const* words, int max, char* buffer) {
  if (buffer == nullptr || max <= 0) return -1;
  buffer[0] = '\0';
  if (count <= 0 || words == nullptr) return 0;
  long running = 0;
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i] ? words[i] : "";
    const size_t len = std::strlen(word);
    running += static_cast<long>(len) + 1;
    // The text and its trailing blank must stay below max - 1.
    if (running >= max - 1) {
      buffer[0] = '\0';
      return -1;
    }
    std::memcpy(buffer + used, word, len);
    used += len;
    buffer[used++] = ' ';
    buffer[used] = '\0';
  }
  buffer[used - 1] = '\0';  // drop the last blank
  return static_cast<int>(running - 1);
}

static int lower(char c) { return OSFoldCase(c); }

int MTAstricmp(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  while (*a != '\0' && *b != '\0' && lower(*a) == lower(*b)) {
    ++a;
    ++b;
  }
  if (*a == '\0' && *b == '\0') return 0;
  return *a == '\0' ? -1 : 1;  // -1 only for a proper prefix
}

int MTAstrnicmp(const char* a, const char* b, size_t n) {
  if (n == 0) return 0;
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == '\0' && b[i] == '\0') return 0;
    if (a[i] == '\0') return -1;
    if (b[i] == '\0') return 1;
    const int ca = lower(a[i]);
    const int cb = lower(b[i]);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return 0;
}

char* strupr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* strlwr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

int MTATavornMsgID2Text(const DWORD id[2], char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  int n;
  if (size < 19)
    n = std::snprintf(buffer, size, "%08lX", static_cast<unsigned long>(id[1]));
  else
    n = std::snprintf(buffer, size, "%08lX:%08lX", static_cast<unsigned long>(id[1]),
                      static_cast<unsigned long>(id[0]));
  if (n < 0) return 0;
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int MTANoteID2Text(NOTEID id, char* buffer) {
  if (buffer == nullptr) return 0;
  return std::snprintf(buffer, 9, "%08lX", static_cast<unsigned long>(id));
}

int MTAuInt2Word(DWORD value, WORD* word) {
  if (word == nullptr || value > 0xFFFF) return 0;
  *word = static_cast<WORD>(value);
  return 1;
}

int VAFillDWArray(va_list* arguments, ADDRWORD* array, int n) {
  if (array == nullptr || n <= 0) return 1;
  for (int i = 0; i < n; ++i) array[i] = 0;
  if (arguments == nullptr) return 1;
  for (int i = 0; i < n; ++i) array[i] = va_arg(*arguments, ADDRWORD);
  return 1;
}

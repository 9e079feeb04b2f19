// libFuzzer driver for the configuration texts the layer parses: the
// "languages" value and a language information file.  The first byte
// chooses which; any text parses without a crash into at most eight
// entries whose names and fields stay terminated within their sizes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "i18n_internal.h"

// The trace of the parser goes nowhere here.
void I18nTrace(const char*) {}

namespace {

bool Terminated(const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void ParseLanguages(const std::string& text) {
  I18nLangParams entries[I18N_MAX_LANGUAGES];
  std::uint32_t count = 0;
  const int rc = I18nParseLanguages(text.c_str(), entries, &count);
  if (rc != MTAi18nE_Success && rc != MTAi18nE_Syntax && rc != MTAi18nE_TooManyLanguages) __builtin_trap();
  if (count > I18N_MAX_LANGUAGES) __builtin_trap();
  for (std::uint32_t i = 0; i < count; ++i) {
    const I18nLangParams& e = entries[i];
    if (!Terminated(e.name, sizeof e.name) || e.name[0] == '\0' || !Terminated(e.charset, sizeof e.charset) ||
        !Terminated(e.countryID, sizeof e.countryID) || !Terminated(e.languageID, sizeof e.languageID))
      __builtin_trap();
  }
}

void ReadLif(const std::string& text) {
  const std::string name = "fz" + std::to_string(getpid());
  const std::string path = "lpack" + name + ".lif";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  I18nLangEntry entry;
  const int rc = I18nLoadLifLanguage(name.c_str(), &entry);
  std::remove(path.c_str());
  if (rc == MTAi18nE_Success) {
    if (entry.kind != I18N_KIND_LIF || !Terminated(entry.name, sizeof entry.name) || entry.name[0] == '\0' ||
        !Terminated(entry.lifCharset.name, sizeof entry.lifCharset.name))
      __builtin_trap();
  } else if (rc != MTAi18nE_BadLif) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    ReadLif(text);
  else
    ParseLanguages(text.substr(0, text.find('\0')));
  return 0;
}

// The i18n handle: open, close, the layer-wide configuration values and the
// queries answered by language 0, and the split of ":language:parameter"
// names that address one language.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n_carry.h"
#include "i18n_internal.h"

namespace {

// Layer-wide query names; language 0's module answers them.
const char* const kQueryNames[] = {"defaultCharset", "forceFoldLines", "CountryCode",
                                   "CountryID",      "LanguageId",     "wpSTRID"};

// Lets MTAi18nQuery refuse a name outside the list before any module is called.
bool IsQueryName(const char* name) {
  for (const char* q : kQueryNames)
    if (nMTAi18nStrcmp(name, q) == 0) return true;
  return false;
}

// A decimal text as a number: optional sign, digits up to the first other
// character; false for a null text.  Saturates instead of overflowing.
bool DecimalValue(const void* value, long* number) {
  const char* p = static_cast<const char*>(value);
  // Only a null text fails: one without digits gives 0 and true, so the callers' own ranges have
  // to catch it. SetColumn's lower bounds of 1 and 10 do; outboundBodyFragments accepts the 0.
  if (p == nullptr) return false;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = (*p++ == '-');
  long n = 0;
  // Growth stops once n is above 100000000. The largest result is therefore 1000000009, from
  // 100000000 followed by a 9, which fits a 32-bit long and can be negated.
  for (; *p >= '0' && *p <= '9'; ++p) n = n > 100000000 ? n : n * 10 + (*p - '0');
  *number = negative ? -n : n;
  return true;
}

// The field is written only after the text is parsed and in range, so a refused value leaves the
// old setting in force. The callers pass a low of at least 1, which keeps negatives away from the
// unsigned cast.
int SetColumn(const void* value, long low, long high, std::uint32_t* field) {
  long n = 0;
  if (!DecimalValue(value, &n) || n < low || n > high) return MTAi18nE_BadValue;
  *field = static_cast<std::uint32_t>(n);
  return MTAi18nE_Success;
}

// field must hold I18N_DELIMITER_SIZE bytes. A text that would leave no room for its NUL is
// refused, and so is an empty one; the memset supplies the NUL and clears what a longer earlier
// delimiter left behind.
int SetDelimiter(const void* value, char* field) {
  const char* text = static_cast<const char*>(value);
  if (text == nullptr || text[0] == '\0' || std::strlen(text) >= I18N_DELIMITER_SIZE) return MTAi18nE_BadValue;
  std::memset(field, 0, I18N_DELIMITER_SIZE);
  std::memcpy(field, text, std::strlen(text));
  return MTAi18nE_Success;
}

constexpr long kNoLimit = 0x7FFFFFFF;

// One layer-wide value.
int ConfigLayer(MTAi18nHandle* handle, const char* name, const void* value) {
  if (nMTAi18nStrcmp(name, "languages") == 0)
    return I18nLoadListedLibraries(handle, static_cast<const char*>(value));
  if (nMTAi18nStrcmp(name, "bodyFoldColumn") == 0) return SetColumn(value, 10, kNoLimit, &handle->bodyFoldColumn);
  if (nMTAi18nStrcmp(name, "headerFoldColumn") == 0)
    return SetColumn(value, 10, kNoLimit, &handle->headerFoldColumn);
  if (nMTAi18nStrcmp(name, "headerResetColumn") == 0) return SetColumn(value, 1, 40, &handle->headerResetColumn);
  if (nMTAi18nStrcmp(name, "charsetAutoDetect") == 0) {
    handle->charsetAutoDetect = static_cast<std::uint32_t>(I18nValueNumber(value));
    return MTAi18nE_Success;
  }
  // No range is applied: zero and negative numbers are stored too, and DecimalValue's cap keeps
  // the cast within 32 bits.
  if (nMTAi18nStrcmp(name, "outboundBodyFragments") == 0) {
    long n = 0;
    if (!DecimalValue(value, &n)) return MTAi18nE_BadValue;
    handle->outboundBodyFragments = static_cast<std::int32_t>(n);
    return MTAi18nE_Success;
  }
  if (nMTAi18nStrcmp(name, "bodyLineDelimiter") == 0) return SetDelimiter(value, handle->bodyLineDelimiter);
  if (nMTAi18nStrcmp(name, "headerLineDelimiter") == 0) return SetDelimiter(value, handle->headerLineDelimiter);
  // Here value is the pointer to store, not a text to parse; null is accepted and replaces the
  // earlier one.
  if (nMTAi18nStrcmp(name, "mtsHndl") == 0) {
    handle->mtsHandle = static_cast<MTSHandle*>(const_cast<void*>(value));
    return MTAi18nE_Success;
  }
  return MTAi18nE_UnknownConfig;
}

}  // namespace

// MTAi18nOpen writes the signature and MTAi18nClose wipes it. The public calls that take an
// existing handle test it before they use any other field.
bool MTAi18nHandleValid(const MTAi18nHandle* handle) {
  return handle != nullptr && std::memcmp(handle->signature, MTAI18N_VERSION, sizeof MTAI18N_VERSION) == 0;
}

int MTAi18nOpen(MTAi18nHandle** handle) {
  if (handle == nullptr) return MTAi18nE_InvHandle;
  *handle = nullptr;
  // Zeroed memory gives every field not set below a defined start before the language loader sees
  // the handle.
  auto* h = static_cast<MTAi18nHandle*>(std::calloc(1, sizeof(MTAi18nHandle)));
  if (h == nullptr) return MTAi18nE_NoMemory;
  std::memcpy(h->signature, MTAI18N_VERSION, sizeof MTAI18N_VERSION);
  h->bodyFoldColumn = I18N_DEFAULT_BODY_FOLD;
  h->headerFoldColumn = I18N_DEFAULT_HEADER_FOLD;
  h->headerResetColumn = I18N_DEFAULT_HEADER_RESET;
  std::strcpy(h->bodyLineDelimiter, "\r\n");
  std::strcpy(h->headerLineDelimiter, "\r\n\t");
  h->charsetAutoDetect = 1;
  h->outboundBodyFragments = I18N_DEFAULT_BODY_FRAGMENTS;
  // On failure the caller's pointer stays null, because *handle is assigned only at the very end.
  const int rc = I18nLoadDefaultLanguage(h);
  if (rc != MTAi18nE_Success) {
    std::memset(h->signature, 0, sizeof h->signature);
    std::free(h);
    return rc;
  }
  // A handle without sessions is still usable: its conversions answer 18.
  I18nOpenSessions(h);
  *handle = h;
  return MTAi18nE_Success;
}

// The three release calls take the handle, so they have to run before its signature is wiped and
// its memory freed.
int MTAi18nClose(MTAi18nHandle* handle) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  I18nUnloadLanguages(handle);
  I18nCloseSessions(handle);
  I18nCarryForget(handle);
  std::memset(handle->signature, 0, sizeof handle->signature);
  std::free(handle);
  return MTAi18nE_Success;
}

// ":en:CountryID" gives language "en" and parameter "CountryID"; "CountryID" alone gives an empty
// language and the whole name. The parameter points into name and is valid only as long as name
// is.
int I18nSplitParamName(const char* name, char language[I18N_NAME_SIZE], const char** parameter) {
  language[0] = '\0';
  *parameter = name;
  if (name[0] != ':') return MTAi18nE_Success;
  const char* end = std::strchr(name + 1, ':');
  if (end == nullptr) return MTAi18nE_UnknownConfig;
  const std::size_t n = static_cast<std::size_t>(end - (name + 1));
  // An overlong language is refused rather than cut, since a shortened name could match a
  // different language. The largest n accepted leaves one byte for the NUL.
  if (n >= I18N_NAME_SIZE) return MTAi18nE_UnknownConfig;
  std::memcpy(language, name + 1, n);
  language[n] = '\0';
  *parameter = end + 1;
  return MTAi18nE_Success;
}

// The result may come from reopening the sessions, so an error does not prove that the value was
// refused: it may already be stored. MTAi18nOpen, in contrast, ignores that result.
int MTAi18nConfig(MTAi18nHandle* handle, const char* name, const void* value) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (name == nullptr) return MTAi18nE_UnknownConfig;
  char language[I18N_NAME_SIZE];
  const char* parameter = nullptr;
  int rc = I18nSplitParamName(name, language, &parameter);
  if (rc != MTAi18nE_Success) return rc;
  // An empty language, as in "::bodyFoldColumn", counts as layer-wide, just like a name without
  // colons.
  rc = language[0] != '\0' ? I18nConfigLang(handle, language, parameter, value)
                           : ConfigLayer(handle, parameter, value);
  if (rc != MTAi18nE_Success) return rc;
  // Values may change the locale or the charsets: start the sessions and
  // what earlier bodies showed afresh.
  I18nCloseSessions(handle);
  I18nCarryForget(handle);
  return I18nOpenSessions(handle);
}

int MTAi18nQuery(MTAi18nHandle* handle, const char* name, void* out) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (name == nullptr || out == nullptr) return MTAi18nE_UnknownQuery;
  char language[I18N_NAME_SIZE];
  const char* parameter = nullptr;
  const int rc = I18nSplitParamName(name, language, &parameter);
  if (rc != MTAi18nE_Success) return rc;
  if (language[0] != '\0') return I18nQueryLang(handle, language, parameter, out);
  // The count is tested before languages[0] is read.
  if (!IsQueryName(parameter) || handle->languageCount == 0) return MTAi18nE_UnknownQuery;
  const I18nLangEntry& first = handle->languages[0];
  if (first.kind == I18N_KIND_LIF) {
    // A language information file has no module to ask, but its one charset
    // is the default every task asks for at start.
    if (nMTAi18nStrcmp(parameter, "defaultCharset") != 0) return MTAi18nE_UnknownQuery;
    // The caller's out must have room for a whole charset record, not just a charset name.
    std::memcpy(out, &first.lifCharset, sizeof first.lifCharset);
    return MTAi18nE_Success;
  }
  if (first.slots.query == nullptr) return MTAi18nE_UnknownQuery;
  // The module writes to out itself, and its return code goes back to the caller unchanged.
  return first.slots.query(first.context, parameter, out);
}

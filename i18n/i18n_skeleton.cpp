// The module skeleton: common init, the shared slots and the charset-table
// helpers.  Plain C library code: it is compiled into each plug-in, which
// links nothing but libc.
#include "i18n_skeleton.h"

#include <cstdlib>
#include <cstring>

namespace {

I18nModuleContext* Ctx(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

// Comparing through the services copy keeps this free of a link to the layer; I18nModInit must
// have filled c->services before any name is looked up.
bool Same(const I18nModuleContext* c, const char* a, const char* b) { return c->services.strcmpNoCase(a, b) == 0; }

// Copies a name into a record's name field; false when it does not fit.
bool SetName(I18nCharsetInfo* record, const char* name) {
  // n leaves out the NUL, so a name of exactly I18N_CHARSET_NAME_SIZE characters is refused too,
  // and n + 1 bytes carry the NUL along.
  const std::size_t n = std::strlen(name);
  if (n >= I18N_CHARSET_NAME_SIZE) return false;
  std::memcpy(record->name, name, n + 1);
  return true;
}

// Index of the record named name, or charsetCount.
std::uint32_t FindRecord(const I18nModuleContext* c, const char* name) {
  // The scan stops at the first match, so of two records with one name the later is never found.
  // charsetCount serves as "none" because it is one past the last valid index.
  std::uint32_t i = 0;
  while (i < c->charsetCount && !Same(c, c->charsets[i].name, name)) ++i;
  return i;
}

// "defaultCharset": select the record of the name; else add a copy of the
// first record with that CSID (else of record 0) under the name.
int SelectDefault(I18nModuleContext* c, const I18nDefaultCharsetValue* value) {
  if (value == nullptr || value->name == nullptr || value->name[0] == '\0') return MTAi18nE_BadValue;
  // A name the record cannot hold would select a different charset.
  if (std::strlen(value->name) >= I18N_CHARSET_NAME_SIZE) return MTAi18nE_BadValue;
  std::uint32_t found = FindRecord(c, value->name);
  if (found < c->charsetCount) {
    c->current = found;
    return MTAi18nE_Success;
  }
  // The model supplies everything but the name. With CSIDs 5, 7, 7 in the table, a value with CSID
  // 7 copies record 1, and one with CSID 9 runs to 3 and falls back to record 0.
  std::uint32_t model = 0;
  while (model < c->charsetCount && c->charsets[model].CSID != value->CSID) ++model;
  if (model == c->charsetCount) model = 0;
  const int rc = addCharset(c, value->name, model);
  if (rc != MTAi18nE_Success) return rc;
  // The name was absent before, so this finds the record just appended. Only indexes are kept
  // across addCharset, which may move the table.
  found = FindRecord(c, value->name);
  if (found == c->charsetCount) return MTAi18nE_Unsupported;
  c->current = found;
  return MTAi18nE_Success;
}

bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

int I18nModInit(std::uint32_t languageIndex, I18nLangEntry* entry, const I18nSubrtnTbl* services,
                const char* version, const I18nModuleDesc* desc, I18nModuleContext** context) {
  // Cleared before the checks, so that every failure leaves the caller with null.
  if (context != nullptr) *context = nullptr;
  if (version == nullptr || std::strcmp(version, MTAI18N_VERSION) != 0) return MTAi18nE_Version;
  // A smaller contextSize would let the assignments below write past the block, and an empty table
  // would leave current = 0 without a record.
  if (entry == nullptr || services == nullptr || desc == nullptr || desc->charsetCount == 0 ||
      desc->contextSize < sizeof(I18nModuleContext))
    return MTAi18nE_Unsupported;
  // Zeroing the full contextSize also clears the fields a module keeps behind the common part.
  auto* c = static_cast<I18nModuleContext*>(std::calloc(1, desc->contextSize));
  if (c == nullptr) return MTAi18nE_NoMemory;
  c->charsets = static_cast<I18nCharsetInfo*>(std::malloc(desc->charsetCount * sizeof(I18nCharsetInfo)));
  if (c->charsets == nullptr) {
    std::free(c);
    return MTAi18nE_NoMemory;
  }
  // The module needs a block of its own: I18nModConfig edits records in place and addCharset
  // reallocs the table, while the template stays as it was.
  std::memcpy(c->charsets, desc->charsets, desc->charsetCount * sizeof(I18nCharsetInfo));
  c->charsetCount = desc->charsetCount;
  c->current = 0;
  c->languageIndex = languageIndex;
  c->services = *services;

  // Nothing below can fail, so the entry is written only on success. Clearing first and copying
  // one byte less than the field keeps a cut name terminated.
  std::memset(entry->name, 0, sizeof entry->name);
  std::strncpy(entry->name, desc->name, sizeof entry->name - 1);
  entry->kind = desc->kind;
  // Libraries are numbered from 1 in the entry, so 0 refers to none.
  entry->library = 0;
  entry->context = c;
  if (desc->slots != nullptr)
    entry->slots = *desc->slots;
  else
    std::memset(&entry->slots, 0, sizeof entry->slots);
  if (context != nullptr) *context = c;
  return MTAi18nE_Success;
}

// Apart from "defaultCharset", each value changes the record that is current at the time of the
// call. Order therefore matters: a "bodyEncoding" set before "defaultCharset" stays with the
// earlier record.
int I18nModConfig(void* ctx, const char* name, const void* value) {
  I18nModuleContext* c = Ctx(ctx);
  if (c == nullptr || name == nullptr) return MTAi18nE_UnknownQuery;
  // This pointer must not be used after SelectDefault, which can move the table; that branch
  // returns at once.
  I18nCharsetInfo* cur = &c->charsets[c->current];
  if (Same(c, name, "defaultCharset")) return SelectDefault(c, static_cast<const I18nDefaultCharsetValue*>(value));
  if (Same(c, name, "bodyEncoding")) {
    cur->bodyEncoding = static_cast<std::int32_t>(I18nValueNumber(value));
  } else if (Same(c, name, "headerEncoding")) {
    cur->headerEncoding = static_cast<std::int32_t>(I18nValueNumber(value));
  } else if (Same(c, name, "countryCode")) {
    cur->countryCode = static_cast<std::int32_t>(I18nValueNumber(value));
  } else if (Same(c, name, "wpSTRID")) {
    cur->CSID = static_cast<std::int32_t>(I18nValueNumber(value));
  } else if (Same(c, name, "countryID") || Same(c, name, "languageID")) {
    // Exactly two characters: the field has room for them and the NUL.
    const char* id = static_cast<const char*>(value);
    // At most three bytes are read: "US" gives 2 and passes, "U" gives 1 and "USA" gives 3, both
    // refused.
    if (id == nullptr || strnlen(id, 3) != 2) return MTAi18nE_BadValue;
    char* field = Same(c, name, "countryID") ? cur->countryID : cur->languageID;
    std::memcpy(field, id, 3);
  } else {
    return MTAi18nE_UnknownQuery;
  }
  return MTAi18nE_Success;
}

// The name decides how much is written, so out needs room for a whole I18nCharsetInfo, a 32-bit
// number or three bytes. memcpy asks no alignment of it.
int I18nModQuery(void* ctx, const char* name, void* out) {
  I18nModuleContext* c = Ctx(ctx);
  if (c == nullptr || name == nullptr || out == nullptr) return MTAi18nE_UnknownQuery;
  const I18nCharsetInfo* cur = &c->charsets[c->current];
  if (Same(c, name, "defaultCharset")) {
    std::memcpy(out, cur, sizeof *cur);
  } else if (Same(c, name, "CountryCode")) {
    const std::uint32_t code = static_cast<std::uint32_t>(cur->countryCode);
    std::memcpy(out, &code, sizeof code);
  } else if (Same(c, name, "CountryID")) {
    std::memcpy(out, cur->countryID, 3);
  } else if (Same(c, name, "LanguageID")) {
    std::memcpy(out, cur->languageID, 3);
  } else {
    return MTAi18nE_UnknownQuery;
  }
  return MTAi18nE_Success;
}

int I18nModTerminate(void* ctx) {
  I18nModuleContext* c = Ctx(ctx);
  if (c != nullptr) {
    // The table goes first, since its pointer lives in the context.
    std::free(c->charsets);
    std::free(c);
  }
  return MTAi18nE_Success;
}

int I18nModGetDefaultCS(void* ctx, I18nCharsetInfo* out) {
  const I18nModuleContext* c = Ctx(ctx);
  if (c == nullptr || out == nullptr) return MTAi18nE_Unsupported;
  *out = c->charsets[c->current];
  return MTAi18nE_Success;
}

int I18nModSupportCS(void* ctx, const char* name, I18nCharsetInfo* out) {
  const I18nModuleContext* c = Ctx(ctx);
  if (c == nullptr || name == nullptr) return MTAi18nE_CharsetUnsupported;
  const std::uint32_t i = FindRecord(c, name);
  if (i == c->charsetCount) return MTAi18nE_CharsetUnsupported;
  // A null out asks only whether the name is known, as set_aliases does; on failure out is left
  // untouched.
  if (out != nullptr) *out = c->charsets[i];
  return MTAi18nE_Success;
}

int set_aliases(I18nModuleContext* ctx, const char* variable, std::uint32_t record) {
  if (ctx == nullptr || ctx->services.getIniValue == nullptr || record >= ctx->charsetCount) return MTAi18nE_Success;
  char* value = nullptr;
  if (ctx->services.getIniValue(variable, &value) != MTAi18nE_Success || value == nullptr) return MTAi18nE_Success;
  const char* p = value;
  int rc = MTAi18nE_Success;
  for (;;) {
    p = SkipBlanks(p);
    const char* start = p;
    while (IsNameChar(*p)) ++p;
    const std::size_t n = static_cast<std::size_t>(p - start);
    // An empty item or an overlong name is skipped and the list goes on after its comma.
    if (n > 0 && n < I18N_CHARSET_NAME_SIZE) {
      char name[I18N_CHARSET_NAME_SIZE];
      std::memcpy(name, start, n);
      name[n] = '\0';
      // Names added earlier in this loop count as known too, so a repeated alias adds one record.
      if (I18nModSupportCS(ctx, name, nullptr) == MTAi18nE_CharsetUnsupported) {
        rc = addCharset(ctx, name, record);
        // Leaving by break, not return, still frees value.
        if (rc != MTAi18nE_Success) break;
      }
    }
    p = SkipBlanks(p);
    // Anything but a comma ends the list: "a, b c, d" adds a and b, then stops at c.
    if (*p != ',') break;
    ++p;
  }
  std::free(value);
  return rc;
}

int addCharset(I18nModuleContext* ctx, const char* name, std::uint32_t record) {
  if (ctx == nullptr || name == nullptr || record >= ctx->charsetCount) return MTAi18nE_BadValue;
  if (std::strlen(name) >= I18N_CHARSET_NAME_SIZE) return MTAi18nE_BadValue;
  auto* grown = static_cast<I18nCharsetInfo*>(
      std::realloc(ctx->charsets, (ctx->charsetCount + 1) * sizeof(I18nCharsetInfo)));
  // After a failed realloc the old table is still valid and still owned by ctx, so nothing is
  // lost.
  if (grown == nullptr) return MTAi18nE_NoMemory;
  ctx->charsets = grown;
  // The source is read through grown because the old block may be gone; pointers to records taken
  // before this call are invalid for the same reason.
  grown[ctx->charsetCount] = grown[record];
  // The length was checked above, so this cannot fail and leave the model's name on the copy.
  SetName(&grown[ctx->charsetCount], name);
  ++ctx->charsetCount;
  return MTAi18nE_Success;
}

// The skeleton every language module shares: its context, the common init
// steps, the slots config, query, terminate, getDefaultCS and supportCS,
// and the charset-table helpers set_aliases and addCharset.  Compiled into
// the layer (for "us") and into each charset plug-in (i18n_skeleton.cpp);
// it uses only the C library and reaches the layer only through the
// module's copy of the services.
#pragma once

#include <cstdint>

#include "i18n_module.h"

// A module's context; a module with state of its own embeds this as the
// first member of a larger record (I18nModInit's contextSize).
struct I18nModuleContext {
  std::uint32_t current;        // index of the current default charset record
  std::uint32_t languageIndex;  // position in the language table at init
  std::uint32_t charsetCount;
  I18nCharsetInfo* charsets;    // malloc'ed copy of the template, grown by aliases
  I18nSubrtnTbl services;       // copy of the layer's services
};

// Exports a plug-in's init entry; build plug-ins with hidden visibility so
// that this is all they export.
#define I18N_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// What a module tells the common init.
struct I18nModuleDesc {
  const char* name;                   // language name written into the entry
  std::uint32_t kind;                 // I18N_KIND_BUILTIN or I18N_KIND_PLUGIN
  const I18nCharsetInfo* charsets;    // the template table
  std::uint32_t charsetCount;         // at least 1
  std::uint32_t contextSize;          // at least sizeof(I18nModuleContext)
  const I18nLangSlots* slots;         // null slots are not offered
};

// The init steps every module shares: 2 for another version; allocates a
// zeroed context of contextSize bytes and the charset table (11), copies
// the template and the services, fills the entry (name, kind, library 0,
// context, slots).  *context receives the new context; aliases are read by
// the caller afterwards.
int I18nModInit(std::uint32_t languageIndex, I18nLangEntry* entry, const I18nSubrtnTbl* services,
                const char* version, const I18nModuleDesc* desc, I18nModuleContext** context);

// Slot config: "defaultCharset" (I18nDefaultCharsetValue*), "bodyEncoding",
// "headerEncoding", "countryCode", "wpSTRID" (numbers), "countryID",
// "languageID" (exactly two characters and NUL, else 23); 15 other names,
// 11 no memory; a "defaultCharset" name of 32 characters or more gives 23.
int I18nModConfig(void* ctx, const char* name, const void* value);
// Slot query: "defaultCharset", "CountryCode", "CountryID", "LanguageID"
// of the current record; 15 other names.
int I18nModQuery(void* ctx, const char* name, void* out);
// Slot terminate: frees the charset table and the context.
int I18nModTerminate(void* ctx);
// Slot getDefaultCS: the current record.
int I18nModGetDefaultCS(void* ctx, I18nCharsetInfo* out);
// Slot supportCS: the first record of that name; 13 none.
int I18nModSupportCS(void* ctx, const char* name, I18nCharsetInfo* out);

// Adds the names listed in the "tavorn.ini" variable (',' separated) that
// the module does not know as copies of record; 0 when the variable is
// missing, 11 no memory.
int set_aliases(I18nModuleContext* ctx, const char* variable, std::uint32_t record);
// Appends a copy of record under name; 23 for a name of 32 characters or
// more, 11 no memory.
int addCharset(I18nModuleContext* ctx, const char* name, std::uint32_t record);

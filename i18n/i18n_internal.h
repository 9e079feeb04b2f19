// Functions shared between the files of the i18n layer: the session cache,
// the language table and its loading, the process-wide services table,
// charset look-up and conversion primitives, and the layer's trace.
// Callers outside the layer use mtai18n.h.
#pragma once

#include <cstdint>

#include "mtai18n.h"

// The services handed to every module, filled at every open.
extern I18nSubrtnTbl subrtnTbl;

// Parameters of one "languages" entry; zero or empty unless given.
struct I18nLangParams {
  char name[I18N_NAME_SIZE];
  char charset[I18N_CHARSET_NAME_SIZE];
  std::uint32_t bodyEncoding;
  std::uint32_t headerEncoding;
  std::uint32_t countryCode;
  char countryID[3];
  char languageID[3];
  std::uint32_t wpSTRID;
};

// --- sessions (i18n_session.cpp) --------------------------------------------

// Opens the KMBCS, then the UCS-2 session for language 0's locale: 25 when
// its country or language id is not two letters, 18 when a session fails.
int I18nOpenSessions(MTAi18nHandle* handle);
// Closes the KMBCS, UCS-2 and every cached session; empties the cache.
void I18nCloseSessions(MTAi18nHandle* handle);
// The session of a CSID, opened and cached on first use: 18 for CSID 0, a
// full cache or a failed open; 25 for a bad locale.
int I18nSearchwpHandle(MTAi18nHandle* handle, std::int32_t CSID, std::uint32_t* session);
// Opens a session for CSID and appends it to the cache (18, 25).
int I18nAddwpHandle(MTAi18nHandle* handle, std::int32_t CSID, std::uint32_t* session);
// Language 0's four-character locale (country id then language id) into
// locale[5] (behind a language information file, the first module's); 25
// when either is not exactly two characters.
int I18nGetLocale(MTAi18nHandle* handle, char locale[5]);

// --- languages (i18n_lang.cpp, i18n_languages.cpp, i18n_lif.cpp) -----------

// Fills subrtnTbl and appends the built-in "us"; the init's code.
int I18nLoadDefaultLanguage(MTAi18nHandle* handle);
// Replaces the language table by a "languages" value; on failure the old
// table stays (10, 17, or a parameter's code).
int I18nLoadListedLibraries(MTAi18nHandle* handle, const char* value);
// Parses a "languages" value into at most I18N_MAX_LANGUAGES entries: 17
// syntax, 10 too many.
int I18nParseLanguages(const char* value, I18nLangParams* entries, std::uint32_t* count);
// Appends one listed language (a module that cannot be loaded is left
// out, answer 0), then passes its parameters; 10 when the table is full.
int I18nLoadLanguage(MTAi18nHandle* handle, I18nLangParams* params);
// Reads "lpack<name>.lif" of the working directory into entry (kind 1): 3
// when it cannot be opened, 9 when bad or incomplete.
int I18nLoadLifLanguage(const char* name, I18nLangEntry* entry);
// Terminates every language (and frees the libraries of plug-ins); 5 for
// an entry of an unknown kind; the count becomes 0.
int I18nUnloadLanguages(MTAi18nHandle* handle);
// Passes one parameter to a language's config slot (22, 20, 5, 21).
int I18nConfigLang(MTAi18nHandle* handle, const char* language, const char* name, const void* value);
// Asks one language's query slot (22, 20, 5, 21).
int I18nQueryLang(MTAi18nHandle* handle, const char* language, const char* name, void* out);
// Splits ":language:parameter": language[] empty for a layer-wide name,
// *parameter the rest; 16 without the second ':' or a too long language.
int I18nSplitParamName(const char* name, char language[I18N_NAME_SIZE], const char** parameter);
// The language entry of that name (no ASCII case), or null.
I18nLangEntry* I18nFindLanguage(MTAi18nHandle* handle, const char* language);

// The "tavorn.ini" getter handed to modules (service 2).
int I18nGetIniValue(const char* name, char** value);

// --- the built-in module (i18n_us.cpp) --------------------------------------

extern "C" int MTAi18nInit_us(MTAi18nHandle* handle, std::uint32_t languageIndex, I18nLangEntry* entry,
                              const I18nSubrtnTbl* services, const char* version);

// --- charset look-up (i18n_charset.cpp) -------------------------------------

// The record of a charset name: the MIME tables' canonical name and CSID
// (other fields of out as the caller set them), else a module's; 13 none.
int I18nGetCharsetInfo(MTAi18nHandle* handle, const char* name, I18nCharsetInfo* out);
// Language 0's default charset (15 when it has no getDefaultCS).
int I18nGetDefaultCharsetInfo(MTAi18nHandle* handle, I18nCharsetInfo* out);

// --- trace ----------------------------------------------------------------

// One line of the layer's trace (class 3, no task).
void I18nTrace(const char* text);

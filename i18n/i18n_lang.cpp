// The language table of a handle: the built-in "us", loading one listed
// language (built-in, language information file or plug-in library found
// in the program directory), unloading, and passing configuration and
// queries to one language.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "i18n_internal.h"
#include "osprog.h"

namespace {

// The modules built into the layer.
struct BuiltinLanguage {
  const char* name;
  I18nModuleInit init;
};
// Element 0 is the one I18nLoadDefaultLanguage starts without looking at its name, so "us" must
// stay first. Names are in lower case because I18nLoadLanguage compares them with strcmp after
// lowering the listed name.
const BuiltinLanguage builtinLanguages[] = {{"us", MTAi18nInit_us}};

// Stores the same function pointers at every call, so a repeat changes nothing.
// I18nLoadListedLibraries starts its listed modules before it reaches I18nLoadDefaultLanguage, so
// there the table must already be filled by an earlier default load.
void FillServices() {
  subrtnTbl.strcmpNoCase = nMTAi18nStrcmp;
  subrtnTbl.getIniValue = I18nGetIniValue;
  subrtnTbl.DPOpen = MTAi18nDPOpen;
  subrtnTbl.DPWOpen = MTAi18nDPWOpen;
  subrtnTbl.DPClose = MTAi18nDPClose;
  subrtnTbl.DPWClose = MTAi18nDPWClose;
  subrtnTbl.DPRead = MTAi18nDPRead;
  subrtnTbl.DPReadNetLine = MTAi18nDPReadNetLine;
  subrtnTbl.DPReadKMBCSLine = MTAi18nDPReadKMBCSLine;
  subrtnTbl.DPWrite = MTAi18nDPWrite;
  subrtnTbl.DPWriteMem = MTAi18nDPWriteMem;
  subrtnTbl.DPSeek = MTAi18nDPSeek;
  subrtnTbl.DPFtell = MTAi18nDPFtell;
  subrtnTbl.DPFeof = MTAi18nDPFeof;
  subrtnTbl.getWPCharSet = MTAi18nGetWPCharSet;
}

// Keeps a loaded library in the handle's table: its 1-based index, 0 when
// the table is full.
std::uint16_t KeepLibrary(MTAi18nHandle* handle, OSLIBHANDLE library) {
  // A null slot is free. Entries refer to a slot by number, so slots are never moved and a freed
  // one is simply used again.
  for (std::uint32_t i = 0; i < I18N_MAX_LIBRARIES; ++i) {
    if (handle->libraries[i] == nullptr) {
      handle->libraries[i] = library;
      // Counting from 1 leaves 0 for "no library": slot 0 is kept as 1, and FreeLibrary subtracts
      // the 1 again.
      return static_cast<std::uint16_t>(i + 1);
    }
  }
  return 0;
}

void FreeLibrary(MTAi18nHandle* handle, std::uint16_t index) {
  if (index == 0 || index > I18N_MAX_LIBRARIES) return;
  OSFreeLibrary(handle->libraries[index - 1]);
  handle->libraries[index - 1] = nullptr;
}

// Loads the plug-in "lpack<name>" and runs its init into entry.
int LoadPlugin(MTAi18nHandle* handle, std::uint32_t index, const char* name, I18nLangEntry* entry) {
  // The longest language name has 15 characters: "lpack" makes it 20 and the NUL 21 of 24 bytes;
  // "MTAi18nInit_" makes it 27 and the NUL 28 of 32.
  char libraryName[I18N_NAME_SIZE + 8];
  char entryName[I18N_NAME_SIZE + 16];
  std::snprintf(libraryName, sizeof libraryName, "lpack%s", name);
  std::snprintf(entryName, sizeof entryName, "MTAi18nInit_%s", name);
  OSLIBHANDLE library = nullptr;
  if (OSLoadLibrary(libraryName, 0, &library) != NOERROR) {
    char line[I18N_NAME_SIZE + 64];
    std::snprintf(line, sizeof line, "DLL '%s' not found or cannot be loaded\n", libraryName);
    I18nTrace(line);
    return MTAi18nE_LibraryLoad;
  }
  void* address = nullptr;
  // Until KeepLibrary has stored the library, nothing else knows of it, so the failure paths here
  // must free it directly.
  if (OSGetProcAddressByName(library, entryName, &address) != NOERROR) {
    OSFreeLibrary(library);
    return MTAi18nE_NoInitEntry;
  }
  const std::uint16_t kept = KeepLibrary(handle, library);
  if (kept == 0) {
    OSFreeLibrary(library);
    return MTAi18nE_TooManyLanguages;
  }
  const auto init = reinterpret_cast<I18nModuleInit>(address);
  // The library is already in the handle's table while init runs; when init fails, FreeLibrary
  // releases it and empties its slot together.
  const int rc = init(handle, index, entry, &subrtnTbl, MTAI18N_VERSION);
  if (rc != MTAi18nE_Success) {
    FreeLibrary(handle, kept);
    return rc;
  }
  // Set after init, so they replace whatever the module wrote there. UnloadEntries needs both to
  // find and free the library.
  entry->kind = I18N_KIND_PLUGIN;
  entry->library = kept;
  return MTAi18nE_Success;
}

// Terminates the modules of entries[0..count) and frees their libraries;
// 5 at an entry of an unknown kind, which ends the walk.
int UnloadEntries(MTAi18nHandle* handle, I18nLangEntry* entries, std::uint32_t count) {
  // The entries may be a saved copy instead of the handle's own table, but their library numbers
  // refer to handle->libraries in either case.
  for (std::uint32_t i = 0; i < count; ++i) {
    I18nLangEntry& e = entries[i];
    switch (e.kind) {
      case I18N_KIND_BUILTIN:
        if (e.slots.terminate != nullptr) e.slots.terminate(e.context);
        break;
      case I18N_KIND_LIF:
        break;
      case I18N_KIND_PLUGIN:
        // Must come before FreeLibrary, since the code of terminate lies in the library being
        // freed.
        if (e.slots.terminate != nullptr) e.slots.terminate(e.context);
        FreeLibrary(handle, e.library);
        break;
      default:
        return MTAi18nE_Unsupported;
    }
    // A zeroed entry reads as a built-in without a terminate slot, so walking over it again calls
    // nothing.
    std::memset(&e, 0, sizeof e);
  }
  return MTAi18nE_Success;
}

// The entry of a language for config and query: 22 none, 20 a language
// information file, 5 an entry of an unknown kind.
int ModuleEntry(MTAi18nHandle* handle, const char* language, I18nLangEntry** entry) {
  *entry = I18nFindLanguage(handle, language);
  if (*entry == nullptr) return MTAi18nE_NoLanguage;
  if ((*entry)->kind == I18N_KIND_LIF) return MTAi18nE_LifLanguage;
  if ((*entry)->kind != I18N_KIND_BUILTIN && (*entry)->kind != I18N_KIND_PLUGIN) return MTAi18nE_Unsupported;
  return MTAi18nE_Success;
}

// Passes the given parameters of a listed language; the first failing code.
int ConfigureListed(MTAi18nHandle* handle, const char* language, const I18nLangParams* p) {
  int first = MTAi18nE_Success;
  // The argument is evaluated before keep runs, so a failure does not stop the later parameters:
  // with answers 0, 23, 16 all three are passed and the result is 23.
  auto keep = [&first](int rc) {
    if (first == MTAi18nE_Success) first = rc;
  };
  // Zero or empty means not given, as I18nParseLanguages clears each entry first; an explicit
  // "countryCode=0" is therefore not passed on either.
  if (p->charset[0] != '\0') keep(I18nConfigLang(handle, language, "defaultCharset", p->charset));
  if (p->bodyEncoding != 0) keep(I18nConfigLang(handle, language, "bodyEncoding", I18nNumberValue(p->bodyEncoding)));
  if (p->headerEncoding != 0)
    keep(I18nConfigLang(handle, language, "headerEncoding", I18nNumberValue(p->headerEncoding)));
  if (p->countryCode != 0) keep(I18nConfigLang(handle, language, "countryCode", I18nNumberValue(p->countryCode)));
  if (p->countryID[0] != '\0') keep(I18nConfigLang(handle, language, "countryID", p->countryID));
  if (p->languageID[0] != '\0') keep(I18nConfigLang(handle, language, "languageID", p->languageID));
  if (p->wpSTRID != 0) keep(I18nConfigLang(handle, language, "wpSTRID", I18nNumberValue(p->wpSTRID)));
  return first;
}

}  // namespace

// Puts "us" behind whatever is already in the table: at index 0 on an empty one, at index 2 after
// two listed languages.
int I18nLoadDefaultLanguage(MTAi18nHandle* handle) {
  FillServices();
  if (handle->languageCount >= I18N_MAX_LANGUAGES) return MTAi18nE_TooManyLanguages;
  I18nLangEntry* entry = &handle->languages[handle->languageCount];
  std::memset(entry, 0, sizeof *entry);
  entry->kind = I18N_KIND_BUILTIN;
  entry->library = 0;
  // The count is raised only after init succeeds, so a failed start leaves the table as long as
  // before and its entry zeroed.
  const int rc = builtinLanguages[0].init(handle, handle->languageCount, entry, &subrtnTbl, MTAI18N_VERSION);
  if (rc != MTAi18nE_Success) {
    std::memset(entry, 0, sizeof *entry);
    return rc;
  }
  ++handle->languageCount;
  return MTAi18nE_Success;
}

int I18nLoadLanguage(MTAi18nHandle* handle, I18nLangParams* params) {
  // Keeps the last entry for the "us" that I18nLoadListedLibraries appends: of 8 entries, indexes
  // 0 to 6 can hold listed languages. Languages that were left out use up no index.
  if (handle->languageCount >= I18N_MAX_LANGUAGES - 1) return MTAi18nE_TooManyLanguages;
  const std::uint32_t index = handle->languageCount;
  I18nLangEntry* entry = &handle->languages[index];
  std::memset(entry, 0, sizeof *entry);
  // The name the parameters are passed under: a file's langName must
  // equal the name behind the '@'.
  const char* listed = params->name;
  int rc;
  if (params->name[0] == '@') {
    listed = params->name + 1;
    rc = I18nLoadLifLanguage(listed, entry);
  } else {
    // Changes the caller's record, because the lowered name serves the built-in comparison, the
    // library name, the init entry name and the later look-up. Names with '@' keep their case, as
    // they become part of a file name.
    for (char* p = params->name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const BuiltinLanguage* builtin = nullptr;
    for (const BuiltinLanguage& b : builtinLanguages)
      if (std::strcmp(b.name, params->name) == 0) builtin = &b;
    if (builtin != nullptr) {
      entry->kind = I18N_KIND_BUILTIN;
      rc = builtin->init(handle, index, entry, &subrtnTbl, MTAI18N_VERSION);
    } else {
      rc = LoadPlugin(handle, index, params->name, entry);
    }
  }
  // The count has not moved yet, so the next listed language takes over this index.
  if (rc != MTAi18nE_Success) {
    // A language that cannot be loaded is left out.
    std::memset(entry, 0, sizeof *entry);
    return MTAi18nE_Success;
  }
  // Must precede ConfigureListed, which finds the entry through I18nFindLanguage, and that looks
  // only at counted entries.
  ++handle->languageCount;
  // A failing parameter leaves the language in the table; I18nLoadListedLibraries then undoes the
  // whole load. For an '@' language each given parameter fails, with 20 when the names agree, else
  // with 22.
  return ConfigureListed(handle, listed, params);
}

int I18nUnloadLanguages(MTAi18nHandle* handle) {
  const int rc = UnloadEntries(handle, handle->languages, handle->languageCount);
  handle->languageCount = 0;
  return rc;
}

// When two entries have the same name, the one with the lower index is found.
I18nLangEntry* I18nFindLanguage(MTAi18nHandle* handle, const char* language) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i)
    if (nMTAi18nStrcmp(handle->languages[i].name, language) == 0) return &handle->languages[i];
  return nullptr;
}

int I18nConfigLang(MTAi18nHandle* handle, const char* language, const char* name, const void* value) {
  I18nLangEntry* e = nullptr;
  const int rc = ModuleEntry(handle, language, &e);
  if (rc != MTAi18nE_Success) return rc;
  if (e->slots.config == nullptr) return MTAi18nE_NoSlot;
  // The module gets a record of name and CSID instead of the plain text. An unknown charset name
  // is no error here: the CSID then stays CSID_ASCII. The record lives on this stack frame, so its
  // address is valid only during the call.
  if (nMTAi18nStrcmp(name, "defaultCharset") == 0) {
    const char* charset = static_cast<const char*>(value);
    if (charset == nullptr) return MTAi18nE_BadValue;
    I18nCharsetInfo info{};
    I18nDefaultCharsetValue v{charset, CSID_ASCII};
    if (I18nGetCharsetInfo(handle, charset, &info) == MTAi18nE_Success) v.CSID = info.CSID;
    return e->slots.config(e->context, name, &v);
  }
  return e->slots.config(e->context, name, value);
}

int I18nQueryLang(MTAi18nHandle* handle, const char* language, const char* name, void* out) {
  I18nLangEntry* e = nullptr;
  const int rc = ModuleEntry(handle, language, &e);
  if (rc != MTAi18nE_Success) return rc;
  if (e->slots.query == nullptr) return MTAi18nE_NoSlot;
  return e->slots.query(e->context, name, out);
}

int I18nLoadListedLibraries(MTAi18nHandle* handle, const char* value) {
  I18nLangParams listed[I18N_MAX_LANGUAGES];
  std::uint32_t count = 0;
  // The whole value is parsed before the table is touched, so a syntax error has nothing to undo.
  int rc = I18nParseLanguages(value, listed, &count);
  if (rc != MTAi18nE_Success) return rc;

  // This copies the records only: the old modules stay started and their libraries stay in
  // handle->libraries. During the change, old and new plug-ins therefore share the
  // I18N_MAX_LIBRARIES slots.
  I18nLangEntry saved[I18N_MAX_LANGUAGES];
  std::memcpy(saved, handle->languages, sizeof saved);
  const std::uint32_t savedCount = handle->languageCount;
  std::memset(handle->languages, 0, sizeof handle->languages);
  handle->languageCount = 0;

  for (std::uint32_t i = 0; i < count && rc == MTAi18nE_Success; ++i) rc = I18nLoadLanguage(handle, &listed[i]);
  // Listed languages come first, so language 0 is the first one that could be loaded; for an empty
  // value it is "us".
  if (rc == MTAi18nE_Success) rc = I18nLoadDefaultLanguage(handle);
  if (rc != MTAi18nE_Success) {
    // The new modules must be ended before the copy back, which would overwrite the contexts and
    // library numbers needed to end them.
    I18nUnloadLanguages(handle);
    std::memcpy(handle->languages, saved, sizeof saved);
    handle->languageCount = savedCount;
    return rc;
  }
  // The old modules are ended only now that the new table is complete, as there is no way back
  // after their terminate.
  UnloadEntries(handle, saved, savedCount);
  return MTAi18nE_Success;
}

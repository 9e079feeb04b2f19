// The language-module interface of the i18n layer: the result codes, the
// charset and fragment records, the data descriptor, the 13 slots a module
// fills in its language entry and the table of 15 layer services handed to
// it at init.  Shared by the layer, the built-in module "us" and every
// charset plug-in; a plug-in links only the C library, so this header uses
// nothing of the C++ runtime (plain records and function pointers).
#pragma once

#include <cstdint>
#include <cstdio>

#include "charsets.h"

struct MTAi18nHandle;

// Interface version a module must be handed at init (compared exactly).
inline constexpr const char MTAI18N_VERSION[] = "mtai18n0.0 08/17/95";
inline constexpr std::uint32_t MTAI18N_VERSION_SIZE = 20;  // with the NUL

// Result codes of the layer and of every module.
enum MTAi18nError : int {
  MTAi18nE_Success = 0,
  MTAi18nE_LibraryLoad = 1,         // a module library cannot be loaded
  MTAi18nE_Version = 2,             // interface version of a module differs
  MTAi18nE_FileOpen = 3,            // pipe or language information file
  MTAi18nE_Read = 4,                // read error while detecting
  MTAi18nE_Unsupported = 5,         // kind, encoding or data source
  MTAi18nE_DefaultNotSelected = 6,  // default charset added, not selected
  MTAi18nE_NoInitEntry = 7,         // module library without init entry
  MTAi18nE_InvHandle = 8,           // invalid handle
  MTAi18nE_BadLif = 9,              // bad or incomplete language information file
  MTAi18nE_TooManyLanguages = 10,
  MTAi18nE_NoMemory = 11,
  MTAi18nE_HeaderEncoding = 12,     // charset's header encoding not usable
  MTAi18nE_CharsetUnsupported = 13,
  MTAi18nE_NotMine = 14,            // a module declines a piece of text
  MTAi18nE_UnknownQuery = 15,       // unknown query name, or no query slot
  MTAi18nE_UnknownConfig = 16,      // unknown name, malformed name, missing variable
  MTAi18nE_Syntax = 17,             // "languages" syntax; base64 character >= 128
  MTAi18nE_NoConverter = 18,        // no converter or no charset session
  MTAi18nE_Translation = 19,
  MTAi18nE_LifLanguage = 20,        // not possible on a language information file
  MTAi18nE_NoSlot = 21,             // the language has no config or query slot
  MTAi18nE_NoLanguage = 22,         // no loaded language of that name
  MTAi18nE_BadValue = 23,           // bad configuration value
  MTAi18nE_NotProduced = 24,
  MTAi18nE_InvConfig = 25,          // locale of language 0 not two letters
};
inline constexpr int MTAI18N_LAST_ERROR = MTAi18nE_InvConfig;

// Transfer encodings of bodies and encoded words.
enum MTAi18nEncoding : std::int32_t {
  MTAi18nELANGDEFAULT = 0,  // the language's default (an error to a task)
  MTAi18nENONE = 1,         // sent as it is
  MTAi18nEBASE64 = 2,       // header "B" words
  MTAi18nEQP = 3,           // header "Q" words
  MTAi18nEUUENCODE = 4,
};

// Language entry kinds.
enum I18nLangKind : std::uint32_t {
  I18N_KIND_BUILTIN = 0,
  I18N_KIND_LIF = 1,      // language information file
  I18N_KIND_PLUGIN = 2,
};

inline constexpr std::uint32_t I18N_NAME_SIZE = 16;          // language names with the NUL
inline constexpr std::uint32_t I18N_CHARSET_NAME_SIZE = 32;  // charset names with the NUL
inline constexpr std::uint32_t I18N_MAX_LANGUAGES = 8;       // entries of the language table
inline constexpr std::uint32_t I18N_INI_VALUE_SIZE = 512;    // buffer of the "tavorn.ini" getter

// One charset as the layer, the modules and the tasks know it; always
// copied whole.
struct I18nCharsetInfo {
  char name[I18N_CHARSET_NAME_SIZE];  // MIME label, NUL-terminated, no ASCII case
  std::int32_t type;                  // module-private index of its converters
  std::int32_t ianaRegistered;
  std::int32_t valid;                 // 0 only in unknown_cs
  std::int32_t bodyEncoding;          // MTAi18nEncoding
  std::int32_t headerEncoding;        // MTAi18nEncoding
  std::int32_t CSID;                  // charset services id; 0 none
  std::int32_t countryCode;           // telephone country code
  char countryID[3];
  char languageID[3];
};
static_assert(sizeof(I18nCharsetInfo) == 68);

// The two records every module and the layer share.
inline constexpr I18nCharsetInfo us_ascii_cs = {"US-ASCII", 0, 1, 1, MTAi18nENONE, MTAi18nENONE, CSID_ASCII, 1, "US", "en"};
inline constexpr I18nCharsetInfo unknown_cs = {"", 0, 0, 0, MTAi18nENONE, MTAi18nENONE, 0, 1, "US", "en"};

// One charset run of a cut text; allocated with malloc, linked in text
// order; the receiver frees every element.
struct I18nFragment {
  I18nCharsetInfo charset;
  std::int32_t languageIndex;  // claiming language; -1 for file and unknown fragments
  std::uint32_t start;         // offset in the text
  std::uint32_t length;        // 0 means to the end of the text
  I18nFragment* prev;
  I18nFragment* next;
};

// Data handed to the layer: a memory block or a file.
inline constexpr std::uint16_t MTAI18N_DATA_MEMORY = 0;  // any other type is a file
struct MTAi18nDataDesc {
  std::uint16_t type;
  std::uint32_t size;  // bytes of a memory block
  void* data;          // the memory block, or the NUL-terminated file name
};

// A read or write pipe over a data descriptor (the data pipe functions).
struct MTAi18nDataPipe {
  std::uint16_t type;         // copied from the descriptor
  std::uint32_t position;     // read position, or bytes written
  std::uint32_t size;         // data size (read, memory) or capacity (write, memory)
  MTAi18nDataDesc* desc;
  std::FILE* file;            // file pipes
  bool writing;               // opened by MTAi18nDPWOpen
};

// "defaultCharset" as a module's config slot receives it.
struct I18nDefaultCharsetValue {
  const char* name;
  std::int32_t CSID;
};

// A delegate converter: one line of a charset without session to the
// delegate charset; an MTAi18nError code.
using I18nDelegateCvtr = int (*)(MTAi18nHandle* handle, const char* line, std::uint32_t length, std::uint8_t* dst,
                                 std::uint32_t dstSize, std::uint32_t* outLength);

// --- the 13 slots; ctx is the module's context ------------------------------
// Each answers an MTAi18nError code.  A config value is a text, a number
// (I18nNumberValue) or a pointer according to the name.
using I18nConfigSlot = int (*)(void* ctx, const char* name, const void* value);
using I18nQuerySlot = int (*)(void* ctx, const char* name, void* out);
using I18nTerminateSlot = int (*)(void* ctx);
using I18nGetDefaultCSSlot = int (*)(void* ctx, I18nCharsetInfo* out);
// 0 when the module claims the data, 14 not mine, or a pipe error.
using I18nDetectCSSlot = int (*)(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out);
// 0 with the module's record of that name, 13 unknown.
using I18nSupportCSSlot = int (*)(void* ctx, const char* name, I18nCharsetInfo* out);
// 0 with record, start and length of the run claimed at offset; 14 not mine.
using I18nCutBodySlot = int (*)(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out);
// 0 with record and length of the run claimed at *text, *text advanced past
// it; 14 not mine.  The text is NUL-terminated.
using I18nCutHeaderSlot = int (*)(void* ctx, const std::uint8_t** text, I18nFragment* out);
// 0 with the KMBCS bytes of text that fit, encoded, between start and fold
// column (force: at least one character); 12 when the header encoding is
// not usable.
using I18nCountEncodableSlot = int (*)(void* ctx, std::int32_t language, const I18nFragment* fragment,
                                       std::uint32_t start, std::uint32_t fold, const char* text,
                                       std::uint32_t* bytes, std::int32_t force);
// Converts length bytes of src into dst (dstSize bytes): 0, 11 or 19.
using I18nConvertSlot = int (*)(void* ctx, const I18nCharsetInfo* charset, const std::uint8_t* src,
                                std::uint32_t length, std::uint8_t* dst, std::uint32_t dstSize,
                                std::uint32_t* outLength);
// 0 with a converter from the named charset to the delegate charset, 13 none;
// converter and aux may be null (aux is set null).
using I18nGetDelegateSlot = int (*)(void* ctx, I18nDelegateCvtr* converter, void** aux, const char* name,
                                    std::int32_t* delegateCSID);

// The slots of a language entry, in interface order; null: not offered.
struct I18nLangSlots {
  I18nConfigSlot config;
  I18nQuerySlot query;
  I18nTerminateSlot terminate;
  I18nGetDefaultCSSlot getDefaultCS;
  I18nDetectCSSlot detectCS;
  I18nSupportCSSlot supportCS;
  I18nCutBodySlot cutBodyKMBCS;
  I18nCutHeaderSlot cutHeaderKMBCS;
  I18nCutHeaderSlot cutHeaderNet;
  I18nCountEncodableSlot countEncodableLen;
  I18nConvertSlot convertKMBCStoNet;
  I18nConvertSlot convertNettoKMBCS;
  I18nGetDelegateSlot getDelegateCvtr;
};

// One loaded language.  A tagged record: kind selects which part is in use
// (slots and context for kinds 0 and 2, lifCharset for kind 1); the other
// part stays zero.
struct I18nLangEntry {
  char name[I18N_NAME_SIZE];   // "us", "jp", ...; a file's langName
  std::uint32_t kind;          // I18nLangKind
  std::uint16_t library;       // plug-ins: 1 + index in the layer's library table; 0 otherwise
  void* context;               // the module's context, first argument of every slot
  I18nLangSlots slots;
  I18nCharsetInfo lifCharset;  // kind 1: the file's one charset
};

// --- the 15 services the layer hands to a module --------------------------
using I18nStrcmpService = int (*)(const char* a, const char* b);
// "tavorn.ini" value in a malloc'ed buffer of I18N_INI_VALUE_SIZE bytes the
// module frees; 16 when the variable is missing, 11 no memory.
using I18nIniGetService = int (*)(const char* name, char** value);
using I18nDPOpenService = int (*)(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe);
using I18nDPCloseService = int (*)(MTAi18nDataPipe* pipe);
using I18nDPWCloseService = int (*)(MTAi18nDataPipe* pipe, std::int32_t deleteFile);
using I18nDPReadService = std::uint32_t (*)(void* buffer, std::uint32_t n, MTAi18nDataPipe* pipe);
using I18nDPReadNetLineService = int (*)(MTAi18nDataPipe* pipe, char** line, const char* delimiter,
                                         std::uint32_t delimiterLength, std::uint32_t* length);
using I18nDPReadKMBCSLineService = int (*)(MTAi18nDataPipe* pipe, char** line, std::uint32_t* length);
using I18nDPWriteService = int (*)(MTAi18nDataPipe* pipe, const void* bytes, std::uint32_t n);
using I18nDPSeekService = int (*)(MTAi18nDataPipe* pipe, std::int32_t offset, std::int32_t whence);
using I18nDPFtellService = std::uint32_t (*)(MTAi18nDataPipe* pipe);
using I18nDPFeofService = int (*)(MTAi18nDataPipe* pipe);
using I18nGetWPCharSetService = int (*)(const std::uint8_t* text, std::uint32_t length, std::uint32_t countryCode,
                                        const char* languageID, std::int32_t* CSID);

// The services, in interface order; a module keeps its own copy.
struct I18nSubrtnTbl {
  I18nStrcmpService strcmpNoCase;  // nMTAi18nStrcmp
  I18nIniGetService getIniValue;
  I18nDPOpenService DPOpen;
  I18nDPOpenService DPWOpen;
  I18nDPCloseService DPClose;
  I18nDPWCloseService DPWClose;
  I18nDPReadService DPRead;
  I18nDPReadNetLineService DPReadNetLine;
  I18nDPReadKMBCSLineService DPReadKMBCSLine;
  I18nDPWriteService DPWrite;
  I18nDPWriteService DPWriteMem;
  I18nDPSeekService DPSeek;
  I18nDPFtellService DPFtell;
  I18nDPFeofService DPFeof;
  I18nGetWPCharSetService getWPCharSet;  // MTAi18nGetWPCharSet
};

// A module's init entry ("MTAi18nInit_" + lower-case name): 2 for another
// version, 11 no memory, else fills the entry and answers 0.
using I18nModuleInit = int (*)(MTAi18nHandle* handle, std::uint32_t languageIndex, I18nLangEntry* entry,
                               const I18nSubrtnTbl* services, const char* version);

// Integer configuration values travel in the pointer-sized value argument.
inline const void* I18nNumberValue(long number) {
  return reinterpret_cast<const void*>(static_cast<std::intptr_t>(number));
}
inline long I18nValueNumber(const void* value) {
  return static_cast<long>(reinterpret_cast<std::intptr_t>(value));
}

// The internationalisation layer's API: the per-task handle (loaded
// languages, cached charset-services sessions, layer-wide values), its
// open, close, configuration and query, and the conversions of headers and
// bodies between KMBCS and the network charsets, with the data pipes.
//
// Every function answers an MTAi18nError code (i18n_module.h) and gives its
// results through out-parameters; every entry point taking a handle first
// checks it (MTAi18nE_InvHandle for a null, closed or foreign one).
#pragma once

#include <cstdint>

#include "i18n_module.h"
#include "mts.h"

inline constexpr std::uint32_t I18N_MAX_SESSIONS = 64;       // cached charset sessions
inline constexpr std::uint32_t I18N_DELIMITER_SIZE = 16;     // line delimiters with the NUL
// Loaded plug-in libraries: the old and the new table coexist while a
// "languages" value is applied.
inline constexpr std::uint32_t I18N_MAX_LIBRARIES = 2 * I18N_MAX_LANGUAGES;

// Defaults of a new handle.
inline constexpr std::uint32_t I18N_DEFAULT_BODY_FOLD = 75;
inline constexpr std::uint32_t I18N_DEFAULT_HEADER_FOLD = 75;
inline constexpr std::uint32_t I18N_DEFAULT_HEADER_RESET = 8;
inline constexpr std::int32_t I18N_DEFAULT_BODY_FRAGMENTS = 10;

struct I18nCarryMemo;  // i18n_carry.h

// One cached charset-services session.
struct I18nSessionSlot {
  std::uint32_t CSID;
  std::uint32_t session;
};

// The handle a task owns from MTAi18nOpen to MTAi18nClose.
struct MTAi18nHandle {
  std::uint32_t languageCount;                       // 0..8
  I18nLangEntry languages[I18N_MAX_LANGUAGES];       // in order of precedence; "us" last
  std::uint32_t sessionCount;                        // 0..64
  I18nSessionSlot sessionCache[I18N_MAX_SESSIONS];   // one per CSID, opened on demand
  std::uint32_t ucs2Session;                         // UCS-2; 0 when not open
  std::uint32_t kmbcsSession;                        // KMBCS; 0 when not open
  char signature[MTAI18N_VERSION_SIZE];              // MTAI18N_VERSION while valid
  std::uint32_t bodyFoldColumn;                      // stored only
  std::uint32_t headerFoldColumn;                    // fold column of unstructured headers
  std::uint32_t headerResetColumn;                   // column a folded header line continues at
  char bodyLineDelimiter[I18N_DELIMITER_SIZE];       // "\r\n"
  char headerLineDelimiter[I18N_DELIMITER_SIZE];     // "\r\n\t"
  std::uint32_t charsetAutoDetect;                   // non-zero: detect inbound body charsets
  std::int32_t outboundBodyFragments;                // this many fragments make one; < 1 no limit
  MTSHandle* mtsHandle;                              // the task's MIME tables; never freed here
  void* libraries[I18N_MAX_LIBRARIES];               // loaded plug-ins; entry.library - 1 indexes it
  std::uint32_t outboundBodyLost;                    // characters of divided bodies no listed charset
                                                     // carries ("?" once converted); callers clear it
  I18nCarryMemo* carryMemo;                          // what earlier bodies showed of their characters;
                                                     // null until a body is divided
};

// --- handle (i18n_handle.cpp) -------------------------------------------------

// Creates a handle with the built-in language "us" and the KMBCS and UCS-2
// sessions (a failure to open those is not an error: conversions answer 18
// later).  11 no memory, or the code of loading "us".
int MTAi18nOpen(MTAi18nHandle** handle);
// Unloads every language, closes every session, invalidates and frees the
// handle.
int MTAi18nClose(MTAi18nHandle* handle);
// Sets one value: a layer-wide name or ":language:parameter".  The value is
// a text, a number (I18nNumberValue) or a pointer according to the name.
// On success the session cache is emptied and the KMBCS and UCS-2 sessions
// reopened; that result is the answer.
int MTAi18nConfig(MTAi18nHandle* handle, const char* name, const void* value);
// Reads one value into out: ":language:parameter" asks that language, a
// layer-wide name is answered by language 0 (a language information file
// there answers only "defaultCharset", with its charset).
int MTAi18nQuery(MTAi18nHandle* handle, const char* name, void* out);
// True for a handle between open and close.
bool MTAi18nHandleValid(const MTAi18nHandle* handle);

// Case-insensitive (ASCII) comparison (i18n_strcmp.cpp): 0 when equal, else the difference of
// the unfolded bytes where the folded ones differ.
int nMTAi18nStrcmp(const char* a, const char* b);
// The same over at most n bytes (0 for n = 0).
int nMTAi18nStrncmp(const char* a, const char* b, std::uint32_t n);

// --- header conversion ------------------------------------------------------

// The kinds of outbound header value (MTAi18nProcOutboundHeader's unstructured).
inline constexpr std::int32_t MTAi18nHdrStructured = 0;
inline constexpr std::int32_t MTAi18nHdrUnstructured = 1;
inline constexpr std::int32_t MTAi18nHdrPhrase = 2;  // a display name: encoded words fit for a phrase
// KMBCS header value to network text in a malloc'ed block (*out).
// unstructured (1): cut, encode and fold the whole value; phrase (2): the
// same with every word an encoded word that a phrase may hold, once any
// word needs encoding; structured (0): encode only the text of comments,
// never fold.  encode 0: no encoded words, raw bytes.
int MTAi18nProcOutboundHeader(MTAi18nHandle* handle, const char* kmbcsText, char** out, std::uint32_t startColumn,
                              std::int32_t encode, std::int32_t unstructured);
// Raw inbound header value to KMBCS in a malloc'ed block (*out null for a
// null or empty text): encoded words decoded, 8-bit runs converted.
int MTAi18nProcInboundHeader(MTAi18nHandle* handle, const char* rawText, char** out);

// --- body conversion and charset look-up ----------------------------------

// The charset of an inbound body: the declared one when known, else
// detection (charsetAutoDetect) or language 0's default.
int MTAi18nProcInboundBody(MTAi18nHandle* handle, std::int32_t declared, const char* charsetName,
                           MTAi18nDataDesc* data, I18nCharsetInfo* out);
// Divides a KMBCS body in memory into charset fragments (*list, text order;
// the caller frees every element), each in a charset that carries its text;
// characters no listed charset carries are added to outboundBodyLost.
int MTAi18nProcOutboundBody(MTAi18nHandle* handle, MTAi18nDataDesc* body, I18nFragment** list);
// Converts a KMBCS memory block into the charset; out names a new malloc'ed
// block with room for one more byte.  5 for a file source.
int MTAi18nConvertKMBCSToNet(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                             I18nCharsetInfo* charset);
// Bytes of the KMBCS character at text (1 to 3, never past its NUL), so
// that a caller cuts KMBCS text only between characters.
std::uint32_t MTAi18nKMBCSCharLength(const std::uint8_t* text);
// Converts network text into KMBCS line by line into out.
int MTAi18nConvertNetToKMBCS(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                             I18nCharsetInfo* charset);
// Converts through the delegate converter of the named charset; the
// delegate's CSID tells the charset of out.  13 when there is none.
int MTAi18nConvertNetToDelegate(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                                const char* charsetName, std::int32_t* delegateCSID);
// One new fragment covering the data: language 0's default, or US-ASCII
// when the data holds no ESC and no 8-bit byte.
int MTAi18nCheckIsASCII(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nFragment** fragment);
// The CSID of 8-bit text: US-ASCII for plain ASCII (TAB, CR, LF and 0x20 to
// 0x7F), else the charset services' guess (14 when it fails).
int MTAi18nGetWPCharSet(const std::uint8_t* text, std::uint32_t length, std::uint32_t countryCode,
                        const char* languageID, std::int32_t* CSID);

// --- data pipes (also services of the modules) -----------------------------

// Read pipe on a descriptor; 3 when a file cannot be opened.
int MTAi18nDPOpen(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe);
// Write pipe; a memory descriptor is reset to no block (the old one is not
// freed); 3 when a file cannot be created.
int MTAi18nDPWOpen(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe);
// Closes and frees a read pipe.
int MTAi18nDPClose(MTAi18nDataPipe* pipe);
// Closes and frees a write pipe, removing its file when deleteFile.
int MTAi18nDPWClose(MTAi18nDataPipe* pipe, std::int32_t deleteFile);
// Copies at most n - 1 bytes (none for n 0 or 1) and returns the count.
std::uint32_t MTAi18nDPRead(void* buffer, std::uint32_t n, MTAi18nDataPipe* pipe);
// The next line, delimiter included, in a malloc'ed text (*line null and
// *length 0 at the end); 11 no memory.
int MTAi18nDPReadNetLine(MTAi18nDataPipe* pipe, char** line, const char* delimiter, std::uint32_t delimiterLength,
                         std::uint32_t* length);
// The text up to the next NUL in a malloc'ed text; the pipe is left behind
// that NUL; 11 no memory.
int MTAi18nDPReadKMBCSLine(MTAi18nDataPipe* pipe, char** line, std::uint32_t* length);
// Appends n bytes (a memory block grows); 11 no memory.
int MTAi18nDPWrite(MTAi18nDataPipe* pipe, const void* bytes, std::uint32_t n);
int MTAi18nDPWriteMem(MTAi18nDataPipe* pipe, const void* bytes, std::uint32_t n);
// whence 0 from the start, 1 from the position, 2 from the end; memory
// positions are clamped to the data.
int MTAi18nDPSeek(MTAi18nDataPipe* pipe, std::int32_t offset, std::int32_t whence);
std::uint32_t MTAi18nDPFtell(MTAi18nDataPipe* pipe);
// Non-zero at the end of the data.
int MTAi18nDPFeof(MTAi18nDataPipe* pipe);

// Thin helpers over the character set services: the library result of a
// string status, of a classification answer, the hub charset of a string
// session, line-break and sentence searches, and decimal text of a number.
#pragma once

#include <cstdint>

#include "cvsresult.h"

// 0 and 0x605 give 0, 0x60C (no table library) 14, anything else 1.
wpkCVSResult cvsStrMapError(std::uint32_t status);
// A classification answer: 0x60E sets *isTrue 1, 0 sets it 0; others mapped.
wpkCVSResult cvsStrMapPropError(std::uint32_t status, std::uint16_t* isTrue);
// The charset through which the session's first translation table goes
// (UCS-2 or KMBCS); 14 when the session has no translation table.
wpkCVSResult cvsStrCharSetHubGet(std::uint32_t strSession, std::uint16_t* hub);
// Bytes of the terminator of a string session's charset (2 for UCS-2).
std::uint32_t cvsStrNulSize(std::uint32_t strSession);
// The bytes of a terminated text of the session's charset, without its
// terminator, which must lie within `maxBytes`; 10 when it does not.
wpkCVSResult cvsStrMeasureBounded(std::uint32_t strSession, const void* text, std::uint32_t maxBytes,
                                  std::uint32_t* bytes);
// Translates `length` counted bytes from src's charset into dst's (a copy
// when both are one session) within `outSize` bytes; *outBytes = bytes
// written.  24 when the output does not fit.
wpkCVSResult cvsStrXlateCounted(std::uint32_t dst, std::uint32_t src, const void* source, std::uint32_t length,
                                void* out, std::uint32_t outSize, std::uint32_t* outBytes);
// The same for a terminated text of at most `maxBytes` bytes with its
// terminator (10 beyond): the output is terminated in dst's charset.
wpkCVSResult cvsStrXlateText(std::uint32_t dst, std::uint32_t src, const void* text, std::uint32_t maxBytes,
                             void* out, std::uint32_t outSize);
// The next line-break opportunity after *p before the terminator: *found 1
// with *p moved there, or 0 with *p unchanged when there is none (result 0).
wpkCVSResult cvsStrLineBrk(std::uint32_t strSession, const char** p, std::uint16_t* found);
// The next line-break opportunity within the n characters at *p; when there
// is none *p advances by n characters (result 0).  On a failure *p stays.
wpkCVSResult cvsStrnLineBrkExt(std::uint32_t strSession, std::uint32_t n, const char** p);
// The start of the next sentence after *p, searched up to the terminator
// whatever n is; when there is none *p advances by n characters (result 0).
// On a failure (a session neither UCS-2 nor KMBCS) *p stays.
wpkCVSResult cvsStrnNextSentence(std::uint32_t strSession, std::uint32_t n, const char** p);
// The next word within the n characters at *p of a UCS-2 text: white space
// and, when colour is 1, pen-colour escapes before it are skipped; the word
// runs to the next white space, NUL or the n-th character.  *p moves to its
// start, *length gets its characters (escapes inside it included) and
// *width, when not null, its display columns (escapes not counted when
// colour is 1).  No word within n: result 0 with *length and *width 0 and
// *p unchanged; on a failure the same, with the mapped result.
wpkCVSResult cvsStrnFindNextWordExt(std::uint32_t strSession, std::uint32_t n, std::uint16_t colour,
                                    const char16_t** p, std::uint32_t* length, std::uint32_t* width);
// Decimal text of a value, NUL-terminated within `size` bytes; 1 when the
// text does not fit or the buffer is null.
wpkCVSResult cvsStrIntToA(std::int32_t value, std::uint16_t size, char* buffer);
wpkCVSResult cvsStrLongToA(std::int32_t value, std::uint16_t size, char* buffer);

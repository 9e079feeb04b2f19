// The charset primitives the header and body conversions of the i18n layer
// share: detection, the MIME tables' canonical names, the delegate
// converters, conversion between KMBCS and a network charset (through
// charset-services sessions or a module's converters), and the length of
// one KMBCS character.  Callers outside the layer use mtai18n.h.
#pragma once

#include <cstdint>

#include "mtai18n.h"

// The charset of data: a language-information-file language at position 0
// claims it, else the first module whose detectCS claims it, else language
// 0's default.
int I18nDetectCS(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nCharsetInfo* out);
// Undeclared 8-bit text read as UTF-8 (i18n_utf8.cpp), before any guess:
// whether text is valid UTF-8 holding at least one multi-byte sequence;
// UTF-8's record (its name and CSID from the MIME tables, out's other
// fields kept), false when nothing knows UTF-8; and both for data in memory
// or a file, out set only when the data passes.
bool I18nIsMultiByteUTF8(const std::uint8_t* text, std::uint32_t length);
bool I18nUTF8Record(MTAi18nHandle* handle, I18nCharsetInfo* out);
bool I18nDetectUTF8(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nCharsetInfo* out);
// Replaces a fragment's charset name and CSID by the MIME tables' canonical
// ones when the tables know the name (the name ends up in lower case).
void I18nNormaliseFragmentCharset(MTAi18nHandle* handle, I18nCharsetInfo* charset);
// The first module's delegate converter of the named charset; 13 none.
int I18nGetDelegateCvtr(MTAi18nHandle* handle, I18nDelegateCvtr* converter, void** aux, const char* name,
                        std::int32_t* delegateCSID);

// Converts length bytes of network text (up to a NUL) into KMBCS: a new
// NUL-terminated malloc'ed text in *out and its length.  18 without session
// or module converter, 19 when the translation fails, 11.
int I18nConvertNetToKMBCS(MTAi18nHandle* handle, const I18nCharsetInfo* charset, const std::uint8_t* src,
                          std::uint32_t length, std::uint8_t** out, std::uint32_t* outLength);
// Converts length bytes of KMBCS text (up to a NUL) into the charset; the
// same results.
int I18nConvertKMBCSToNet(MTAi18nHandle* handle, const I18nCharsetInfo* charset, const std::uint8_t* src,
                          std::uint32_t length, std::uint8_t** out, std::uint32_t* outLength);
// Converts length bytes of KMBCS text (up to a NUL) into UCS-2 in host
// order: a new malloc'ed text ending in a zero unit, *units without it.
// 18 without the KMBCS and UCS-2 sessions, 19, 11.
int I18nConvertKMBCSToUcs2(MTAi18nHandle* handle, const std::uint8_t* src, std::uint32_t length,
                           std::uint16_t** out, std::uint32_t* units);

// Divides a non-empty KMBCS body held in memory into charset fragments
// (i18n_divide.cpp); 11, or a module's failure code.
int I18nDivideOutboundBody(MTAi18nHandle* handle, MTAi18nDataDesc* body, I18nFragment** list);

// Bytes of the KMBCS character at text (1 to 3, never past its NUL): a
// group byte 0x10..0x16 leads a three-byte character, another byte below
// 0x20 but TAB, LF, CR and BS a two-byte one.
std::uint32_t I18nKMBCSCharLength(const std::uint8_t* text);

// Encoded words of header text ("=?charset?B?...?=" and "=?charset?Q?...?="):
// the B (base64) and Q encodings of bytes and their decoding, the making of
// one encoded word, and the decoding of every encoded word in an ASCII run
// of an inbound header, through a converter the caller gives.
//
// Codes are MTAi18nError values.
#pragma once

#include <cstdint>

#include "i18n_buffer.h"

// Appends the base64 of n bytes, with "=" padding of the last group; false
// when memory runs out.
bool I18nBase64Encode(const std::uint8_t* src, std::uint32_t n, I18nBuffer& out);
// Appends the Q encoding of n bytes: a blank becomes '_'; '=', '_', '?',
// every control byte, DEL and every byte of 0x80 or more become "=XX"
// (upper-case hexadecimal); with phrase set (a word of a display name) only
// letters, digits and "!*+-/" stay as they are (RFC 2047 section 5 (3)),
// every other byte but the blank becomes "=XX"; false when memory runs out.
bool I18nQEncode(const std::uint8_t* src, std::uint32_t n, I18nBuffer& out, bool phrase = false);
// Columns the Q encoding of one byte takes (1 or 3), phrase as above.
std::uint32_t I18nQWidth(std::uint8_t c, bool phrase);
// Appends the bytes of base64 text: characters outside the alphabet count
// as zero bits, a short final group is completed with zero bits, and the
// result ends at its first NUL byte.  0; 17 for a character of 128 or more;
// 11.
int I18nBase64Decode(const char* text, std::uint32_t n, I18nBuffer& out);
// Appends the bytes of Q text ("=XX" in either case, '_' a blank, anything
// else as it is), a NUL among them too.  0 or 11.
int I18nQDecode(const char* text, std::uint32_t n, I18nBuffer& out);

// Appends one encoded word of bytes already in the charset: encoding 2
// "=?charset?B?...?=", 3 "=?charset?Q?...?=" (Q in phrase form when
// phrase is set).  0; 5 for another encoding; 11.
int I18nAppendEncodedWord(const char* charset, std::int32_t encoding, const std::uint8_t* bytes, std::uint32_t n,
                          I18nBuffer& out, bool phrase = false);

// Converts the decoded bytes of one word from the named charset into
// KMBCS: 0 with a malloc'ed text in *out (the caller frees it); any other
// code leaves the word as it was written.
using I18nWordConverter = int (*)(void* ctx, const char* charset, const std::uint8_t* bytes, std::uint32_t n,
                                  char** out, std::uint32_t* outLength);

// Appends the run of n bytes with each encoded word replaced by its
// converted text; a word that cannot be decoded or converted, or whose
// decoded bytes hold a NUL, stays as text, and the white space between two
// decoded words is dropped.  0 or 11.
int I18nDecodeEncodedWords(const char* run, std::uint32_t n, I18nWordConverter convert, void* ctx, I18nBuffer& out);

// Searches in session text modelled on the C library's string functions:
// characters, spans, substrings, the first of a set, and tokens.  UCS-2
// sessions compare 16-bit units; every other session hands the bytes to
// the C library.  The searches report a miss by a null pointer and return
// 0 (0x600 for a bad session or argument); wpSTRTok returns 0x608 when no
// token is left.
#pragma once

#include <cstdint>

#include "csdefs.h"

// *str is set to the first occurrence of the character at ch in *str, or
// null (in UCS-2 sessions a zero unit finds the terminator).
WPSTR_EXPORT wpkSTRStatus wpSTRChr(wpSTRSession s, const char** str, const char* ch);
// *str is set to the last occurrence of the character at ch in *str, or null.
WPSTR_EXPORT wpkSTRStatus wpSTRrChr(wpSTRSession s, const char** str, const char* ch);
// *count is the number of leading characters of str that are not in reject.
WPSTR_EXPORT wpkSTRStatus wpSTRcSpn(wpSTRSession s, const char* str, const char* reject, std::uint32_t* count);
// *count is the number of leading characters of str that are in accept.
WPSTR_EXPORT wpkSTRStatus wpSTRSpn(wpSTRSession s, const char* str, const char* accept, std::uint32_t* count);
// *str is set to the first occurrence of needle in *str, or null; an empty
// needle leaves *str as it is.
WPSTR_EXPORT wpkSTRStatus wpSTRStr(wpSTRSession s, const char** str, const char* needle);
// *str is set to its first character that is in set, or null.
WPSTR_EXPORT wpkSTRStatus wpSTRPbrk(wpSTRSession s, const char** str, const char* set);
// Splits text into tokens as strtok does: *str is the text to start, or
// null to go on after the previous token; it is set to the next token,
// which is terminated in place.  One continuation is kept per process.
WPSTR_EXPORT wpkSTRStatus wpSTRTok(wpSTRSession s, char** str, const char* delimiters);

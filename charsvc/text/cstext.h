// Length, classification, stepping and copying of session text, for every
// kind of session (UCS-2, KMBCS, double-byte, single-byte), and run-length
// blocks of UCS-2 text.  The caller sizes and owns every buffer.  A
// multi-byte character cut short by the end of the text is counted as one
// character that ends at the terminator.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Measuring.
WPSTR_EXPORT wpkSTRStatus wpSTRLen(wpSTRSession s, const char* str, std::uint32_t* chars);
WPSTR_EXPORT wpkSTRStatus wpSTRLenBytes(wpSTRSession s, const char* str, std::uint32_t* bytes);
WPSTR_EXPORT wpkSTRStatus wpSTRnLenBytes(wpSTRSession s, const char* str, std::uint32_t n, std::uint32_t* bytes);
WPSTR_EXPORT wpkSTRStatus wpSTRSizeofNull(wpSTRSession s, std::uint16_t* size);

// Stepping; the pointer is moved in place.
WPSTR_EXPORT wpkSTRStatus wpSTRNext(wpSTRSession s, const char** p);
WPSTR_EXPORT wpkSTRStatus wpSTRPrev(wpSTRSession s, const char** p);
WPSTR_EXPORT wpkSTRStatus wpSTRPrevExt(wpSTRSession s, const char* start, const char** p);

// Classification of the character at p: 0x60E true, 0 false.
WPSTR_EXPORT wpkSTRStatus wpSTRIsalpha(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsalnum(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsdigit(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIslower(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsupper(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsspace(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIspunct(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsxdigit(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIscntrl(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsascii(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsforcebrk(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsleadbyte(wpSTRSession s, const char* p);
WPSTR_EXPORT wpkSTRStatus wpSTRIsopenpunct(wpSTRSession s, const char* p);

// Copying.
WPSTR_EXPORT wpkSTRStatus wpSTRCpy(wpSTRSession s, char* dst, const char* src);
WPSTR_EXPORT wpkSTRStatus wpSTRnCpy(wpSTRSession s, char* dst, const char* src, std::uint32_t n);
WPSTR_EXPORT wpkSTRStatus wpSTRCat(wpSTRSession s, char* dst, const char* src);
WPSTR_EXPORT wpkSTRStatus wpSTRnCat(wpSTRSession s, char* dst, const char* src, std::uint32_t n);
WPSTR_EXPORT wpkSTRStatus wpSTRTerm(wpSTRSession s, char* p);

// Run-length blocks of UCS-2 text (no session).  flags bit 0: compressed,
// bits 8-15 the shared high byte; count: bytes in the block.
inline constexpr std::uint16_t kRunLenCompressed = 0x0001;
inline constexpr std::uint32_t kRunLenMinRun = 5;
WPSTR_EXPORT wpkSTRStatus wpSTRRunLenEncode(std::uint8_t* out, const std::uint16_t** source, std::uint32_t bufferSize,
                               std::uint16_t* count, std::uint16_t* flags);
WPSTR_EXPORT wpkSTRStatus wpSTRRunLenDecode(std::uint16_t* out, const std::uint8_t* block, std::uint16_t count,
                               std::uint16_t flags);

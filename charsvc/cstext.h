// Length, classification, stepping and copying of session text, for every
// kind of session (UCS-2, KMBCS, double-byte, single-byte), and run-length
// blocks of UCS-2 text.  The caller sizes and owns every buffer.  A
// multi-byte character cut short by the end of the text is counted as one
// character that ends at the terminator.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Measuring.
wpkSTRStatus wpSTRLen(wpSTRSession s, const char* str, std::uint32_t* chars);
wpkSTRStatus wpSTRLenBytes(wpSTRSession s, const char* str, std::uint32_t* bytes);
wpkSTRStatus wpSTRnLenBytes(wpSTRSession s, const char* str, std::uint32_t n, std::uint32_t* bytes);
wpkSTRStatus wpSTRSizeofNull(wpSTRSession s, std::uint16_t* size);

// Stepping; the pointer is moved in place.
wpkSTRStatus wpSTRNext(wpSTRSession s, const char** p);
wpkSTRStatus wpSTRPrev(wpSTRSession s, const char** p);
wpkSTRStatus wpSTRPrevExt(wpSTRSession s, const char* start, const char** p);

// Classification of the character at p: 0x60E true, 0 false.
wpkSTRStatus wpSTRIsalpha(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsalnum(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsdigit(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIslower(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsupper(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsspace(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIspunct(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsxdigit(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIscntrl(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsascii(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsforcebrk(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsleadbyte(wpSTRSession s, const char* p);
wpkSTRStatus wpSTRIsopenpunct(wpSTRSession s, const char* p);

// Copying.
wpkSTRStatus wpSTRCpy(wpSTRSession s, char* dst, const char* src);
wpkSTRStatus wpSTRnCpy(wpSTRSession s, char* dst, const char* src, std::uint32_t n);
wpkSTRStatus wpSTRCat(wpSTRSession s, char* dst, const char* src);
wpkSTRStatus wpSTRnCat(wpSTRSession s, char* dst, const char* src, std::uint32_t n);
wpkSTRStatus wpSTRTerm(wpSTRSession s, char* p);

// Run-length blocks of UCS-2 text (no session).  flags bit 0: compressed,
// bits 8-15 the shared high byte; count: bytes in the block.
inline constexpr std::uint16_t kRunLenCompressed = 0x0001;
inline constexpr std::uint32_t kRunLenMinRun = 5;
wpkSTRStatus wpSTRRunLenEncode(std::uint8_t* out, const std::uint16_t** source, std::uint32_t bufferSize,
                               std::uint16_t* count, std::uint16_t* flags);
wpkSTRStatus wpSTRRunLenDecode(std::uint16_t* out, const std::uint8_t* block, std::uint16_t count,
                               std::uint16_t flags);

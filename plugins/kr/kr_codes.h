// Korean byte codes of the "kr" module: EUC-KR pairs, the ISO-2022-KR
// controls, and the converters between KMBCS, EUC-KR and ISO-2022-KR.
#pragma once

#include <cstdint>

#include "i18n_module.h"

// Record indexes and types of the template.
enum KrRecord : std::uint32_t { KR_EUCKR = 0, KR_X_EUCKR = 1, KR_ISO2022KR = 2 };
enum KrType : std::int32_t { KR_TYPE_EUCKR = 1, KR_TYPE_X_EUCKR = 2, KR_TYPE_ISO2022KR = 3 };

// An EUC-KR pair as KMBCS holds it: lead 0x81-0xFE, trail a letter or
// 0x81-0xFE (p readable up to a NUL).
bool KrIsEucPair(std::uint8_t lead, std::uint8_t trail);
// ESC $ ) C or ESC $ ( C at p (readable up to a NUL).
bool KrIsDesignator(const std::uint8_t* p);
inline constexpr std::uint32_t KR_DESIGNATOR_SIZE = 4;

// The KS C 5601 pair in its 7-bit form; other pairs become two blanks.
void ksc22022kr(std::uint8_t k1, std::uint8_t k2, std::uint8_t out[2]);

// Converters over length bytes of src (ending early at a NUL) into dst of
// size bytes, NUL-terminated: 0, or 19 when the result does not fit.
int KrKMBCStoISO2022KR(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength);
int KrKMBCStoKSC(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                 std::uint32_t* outLength);
int KrISO2022KRtoKMBCS(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength);
int KrKSCtoKMBCS(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                 std::uint32_t* outLength);
// Delegate converter ISO-2022-KR to EUC-KR (one line).
int convert2022krToKSC(MTAi18nHandle* handle, const char* line, std::uint32_t length, std::uint8_t* dst,
                       std::uint32_t size, std::uint32_t* outLength);

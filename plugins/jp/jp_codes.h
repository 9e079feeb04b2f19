// Japanese byte codes of the "jp" module: JIS X 0208 pairs to Shift-JIS,
// the Shift-JIS, JIS and EUC-JP pair tests, and the delegate converters
// from ISO-2022-JP and EUC-JP to Shift-JIS.
#pragma once

#include <cstdint>

#include "i18n_module.h"

// Shift-JIS lead and trail bytes.
bool JpIsSjisLead(std::uint8_t b);
bool JpIsSjisTrail(std::uint8_t b);
// A half-width katakana byte of Shift-JIS (one byte).
bool JpIsKatakana(std::uint8_t b);
// The Shift-JIS pair of the JIS X 0208 pair j1 j2.
void jis2sjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t out[2]);
// The JIS X 0208 pair of the Shift-JIS pair s1 s2 (the inverse of
// jis2sjis); a first byte of 0xF0 or more (user-defined area) is copied
// with its trail byte unchanged.
void sjis2jis(std::uint8_t s1, std::uint8_t s2, std::uint8_t out[2]);
// True when the JIS pair converts to a valid Shift-JIS pair.
bool isJIS(std::uint8_t j1, std::uint8_t j2);
// True for an EUC-JP pair: both bytes 8-bit forming a JIS pair, or a
// half-width katakana after 0x8E.
bool isEUCJP(std::uint8_t e1, std::uint8_t e2);
// Escape sequences of ISO-2022-JP at p (3 bytes readable up to a NUL).
bool JpIsJisIn(const std::uint8_t* p);   // ESC $ B, ESC $ @
bool JpIsJisOut(const std::uint8_t* p);  // ESC ( B, ESC ( J
inline constexpr std::uint32_t JP_ESCAPE_SIZE = 3;

// Delegate converters to Shift-JIS (the charset's line of length bytes,
// ending at a NUL; dst of size bytes receives the NUL-terminated result).
// 0, or 19 when the result does not fit dst.
int convert2022jpTo932(MTAi18nHandle* handle, const char* line, std::uint32_t length, std::uint8_t* dst,
                       std::uint32_t size, std::uint32_t* outLength);
int convertEUCJPTo932(MTAi18nHandle* handle, const char* line, std::uint32_t length, std::uint8_t* dst,
                      std::uint32_t size, std::uint32_t* outLength);

// Byte converters between the Japanese encodings: ISO-2022-JP (and raw JIS
// X 0208 pairs), EUC-JP and Shift-JIS.  The Japanese translate functions
// translate through Shift-JIS tables and convert the codes with these.
//
// Each converter writes a terminated result within room bytes (terminator
// included; kRoomUnbounded for no limit), never splitting a character, and
// returns 0, or 0x601 when the result did not fit.  The detail record gets
// the source bytes consumed (decoders) or the output bytes the whole result
// needs, terminator excluded (encoders).
#pragma once

#include <cstdint>

#include "xlate_detail.h"

// Modes (initial states) of the ISO-2022-JP converters.
inline constexpr std::int32_t kJisModeIso2022jp = 0;  // ASCII until an escape sequence
inline constexpr std::int32_t kJisModeRawJis = 1;     // JIS X 0208 pairs, no escape sequences

// ISO-2022-JP to Shift-JIS; sourceLength 0xFFFFFFFF reads to the terminator.
// A counted source that ends outside ASCII is given back from its last
// escape sequence on, so that the next call starts there.
wpkSTRStatus Iso2022jp2SjisExt(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               std::uint32_t sourceLength, wptSTRDetailStructTag* detail, std::int32_t mode);
wpkSTRStatus Iso2022jp2Sjis(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                            std::uint32_t sourceLength, wptSTRDetailStructTag* detail);
// Terminated Shift-JIS to ISO-2022-JP (mode 0) or raw JIS X 0208 (mode 1);
// half-width katakana become their full-width forms.
wpkSTRStatus Sjis2Iso2022jpExt(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail, std::int32_t mode);
wpkSTRStatus Sjis2Iso2022jp(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                            wptSTRDetailStructTag* detail);
// EUC-JP to Shift-JIS; sourceLength 0xFFFFFFFF reads to the terminator.
wpkSTRStatus Euc2Sjis(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                      std::uint32_t sourceLength, wptSTRDetailStructTag* detail);
// Terminated Shift-JIS to EUC-JP.
wpkSTRStatus Sjis2Euc(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                      wptSTRDetailStructTag* detail);

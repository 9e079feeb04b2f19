// Byte converters between ISO-2022-KR and EUC-KR (KS C 5601 in its EUC form,
// or CP949 text).  The Korean translate functions translate through KS C
// 5601 tables and convert the codes with these.
//
// Each converter writes a terminated result within room bytes (terminator
// included; kRoomUnbounded for no limit), never splitting a pair or an
// escape sequence, and returns 0, or 0x601 when the result did not fit.
// The detail record gets the output bytes the whole result needs
// (terminator excluded) and the source bytes consumed.
#pragma once

#include <cstdint>

#include "xlate_detail.h"

// Terminated ISO-2022-KR to EUC-KR.
wpkSTRStatus Iso2022kr2Unihang(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail);
// Terminated EUC-KR (or CP949) to ISO-2022-KR; a pair outside KS C 5601
// becomes two spaces.  The text may end in SO mode.
wpkSTRStatus Unihang2Iso2022kr(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail);

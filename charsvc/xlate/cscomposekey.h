// Compose keys of KMBCS sessions: a key "GROUP-CODE" of two decimal
// numbers names the character of a KMBCS group by its bytes; any other key
// of one or two characters is looked up in the session's compose table.
#pragma once

#include <cstdint>

#include "csdefs.h"
#include "cssession.h"

// Reads the decimal number at *p (at least one digit) that is at most
// limit and advances *p past its digits.  False, *p unmoved, when there is
// no digit or the number exceeds limit.
bool KNLINT_scanchar(const std::uint8_t** p, std::uint32_t limit, std::uint32_t* value);

// The KMBCS character the terminated key (KMBCS text) composes, written
// with a NUL after it into out; *outSize: in the room, out the character's
// bytes.  A "GROUP-CODE" key gives the bytes of that group, the group byte
// left out for the session's optimization group where the shortest form
// allows, a lead-byte pair kept whole.  0; 0x600 not a KMBCS session or a
// missing argument; 0x60C no compose table; 0x614 invalid key; 0x615 not
// composable; 0x601 the character and its NUL do not fit (*outSize then
// gives the character's bytes).
wpkSTRStatus KNL_compose_key(QNO_INFO* s, const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outSize);

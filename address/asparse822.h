// Address services: RFC 822 address parser.  Splits one address (a bare
// local-part "@" domain, or one phrase word followed by a route address in
// angle brackets) into local part and domain, left in szLocalPart and
// szDomain.
#pragma once

#include "tavorn_types.h"

// 0 accepted (possibly after repair), 2 a parser stack or the node table
// overflowed, 3 not repairable (also: a repaired text without a domain).
STATUS ASParse822Address(const char* text);

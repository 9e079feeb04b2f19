// The core's mail-address parser: "name@domain" split at the last "@"
// (so a path name@d1@d2 gives its outermost domain d2 first), and a domain
// path "domain:server" split at its first ":".
#pragma once

#include "tavorn_types.h"

inline constexpr STATUS ERR_MAIL_ADDR_EMPTY = 4370;     // no name in the address
inline constexpr STATUS ERR_MAIL_ADDR_TOO_LONG = 4371;  // a part does not fit its buffer

// name and domain are trimmed of blanks; domain is "" when there is no "@".
// Sizes include the terminator.
STATUS MailParseAddress(const char* address, char* name, WORD nameSize, char* domain,
                        WORD domainSize);

// "domain:server" -> domain, server ("" when there is no ":").
STATUS MailSplitDomainPath(const char* path, char* domain, WORD domainSize, char* server,
                           WORD serverSize);

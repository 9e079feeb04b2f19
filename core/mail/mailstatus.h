// Status numbers of the core's mail routing, name look-ups and names, and
// their texts (registered with the process's status texts on first use).
// Texts of 4356-4365 are format strings that FormatError-style callers fill
// with the names involved.
#pragma once

#include "tavorn_types.h"

inline constexpr STATUS ERR_MAIL_AMBIGUOUS_NAME = 4356;   // name matches several people
inline constexpr STATUS ERR_MAIL_USER_NOT_FOUND = 4357;   // name not in the address book
inline constexpr STATUS ERR_MAIL_NO_ROUTE_SERVER = 4360;  // no route to a server
inline constexpr STATUS ERR_MAIL_NO_ROUTE_DOMAIN = 4361;  // no route to a domain
inline constexpr STATUS ERR_MAIL_DOMAIN_DETAIL = 4362;    // no route to a domain, with a reason
inline constexpr STATUS ERR_MAIL_TO_ROUTER = 4365;        // the router decides the delivery
inline constexpr STATUS ERR_MAIL_BAD_TABLES = 4366;       // not a handle of loaded routing tables
inline constexpr STATUS ERR_MAIL_BAD_ITEM_CODE = 4367;    // no mail header item has that code
inline constexpr STATUS ERR_MAIL_BAD_ITEM_VALUE = 4368;   // the value does not suit the item

void MailRegisterStatusTexts();

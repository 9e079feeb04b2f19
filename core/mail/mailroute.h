// The core's mail routing tables and next-hop searches over the address
// book, and the name look-ups of the mail services.
//
// Routing rules, written down once here:
// - The own domain is the "Domain" of this server's Server document, else
//   the routing argument given at load.
// - A domain with a Domain document of another type than "GlobalDomain"
//   is a Tavorn domain: it is reached through that document's
//   "ForeignDomainMailServer" (foreign SMTP domains) or "NextDomainServer"
//   (other Tavorn domains).  The own domain is reached at this server.
// - Any other domain is not a Tavorn domain and goes to the
//   "ForeignDomainMailServer" of the (first) foreign SMTP domain document.
// - A server is reachable when the address book has its Server document.
// - People are found as the address-book snapshot describes (maildir.h).
//
// Text outputs hold MAIL_TEXT_SIZE bytes; results are cut to fit.
#pragma once

#include "tavorn_types.h"

inline constexpr WORD MAIL_TEXT_SIZE = 257;

// Hop types of the next-hop search.
inline constexpr DWORD MAIL_HOP_TRANSFER = 1;
inline constexpr DWORD MAIL_HOP_LOCAL = 2;
inline constexpr DWORD MAIL_HOP_FORWARD = 3;

// Kind of a domain route (MailFindNextHopToDomain's DWORD output).
inline constexpr DWORD MAIL_ROUTE_INTERNET = 1;

STATUS MailLoadRoutingTables(HANDLE hNab, const char* serverName, const char* routingArg,
                             const char* taskName, WORD flags1, WORD flags2,
                             HANDLE* rethTables);
STATUS MailReloadRoutingTables(HANDLE hTables, WORD flags1, WORD flags2, DWORD* retDword);
STATUS MailUnloadRoutingTables(HANDLE hTables);

// Fields of a loaded routing-table block.
struct MAIL_ROUTING_INFO {
  char serverName[MAIL_TEXT_SIZE];   // as given at load (upper-cased by callers)
  char secondName[MAIL_TEXT_SIZE];   // the abbreviated form of the server name
  char domain[MAIL_TEXT_SIZE];       // the own domain
  BOOL trace;                        // "tavorn.ini" Log_MailRouting non-zero
  BOOL logging;                      // the same switch: routing errors go to the log
  BOOL noLocalDelivery;              // local delivery forbidden (never set here)
};
STATUS MailGetRoutingInfo(HANDLE hTables, MAIL_ROUTING_INFO* info);

// Next hop towards a domain: the server and, in nextHop, the domain; detail
// (may be null) explains a 4362.  *retDword is MAIL_ROUTE_INTERNET when the
// domain is no Tavorn domain and goes out by the foreign SMTP domain's
// server, else 0.
STATUS MailFindNextHopToDomain(HANDLE hTables, const char* originDomain, const char* domain,
                               char* nextHopServer, char* nextHop, DWORD* retDword,
                               char* detail);
STATUS MailFindNextHopToServer(HANDLE hTables, const char* originDomain, const char* server,
                               char* nextHopServer, char* nextHop, DWORD* retDword);
// The next hop of a recipient name (see the rules above).
STATUS MailFindNextHopToRecipient(HANDLE hTables, const char* routingArg, const char* recipient,
                                  DWORD* hopType, char* nextHopServer, char* mailFileOrHop,
                                  char* forwardAddr, char* errorText, DWORD* retDword);
// Routing rules: this address book defines none; outputs come back empty.
STATUS MailFindNextHopViaRules(HANDLE hTables, const char* name, char* server, char* domain);

struct MAIL_USER_INFO {
  char fullName[MAIL_TEXT_SIZE];
  char mailServer[MAIL_TEXT_SIZE];
  char mailFile[MAIL_TEXT_SIZE];
  char mailDomain[MAIL_TEXT_SIZE];
  char forwardingAddress[MAIL_TEXT_SIZE];
};
// 0 found, 4356 ambiguous, 4357 not found.
STATUS MailLookupUserAndKey(HANDLE hTables, const char* name, MAIL_USER_INFO* info);

// Resolves a name with the address book of the data directory into the
// person's full name (`resolved` holds MAIL_TEXT_SIZE bytes); 4356/4357.
STATUS MailLookupAddress(const char* name, char* resolved);

// The server's mail domain ("Domain" of this server's Server document,
// else "tavorn.ini" "Domain"); `domain` holds 33 bytes.
STATUS MailGetDomainName(char* domain);

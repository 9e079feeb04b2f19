// Next-hop resolution for the SMTP client: MX records by preference (never
// this host or hosts no better than it), then host addresses; dotted IPv4
// addresses are used as they stand.  At most 20 MX hosts and 10 addresses.
//
// The DNS server is the system's, or the one named by the process
// environment variable SMTP_RESOLVER ("address[:port]"); with it set, host
// address look-ups go to the same server.
#pragma once

#include "smtp_codes.h"
#include "tavorn_types.h"

#include <netdb.h>

inline constexpr int MX_MAX_HOSTS = 20;
inline constexpr int MX_MAX_ADDRS = 10;
inline constexpr int MX_MAX_ADDRS_PER_HOST = 4;

// Lookup modes (SMTPAddrResolutionCntl - 1).
inline constexpr int LOOKUP_MX_STRICT = 0;   // MX; a permanent MX failure ends it
inline constexpr int LOOKUP_HOST = 1;        // host lookup only
inline constexpr int LOOKUP_MX = 2;          // MX, falling back to host lookup
inline constexpr int LOOKUP_RELAY_HOST = 3;  // host lookup only (relay hosts)

// Resolves name; *hp points to a process-wide host record valid until the
// next call.  9, 145 or 201; on failure errtext (512 bytes) and *reason.
int gethp(int mode, const char* name, hostent** hp, char* errtext, WORD* reason);

// The MX look-up of gethp: 9, 137 or 201.
int ns_gethost(const char* name, hostent** hp, char* errtext);
// The failure of a DNS answer: 137 for SERVFAIL (try again), else 201 with
// the reason in errtext (512 bytes).
int ns_error(const unsigned char* answer, char* errtext, const char* name);
// The first answer record behind the header and question section of the
// DNS message answer..end, or nullptr when it is cut short.
const unsigned char* ns_skiphdr(const unsigned char* answer, const unsigned char* end);
// The name of a DNS response code (valid until the next call).
const char* prcode(int rcode);

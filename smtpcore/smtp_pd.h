// Protocol-driver core shared by every SMTP program (sendworker,
// recvcontrol, recvworker, smtpsend): the driver's result codes, start and
// end of the network transport, the local host name announced in the
// dialogues (loc_dom_mta), the transfer rate timers, and the task cookie
// for the driver's traces.
#pragma once

#include "mta_config.h"
#include "smtp_strings.h"
#include "tavorn_types.h"

// Results of the driver's entry points (smtp_pd_rcode), the same for the
// server and the client side.
inline constexpr int SMTP_PD_OK = 0;
inline constexpr int SMTP_PD_QUITNOW = 1;      // server: stopped for a shutdown
inline constexpr int SMTP_PD_MSG_REFUSED = 2;  // server: one message refused (552), the session goes on
inline constexpr int SMTP_PD_TEMPFAIL = -2;    // retry later
inline constexpr int SMTP_PD_PERMFAIL = -6;    // client: refused for good
inline constexpr int SMTP_PD_CONNLOST = -7;    // the connection is closed
inline constexpr int SMTP_PD_GONE = SMTP_PD_CONNLOST;   // the server's name for it (peer QUIT too)
inline constexpr int SMTP_PD_PROTOCOL = -8;    // client: unexpected reply
inline constexpr int SMTP_PD_BARE_LF = -9;     // server's parser only: strict-mode bare LF

// Configuration block a task owns and hands to smtp_pd_init; it must stay
// in place for the life of the process.
struct smtp_pd_config_t {
  char domain[32];       // Domain of the task's Config, NUL-terminated
  char hostName[257];    // SMTPFullHostDomain: this host's full name
};

// Fills cfg from a task's configuration: the domain always, the host name
// only at start-up (withHostName), as the driver keeps the first it is given.
void smtp_pd_read_config(smtp_pd_config_t* cfg, const Config& config, bool withHostName);

// This host's name as announced in HELO, compared with MX hosts and put in
// the inbound greeting.  Points to the hostName of the first block given to
// smtp_pd_init, or to the host's own full name when that was empty; null
// before smtp_pd_init.
extern const char* loc_dom_mta;

// Process handle of the transport, set by smtp_pd_init.
extern DWORD hKVIprocess;

// Once per process, after reading the configuration: remembers the host
// name and starts the transport.  Later calls change nothing.  Always 0.
int smtp_pd_init(smtp_pd_config_t* cfg);

// Once on the way out: ends the transport.  Always 0.
int KviCleanup();

// Transfer-rate timer: timer_start stores the time in seconds; timer_end
// traces "<label>: <bytes> bytes in <s> seconds (<rate> Kbytes/s)".
int timer_start(DWORD* start);
int timer_end(DWORD* start, unsigned long bytes, const char* label);

// The task cookie under which the driver traces and logs; each program sets
// its own at start-up.
void smtp_pd_set_cookie(int cookie);

// Address services: configuration record, result codes, set-up and term,
// and the next-hop search for recipient names without an Internet domain.
//
// Offers ASSMTPConfig, ASSMTPInit/ASInit, ASReInit, ASSMTPSetConfig,
// ASSMTPTerm/ASTerm, ASMailFindNextHopToRecipient, LogRoutingError and
// FormatError, plus the two work buffers szLocalPart and szDomain that the
// RFC 822 parser fills.  State lives in process globals; every task that
// uses the library is single-threaded.
#pragma once

#include <string_view>

#include "mta_config.h"
#include "tavorn_types.h"

// Result codes of the address services (besides core STATUS values).
inline constexpr STATUS AS_SUCCESS = 0;
inline constexpr STATUS AS_ERR_LOOKUP = 1;     // an address-book lookup could not be made
inline constexpr STATUS AS_ERR_CONFIG = 2;     // bad configuration
inline constexpr STATUS AS_ERR_CONVERT = 3;    // cannot be converted / user unknown
inline constexpr STATUS AS_ERR_VIEW = 5;       // an address-book view could not be read
inline constexpr STATUS AS_ERR_NOT_LOCAL = 6;  // not a local Internet domain

// Texts handled by the library never exceed this many characters; work
// buffers hold it plus the terminator.
inline constexpr int AS_MAXTEXT = 1023;
inline constexpr int AS_BUFSIZE = 1024;
// Every text output of the next-hop search and of the routing calls
// (next-hop server, mail file, forwarding address, error text, Tavorn name,
// relay host) must have room for this many bytes; results are cut to fit.
inline constexpr int AS_OUTTEXT_SIZE = 260;

// One TavornDomainList record: the configuration record's entry (product
// domain left of the separator, alias right of it).
using ASDomainListEntry = MTACFDomainEntry;

struct ASSMTPConfig {
  DWORD expandDomains;       // "SMTP_EXPANDDOMAINS" present; set by ASSMTPSetConfig
  DWORD addrLookup;          // look people up by Internet address
  DWORD phraseForm;          // header addresses as "full name"<address>
  DWORD domainInLocalPart;   // product domains go into the local part
  char sepChar;              // separator written before each product domain
  char spaceReplChar;        // '.' or '_'
  DWORD localPartMode;       // 0 common name, 1 short name, 2 abbreviated name
  DWORD domainIncludedMode;  // 0 none, 1 innermost, 2 all product domains
  char serverName[256];      // upper-cased
  char domain[33];           // the server's own product domain
  const char* domainAlias;   // alias of the own domain or null; set by ASSMTPSetConfig
  char fullHostDomain[256];
  char hostLabel[256];       // cut to its first label by ASSMTPSetConfig
  DWORD suffixCount;
  const char (*suffixes)[257];   // entry 0: default Internet domain
  DWORD domainListCount;
  const ASDomainListEntry* domainList;
};

// The configuration in use (the built-in default until ASSMTPSetConfig).
const ASSMTPConfig& ASCurrentConfig();

// Work buffers filled by ASParse822Address (AS_BUFSIZE bytes each).
extern char szLocalPart[AS_BUFSIZE];
extern char szDomain[AS_BUFSIZE];

// ASInit under the task name "SMTP Mail Routing"; same outputs and results.
STATUS ASSMTPInit(const char* nabFile, const char* serverName, const char* routingArg,
                  HANDLE* rethRouting, HANDLE* rethNab);
// Opens the address book nabFile (null: "names.zdb") into *rethNab and loads
// the core's routing tables for the upper-cased serverName into *rethRouting
// (both NULLHANDLE first); notes WPMTA_OURMAILFINDNEXTHOP.  NOERROR, 2 for a
// null handle output, or the open's or the load's status (a failed load
// leaves *rethNab open for the caller to close).
STATUS ASInit(const char* taskName, const char* nabFile, const char* serverName,
              const char* routingArg, HANDLE* rethRouting, HANDLE* rethNab);
// Reloads the routing tables of hRouting; *retDword (may be null) as the core
// fills it.  The core's status.
STATUS ASReInit(HANDLE hRouting, DWORD* retDword);
// Makes cfg the configuration in use: sets expandDomains, rebuilds the two
// domain trees from it and sets domainAlias.  Keeps the pointer (the record
// must outlive the library's use of it); 0, or 2 for a null record or modes
// outside 0..2, nothing changed then.
STATUS ASSMTPSetConfig(ASSMTPConfig* cfg);
// Frees the domain trees, goes back to the built-in configuration, then
// ASTerm; always 0.
STATUS ASSMTPTerm(HANDLE hRouting, HANDLE hNab);
// Closes the address book and unloads the routing tables (null handles are
// skipped); always 0.
STATUS ASTerm(HANDLE hRouting, HANDLE hNab);

// The address book opened by ASInit (NULLHANDLE when none).
HANDLE ASAddressBook();

// Next hop of a recipient name without an Internet domain: the core's search,
// or the library's own when ASUsesOwnNextHopSearch().  Text outputs are
// AS_OUTTEXT_SIZE bytes.  Hop types: 1 transfer, 2 local mail file,
// 3 forward.  NOERROR, or the routing status with errorText set.
STATUS ASMailFindNextHopToRecipient(HANDLE hRouting, const char* routingArg,
                                    const char* recipient, DWORD* hopType,
                                    char* nextHopServer, char* mailFileOrHop,
                                    char* forwardAddr, char* errorText, DWORD* retDword);

// Copies s into an output of AS_OUTTEXT_SIZE bytes, cut to fit; nothing
// for a null out.
void ASPutOutText(char* out, std::string_view s);

// Writes text to stderr when routing trace is on and to the log when routing
// logging is on; nothing when the routing information cannot be read.
void LogRoutingError(HANDLE hRouting, const char* text);
// Formats the core's text for `status` with up to four arguments into out
// (AS_OUTTEXT_SIZE bytes, cut to fit); "Error N (0xNNNN)" when the status
// has no text.
void FormatError(char* out, STATUS status, const char* a1 = nullptr, const char* a2 = nullptr,
                 const char* a3 = nullptr, const char* a4 = nullptr);

// Whether ASInit found "WPMTA_OURMAILFINDNEXTHOP" (the library's own
// next-hop search is used then).
bool ASUsesOwnNextHopSearch();

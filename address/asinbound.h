// Address services: inbound routing of RFC 822 recipients to Tavorn names
// (local domains, product domains in the domain or the local part, blank
// forms, postmaster), header addresses and originators.
#pragma once

#include "tavorn_types.h"

// Result 0 local (tavornName set), 3 unusable/unknown (coreStatus set when a
// name was tried), 6 not a local domain (relay).  task -1 turns off the
// postmaster handling.  Text outputs are AS_OUTTEXT_SIZE bytes.
STATUS ASRouteSMTPInbRecipient(int task, HANDLE hRouting, const char* routingArg,
                               const char* address, DWORD* hopType, char* nextHopServer,
                               char* mailFileOrHop, char* forwardAddr, char* errorText,
                               DWORD* retDword, char* tavornName, WORD* coreStatus);
// Always 0; out (AS_OUTTEXT_SIZE bytes) gets the Tavorn name or, when
// routing fails, the address itself (cut to fit).
STATUS ASRouteSMTPInbNonResponsible(HANDLE hRouting, const char* address, char* out);
// Copies the address unchanged into out (AS_BUFSIZE bytes, cut to fit;
// nothing for a null out); always 0.
STATUS ASRouteSMTPInbOriginator(const char* address, char* out);

// Tries one candidate name (with c, when not 0, turned into blanks) with the
// next-hop search; outputs are cleared first.  NOERROR with tavornName the
// person's full name (else the name tried), also when the core hands it to
// the router (hop type 1, "mail.box", *retDword 1); ERR_MAIL_USER_NOT_FOUND
// for a name carrying a domain reached only through the catch-all Internet
// route; otherwise the search's status, errorText set.
STATUS ASTryThisInbName(HANDLE hRouting, const char* routingArg, const char* name,
                        DWORD* hopType, char* nextHopServer, char* mailFileOrHop,
                        char* forwardAddr, char* errorText, DWORD* retDword,
                        char* tavornName, char c);
// 1 when text (ASCII case ignored) is the own product domain or its alias, or
// becomes the own domain with '_' as blanks (*c '_'), in gateway form undone
// (*c '_', *gateway 1) or with '.' as blanks (*c '.'); else 0.  *c and
// *gateway are reset first; hRouting is not used.
int ASTryThisConniption(HANDLE hRouting, const char* text, char* c, int* gateway);
// 1 when text, or text with '_' as blanks (*c '_'), in gateway form undone
// (*c '_', *gateway 1) or with '.' as blanks (*c '.'), is a product domain
// with a next hop; else 0 (*c and *gateway reset first).
// `text` (AS_BUFSIZE bytes) is replaced by the product domain when it is
// an alias.  Only domains of this installation count: a domain that the
// core reaches through its catch-all Internet route gives 0.
int ASTryThisDomainName(HANDLE hRouting, char* text, char* c, int* gateway);
// Looks for product domains at the end of the local part behind a separator
// ('%', or '.' not followed by '_'): tries what follows the last separator,
// then what follows the last one of the other kind, with
// ASTryThisConniption and ASTryThisDomainName.  1 with *sepPos the first
// separator of the accepted kind and *c, *gateway from the try; else 0.
int ASFindLeftDomains(HANDLE hRouting, const char* localPart, int* sepPos, char* c,
                      int* gateway);
// Copies the "@"-separated levels of text into out (AS_BUFSIZE bytes), each
// product-domain alias replaced by its domain; 0, or 3 when the result was
// cut to fit.
int ASReplaceAliasWithDomain(const char* text, char* out);
// Counts the underscores, dots and blanks of text into the outputs (each may
// be null); 1 when there is any, else 0.
int ASCountConniptions(const char* text, int* underscores, int* dots, int* blanks);
// 1 when text contains "__" (the gateway form), else 0 (also for null).
int ASGatewayRuleTest(const char* text);
// Undoes the gateway form of text into out (as large as text): "__" becomes
// "_", a single '_' a blank.  Returns the number of blanks made.
int ASSMTPGatewayTize(const char* text, char* out);

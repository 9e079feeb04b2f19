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
STATUS ASRouteSMTPInbOriginator(const char* address, char* out);

STATUS ASTryThisInbName(HANDLE hRouting, const char* routingArg, const char* name,
                        DWORD* hopType, char* nextHopServer, char* mailFileOrHop,
                        char* forwardAddr, char* errorText, DWORD* retDword,
                        char* tavornName, char c);
int ASTryThisConniption(HANDLE hRouting, const char* text, char* c, int* gateway);
// `text` (AS_BUFSIZE bytes) is replaced by the product domain when it is
// an alias.  Only domains of this installation count: a domain that the
// core reaches through its catch-all Internet route gives 0.
int ASTryThisDomainName(HANDLE hRouting, char* text, char* c, int* gateway);
int ASFindLeftDomains(HANDLE hRouting, const char* localPart, int* sepPos, char* c,
                      int* gateway);
int ASReplaceAliasWithDomain(const char* text, char* out);
int ASCountConniptions(const char* text, int* underscores, int* dots, int* blanks);
int ASGatewayRuleTest(const char* text);
int ASSMTPGatewayTize(const char* text, char* out);

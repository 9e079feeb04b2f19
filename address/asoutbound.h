// Address services: outbound rewriting of Tavorn names into RFC 822
// addresses and the next hop of an outbound envelope recipient.
#pragma once

#include "tavorn_types.h"

// Text outputs are AS_OUTTEXT_SIZE bytes except `internetAddr`, which must
// hold AS_BUFSIZE bytes.  `optionalOut` may be null.
STATUS ASRouteSMTPOutbRecipient(HANDLE hRouting, HANDLE hNab, const char* routingArg,
                                const char* recipient, DWORD* hopType, char* nextHopServer,
                                char* mailFileOrHop, char* forwardAddr, char* errorText,
                                DWORD* retDword, char* internetAddr, char* optionalOut,
                                DWORD* isServer, DWORD* relayType, char* relayHost,
                                WORD* coreStatus);

// Tavorn name -> RFC 822 address; out holds AS_BUFSIZE bytes.
STATUS ASSMTPOutbNon(const char* name, const char* productDomain, DWORD phrase, char* out);
STATUS ASRouteSMTPOutbOriginator(const char* name, const char* productDomain,
                                 const char* unused, char* out);
STATUS ASHeadSMTPOutbOriginator(const char* name, const char* productDomain, int unused,
                                char* out);
STATUS ASRouteSMTPOutbNonResponsible(const char* name, const char* productDomain, char* out);

// Address-book lookups (the address book opened by ASSMTPInit).  Outputs
// hold 257 bytes (shortName/fullName may be null).
int ASSMTPServerLookup(const char* serverName, const char* unused, char* domain, char* type,
                       char* fullHostDomain);
int ASSMTPPersonLookup(const char* name, const char* domainFilter, char* shortName,
                       char* fullName);
int ASCompareNoteItemToValue(HANDLE hNote, const char* item, const char* value);
// `domain` (AS_BUFSIZE bytes) is in and out: an empty domain becomes the
// relay host of a connection with a "PhoneNumber".
STATUS ASDecideNext(HANDLE hNote, DWORD* relayType, char* relayHost, char* domain);

// Splits a recipient the way ASRouteSMTPOutbRecipient does before any
// domain is stripped: blanks normalised, quoting and comments removed, then
// the RFC 822 parser for a text with angle brackets, else the core's
// mail-address parser (last "@").  name and domain hold AS_BUFSIZE bytes.
// 0, 3 for an RFC 822 parse failure, or the core's parse status.
// *usedRFC822 (may be null) tells which parser split it.
STATUS ASOutbSplitAddress(const char* recipient, char* name, char* domain,
                          bool* usedRFC822 = nullptr);

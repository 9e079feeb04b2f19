// Address services: outbound rewriting of Tavorn names into RFC 822
// addresses and the next hop of an outbound envelope recipient.
#pragma once

#include "tavorn_types.h"

// Next hop and RFC 822 address of an outbound envelope recipient: splits it
// (ASOutbSplitAddress), strips the own and foreign SMTP domains, finds the
// next hop, decides the Internet domain and takes the relay host from the
// connection document towards the next hop; internetAddr gets local@domain.
// *isServer 1 when the next-hop server is in the address book.  0; 3 when
// it cannot be converted (*coreStatus the core's status when no next hop was
// found); 5 when an address-book view cannot be read; or a parse status.
// Text outputs are AS_OUTTEXT_SIZE bytes except `internetAddr`, which must
// hold AS_BUFSIZE bytes.  `optionalOut` may be null.
STATUS ASRouteSMTPOutbRecipient(HANDLE hRouting, HANDLE hNab, const char* routingArg,
                                const char* recipient, DWORD* hopType, char* nextHopServer,
                                char* mailFileOrHop, char* forwardAddr, char* errorText,
                                DWORD* retDword, char* internetAddr, char* optionalOut,
                                DWORD* isServer, DWORD* relayType, char* relayHost,
                                WORD* coreStatus);

// Tavorn name (with productDomain, when given, as its outermost domain) ->
// RFC 822 address in out (AS_BUFSIZE bytes); a nonzero phrase gives the
// "full name"<address> form; an Internet address passes through.  0; 1 when
// the address-book look-up failed (out still filled); 3 when it cannot be
// converted (out empty); or a status of the core's name parsing.
STATUS ASSMTPOutbNon(const char* name, const char* productDomain, DWORD phrase, char* out);
// ASSMTPOutbNon in address form; the third argument is not used.
STATUS ASRouteSMTPOutbOriginator(const char* name, const char* productDomain,
                                 const char* unused, char* out);
// ASSMTPOutbNon in the configured phrase form; the int is not used.
STATUS ASHeadSMTPOutbOriginator(const char* name, const char* productDomain, int unused,
                                char* out);
// ASSMTPOutbNon in the configured phrase form.
STATUS ASRouteSMTPOutbNonResponsible(const char* name, const char* productDomain, char* out);

// Address-book lookups (the address book opened by ASSMTPInit).  Outputs
// hold 257 bytes (shortName/fullName may be null).
// Looks serverName up in "$Servers": domain, type and fullHostDomain (each
// may be null) get the items of the last match, unchanged when none; the
// second argument is not used.  1 when the look-up failed, else 0.
int ASSMTPServerLookup(const char* serverName, const char* unused, char* domain, char* type,
                       char* fullHostDomain);
// Looks name up in "$Users": the first match (with MailDomain domainFilter,
// when not null) gives fullName and shortName (with address look-up on, its
// first short name holding "@"); both emptied first.  1 when the look-up
// failed, else 0 (also when nothing matched).
int ASSMTPPersonLookup(const char* name, const char* domainFilter, char* shortName,
                       char* fullName);
// 1 when the note has the item and its text equals value (ASCII case
// ignored; null value as ""), else 0.
int ASCompareNoteItemToValue(HANDLE hNote, const char* item, const char* value);
// The relay host of a connection document into relayHost (AS_OUTTEXT_SIZE
// bytes): its "PhoneNumber" (*relayType 1 for an IPv4 address, 2 for a
// name), else the domain (*relayType 0).  0, or 3 when both are empty.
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

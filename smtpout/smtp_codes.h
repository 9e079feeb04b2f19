// Result codes of the SMTP client and the MX resolution, and the reason ids
// (numbered texts of the string table) they file with recipients.
#pragma once

#include "strtable.h"
#include "tavorn_types.h"

// Client codes: bit 0x80 marks a failure.
inline constexpr int SM_OK = 9;            // success
inline constexpr int SM_TEMPFAIL = 136;    // temporary failure
inline constexpr int SM_NS_TEMPFAIL = 137; // DNS temporary failure
inline constexpr int SM_NOREPLY = 145;     // no usable reply / no connection
inline constexpr int SM_CONNFAIL = 146;    // connection failed while sending or receiving
inline constexpr int SM_BADPARAM = 194;    // the sender cannot be sent (unsent)
inline constexpr int SM_PERMFAIL = 201;    // permanent lookup failure
inline constexpr int SM_UNEXPECTED = 209;  // unexpected reply (to HELO)
inline constexpr int SM_ADDRREJ = 216;     // the recipient cannot be sent (unsent)

inline bool sm_failed(int code) { return (code & 0x80) != 0; }

// Reason ids.
inline constexpr WORD RSN_TRY_AGAIN = TXT_RSN_LOOKUP_TRY_AGAIN.number;      // host lookup: try again
inline constexpr WORD RSN_NO_READ = TXT_RSN_NO_REPLY.number;        // the reply could not be read
inline constexpr WORD RSN_NO_SEND = TXT_RSN_SEND_FAILED.number;        // the command could not be sent
inline constexpr WORD RSN_TEMP_REPLY = TXT_RSN_TEMPORARY_REPLY.number;     // temporary failure reply
inline constexpr WORD RSN_LOOKUP_OTHER = TXT_RSN_LOOKUP_FAILED.number;   // host lookup: other failure
inline constexpr WORD RSN_BAD_GREETING = TXT_RSN_NO_GREETING.number;   // the greeting was not 220
inline constexpr WORD RSN_NO_CONNECT = TXT_RSN_NO_CONNECTION.number;     // no address could be connected
inline constexpr WORD RSN_HOST_NOT_FOUND = TXT_RSN_HOST_NOT_FOUND.number; // host lookup: no such host
inline constexpr WORD RSN_NO_RECOVERY = TXT_RSN_LOOKUP_NO_RECOVERY.number;    // host lookup: no recovery
inline constexpr WORD RSN_NO_DATA = TXT_RSN_NO_ADDRESS.number;        // host lookup: no address
inline constexpr WORD RSN_SYNTAX = TXT_RSN_SYNTAX.number;         // syntax error reply
inline constexpr WORD RSN_IPV6_LITERAL = TXT_RSN_IPV6_LITERAL.number;  // an IPv6 address literal
inline constexpr WORD RSN_BAD_LITERAL = TXT_RSN_BAD_LITERAL.number;    // an unreadable address literal
inline constexpr WORD RSN_BAD_REPLY = TXT_RSN_UNEXPECTED_REPLY.number;      // unexpected reply
inline constexpr WORD RSN_MAILBOX = TXT_RSN_MAILBOX.number;        // mailbox unavailable
inline constexpr WORD RSN_REJECTED = TXT_RSN_CANNOT_STORE.number;       // rejected for size or policy
inline constexpr WORD RSN_REFUSED = TXT_RSN_PERMANENT_FAILURE.number;   // any other permanent refusal

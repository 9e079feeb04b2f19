// Result codes of the SMTP client and the MX resolution, and the reason ids
// (numbered texts of the string table) they file with recipients.
#pragma once

#include "tavorn_types.h"

// Client codes: bit 0x80 marks a failure.
inline constexpr int SM_OK = 9;            // success
inline constexpr int SM_RCPT_OK = 96;      // RCPT TO accepted
inline constexpr int SM_TEMPFAIL = 136;    // temporary failure
inline constexpr int SM_NS_TEMPFAIL = 137; // DNS temporary failure
inline constexpr int SM_NOREPLY = 145;     // no usable reply / no connection
inline constexpr int SM_CONNFAIL = 146;    // connection failed while sending or receiving
inline constexpr int SM_BADPARAM = 194;    // bad parameter or syntax reply
inline constexpr int SM_PERMFAIL = 201;    // permanent lookup failure
inline constexpr int SM_UNEXPECTED = 209;  // unexpected reply
inline constexpr int SM_ADDRREJ = 216;     // address rejected
inline constexpr int SM_TEXTREJ = 224;     // message text rejected

inline bool sm_failed(int code) { return (code & 0x80) != 0; }

// Reason ids.
inline constexpr WORD RSN_TRY_AGAIN = 13162;      // host lookup: try again
inline constexpr WORD RSN_NO_READ = 13163;        // the reply could not be read
inline constexpr WORD RSN_NO_SEND = 13167;        // the command could not be sent
inline constexpr WORD RSN_TEMP_REPLY = 13168;     // temporary failure reply
inline constexpr WORD RSN_LOOKUP_OTHER = 13169;   // host lookup: other failure
inline constexpr WORD RSN_BAD_GREETING = 13170;   // the greeting was not 220
inline constexpr WORD RSN_NO_CONNECT = 13171;     // no address could be connected
inline constexpr WORD RSN_MAIL_OTHER = 13228;     // MAIL FROM: unexpected reply
inline constexpr WORD RSN_HOST_NOT_FOUND = 13230; // host lookup: no such host
inline constexpr WORD RSN_NO_RECOVERY = 13231;    // host lookup: no recovery
inline constexpr WORD RSN_NO_DATA = 13232;        // host lookup: no address
inline constexpr WORD RSN_SYNTAX = 13233;         // syntax error reply
inline constexpr WORD RSN_BAD_REPLY = 13234;      // unexpected reply
inline constexpr WORD RSN_MAILBOX = 13235;        // mailbox unavailable
inline constexpr WORD RSN_REJECTED = 13236;       // rejected for size or policy

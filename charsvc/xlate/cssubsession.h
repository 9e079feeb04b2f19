// Sub-sessions of the converters: sessions a converter opens for any
// country and language and keeps in its session's extra data, owned, so
// that they close with the session or with the converter's clean-up (or
// are set aside by it for the next open).
#pragma once

#include <cstdint>

#include "cssession.h"

// Opens a session of the charset and keeps it under key (a key with flag
// 0x4000, the owned-session flag).  0, or the open's status.
wpkSTRStatus KNLINT_open_sub_session(QNO_INFO* s, std::uint32_t key, CSID charset);
// The sub-session kept under key, or null.
QNO_INFO* KNLINT_sub_session(QNO_INFO* s, std::uint32_t key);
// Opens the sessions of a converter's keys; on failure closes those opened
// and returns the first failing status.
wpkSTRStatus KNLINT_open_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, const CSID* charsets, int n);
// Closes the sessions of a converter's keys.
wpkSTRStatus KNLINT_close_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, int n);
// Sets the sessions of a converter's keys aside instead (one per key, the
// rest closed): the next open of a key takes its session back when it is
// of the same charset, with the tables and memos it had.  A session whose
// table changes with every text (the i18n layer's UCS-2 session for header
// strings in changing charsets) would otherwise open and close its
// converter's sessions with each.  They close with the session.
wpkSTRStatus KNLINT_park_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, int n);

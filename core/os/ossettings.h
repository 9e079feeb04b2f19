// The relay's settings: every "tavorn.ini" variable and process
// environment variable the programs read, one row each with its name,
// where it is read from, its parser, its default and a line of meaning
// (ossettings.cpp).  Readers ask by id, so a name, a default and the rule
// that turns a value into a number are written once.
//
// A value is read afresh at each call, as OSGetEnvironmentString reads
// "tavorn.ini": a changed value takes effect where the reader next asks.
#pragma once

#include "tavorn_types.h"

enum OSSettingId : WORD {
  // "tavorn.ini": the server's own variables.
  OS_SET_SERVERNAME,
  OS_SET_DOMAIN,
  OS_SET_DIRECTORY,
  OS_SET_SERVERTASKS,
  OS_SET_LOG_MAILROUTING,
  OS_SET_ADMIN_ACCESS,
  OS_SET_ADMIN,
  // "tavorn.ini": the relay's variables.
  OS_SET_MAX_TASKS,
  OS_SET_DEBUG_WQ,
  OS_SET_OCH_DEBUG_TIMER,
  OS_SET_OUTBOUND_LINE_LENGTH,
  OS_SET_OCH_CVS_FAILURE_LIMIT,
  OS_SET_TRACK_IBLEAKS,
  OS_SET_STRICT_821LINE_SYNTAX,
  OS_SET_MAX_MESSAGE_SIZE,
  OS_SET_RELAY_NETWORKS,
  OS_SET_ENABLE_I18N,
  OS_SET_SUPPRESS_USER_SWITCHES,
  OS_SET_ENABLE_MAC,
  OS_SET_TEXTATTACHMENT,
  OS_SET_EXPANDDOMAINS,
  OS_SET_OURMAILFINDNEXTHOP,
  // The process environment.
  OS_SET_IPORT,
  OS_SET_OPORT,
  OS_SET_PORT,
  OS_SET_RESOLVER,
  OS_SET_TEST_GREETING_TIMEOUT,
  OS_SET_TEST_XLATEIN_HOLD,
  OS_SET_PURIFY,
  OS_SET_ARENA_MB,
  OS_SET_DEBUG_MTA,
  OS_SET_COUNT
};

// Where a setting is read from.
enum OSSettingSource : BYTE { OS_SRC_INI, OS_SRC_PROCESS };

// Turns a value into the number OSSettingNumber gives; `value` is null when
// the variable is not set (and the row has no default).
using OSSettingParser = long (*)(const char* value);

struct OSSettingRow {
  OSSettingId id;
  const char* name;
  OSSettingSource source;
  OSSettingParser parser;  // null: a text, read with OSSettingText alone
  const char* byDefault;   // the value when the variable is not set; null: none
  const char* meaning;
};

// The parsers of the table.
long OSParseNumber(const char* value);    // leading blanks, a sign, then decimal digits; 0 when none
long OSParseIsOne(const char* value);     // 1 when the value's number is 1, else 0
long OSParseNonZero(const char* value);   // 1 when the value's number is not 0, else 0
long OSParsePresent(const char* value);   // 1 when the variable is set at all, even empty
long OSParseYesLetter(const char* value); // 1 when the value starts with 1, T, Y, t or y
long OSParsePort(const char* value);      // OSPortFromText's port, 0 when not set

// The row of a setting (every id has one).
const OSSettingRow& OSSettingOf(OSSettingId id);
// The whole table, in id order, for listing.
const OSSettingRow* OSSettingTable(WORD* count);

// Copies the setting's value into `value` (size bytes, terminated, cut):
// the variable's value when set, else the row's default ("" when none).
// TRUE_ when the variable is set (its value may be empty).
BOOL OSSettingText(OSSettingId id, char* value, WORD size);
// The setting through its row's parser: of the variable's value when set,
// else of the row's default (null when none).  0 for a text setting.
long OSSettingNumber(OSSettingId id);

// A port number as the listener reads one: the leading decimal digits of
// `text` as a 16-bit number (only the low 16 bits are kept), 0 for a text
// without leading digits.  `whole` (may be null) is set when the text is
// nothing but digits naming a port from 1 to 65535.
WORD OSPortFromText(const char* text, BOOL* whole);
// The SMTP port where no port variable names one.
inline constexpr WORD OS_SMTP_DEFAULT_PORT = 25;
// The DNS port where SMTP_RESOLVER names none.
inline constexpr WORD OS_DNS_DEFAULT_PORT = 53;

// SMTP_RESOLVER's ADDRESS[:PORT]: a dotted IPv4 address, then optionally a
// colon and a whole port number (OSPortFromText's `whole`: digits alone,
// 1..65535), else OS_DNS_DEFAULT_PORT.  The address in network byte order
// and the port; FALSE_ for any other text.
BOOL OSResolverFromText(const char* text, DWORD* addrNet, WORD* port);

// A port setting as read: the port and whether the value is a whole port
// number (OSPortFromText), and the variable that gave it (OS_SET_COUNT
// when neither was set; port 0 then).
struct OSPortRead {
  WORD port;
  BOOL whole;
  OSSettingId from;
};
// Reads the first of the port settings `first` and `second` that is set
// (an empty value counts as set, and gives port 0).
OSPortRead OSSettingPort(OSSettingId first, OSSettingId second);

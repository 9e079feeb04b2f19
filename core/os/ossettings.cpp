// The table of the relay's settings and their readers: one row a
// variable, looked up by id; "tavorn.ini" variables through the
// environment file's cache, process variables through getenv.
#include "ossettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "osenv.h"

namespace {

// The largest value OSSettingNumber reads of a setting (longer values are
// cut, as OSGetEnvironmentLong cuts them).
constexpr WORD kNumberText = 64;
// The largest "tavorn.ini" value a port reader reads (the ports are
// process variables, read whole).
constexpr WORD kPortText = 64;
// Room for the address part of SMTP_RESOLVER: a dotted IPv4 address.
constexpr size_t kAddressText = INET_ADDRSTRLEN;

// The readers index this table directly with the setting's id, so a row's position must equal its
// id. A null parser marks a text setting, for which OSSettingNumber gives 0. Rows parsed by
// OSParsePresent need a null default: the default goes through the parser too, and any text there,
// even "0", would make an unset variable count as present.
constexpr OSSettingRow kSettings[] = {
    {OS_SET_SERVERNAME, "ServerName", OS_SRC_INI, nullptr, nullptr,
     "this server's name; the host's short name when not set"},
    {OS_SET_DOMAIN, "Domain", OS_SRC_INI, nullptr, nullptr,
     "the Tavorn domain, where the address book names none"},
    {OS_SET_DIRECTORY, "Directory", OS_SRC_INI, nullptr, nullptr,
     "the data directory the tasks work in (required)"},
    {OS_SET_SERVERTASKS, "ServerTasks", OS_SRC_INI, nullptr, nullptr,
     "the add-ins the server starts, by name and arguments, separated by commas"},
    {OS_SET_LOG_MAILROUTING, "Log_MailRouting", OS_SRC_INI, OSParseNonZero, "0",
     "not 0: routing look-ups are traced and logged"},
    {OS_SET_ADMIN_ACCESS, "ADMIN_ACCESS", OS_SRC_INI, nullptr, nullptr,
     "the server's administrators; the first becomes the relay's administrator"},
    {OS_SET_ADMIN, "ADMIN", OS_SRC_INI, nullptr, nullptr,
     "the server's administrator, where ADMIN_ACCESS names none"},
    {OS_SET_MAX_TASKS, "MAILRELAY_MAX_TASKS", OS_SRC_INI, OSParseNumber, "0",
     "the slots for task contexts (0 or out of range: the built-in number)"},
    {OS_SET_DEBUG_WQ, "MAILRELAY_DEBUG_WQ", OS_SRC_INI, OSParseIsOne, "0",
     "1: the work queues and the outbound domain list trace their work"},
    {OS_SET_OCH_DEBUG_TIMER, "MAILRELAY_OCH_DEBUG_TIMER", OS_SRC_INI, OSParseIsOne, "0",
     "1: the outbound conversion logs the time each message takes"},
    {OS_SET_OUTBOUND_LINE_LENGTH, "MAILRELAY_OUTBOUND_LINE_LENGTH", OS_SRC_INI, OSParseNumber, "0",
     "the longest line of outbound text (0 or out of range: the built-in length)"},
    {OS_SET_OCH_CVS_FAILURE_LIMIT, "MAILRELAY_OCH_CVS_FAILURE_LIMIT", OS_SRC_INI, OSParseNumber, "0",
     "body conversion failures in a row before the outbound conversion stops (0: the built-in limit)"},
    {OS_SET_TRACK_IBLEAKS, "MAILRELAY_TRACK_IBLEAKS", OS_SRC_INI, OSParseNonZero, "0",
     "not 0: the inbound conversion tracks its memory blocks and reports those left over"},
    {OS_SET_STRICT_821LINE_SYNTAX, "MAILRELAY_STRICT_821LINE_SYNTAX", OS_SRC_INI, OSParseYesLetter, "0",
     "1, T or Y: the SMTP server holds clients to the command syntax of RFC 821"},
    {OS_SET_MAX_MESSAGE_SIZE, "MAILRELAY_MAX_MESSAGE_SIZE", OS_SRC_INI, nullptr, nullptr,
     "the largest message the SMTP server accepts, in bytes (0: no limit)"},
    {OS_SET_RELAY_NETWORKS, "MAILRELAY_RELAY_NETWORKS", OS_SRC_INI, nullptr, "127.0.0.0/8",
     "the networks whose clients may relay, as address/bits ranges separated by commas"},
    {OS_SET_ENABLE_I18N, "SMTP_ENABLE_I18N", OS_SRC_INI, nullptr, nullptr,
     "0, no or disable: the conversions work without the i18n layer"},
    {OS_SET_SUPPRESS_USER_SWITCHES, "SMTP_SUPPRESS_USER_SWITCHES", OS_SRC_INI, OSParseIsOne, "0",
     "1: a message's own format and encoding choices are not read"},
    {OS_SET_ENABLE_MAC, "SMTP_ENABLE_MAC", OS_SRC_INI, OSParseIsOne, "0",
     "1: inbound Macintosh attachment formats (AppleSingle, AppleDouble, BinHex) are unpacked"},
    {OS_SET_TEXTATTACHMENT, "SMTP_TEXTATTACHMENT", OS_SRC_INI, OSParseNonZero, "0",
     "not 0: inbound text parts with a file name become attachments"},
    {OS_SET_EXPANDDOMAINS, "SMTP_EXPANDDOMAINS", OS_SRC_INI, OSParsePresent, nullptr,
     "set: addresses of the Tavorn domains are expanded for outbound mail"},
    {OS_SET_OURMAILFINDNEXTHOP, "WPMTA_OURMAILFINDNEXTHOP", OS_SRC_INI, OSParsePresent, nullptr,
     "set: the address services find the next hop of local mail themselves"},
    {OS_SET_IPORT, "SMTP_IPORT", OS_SRC_PROCESS, OSParsePort, nullptr,
     "the port the SMTP server listens on (else SMTP_PORT, else 25)"},
    {OS_SET_OPORT, "SMTP_OPORT", OS_SRC_PROCESS, OSParsePort, nullptr,
     "the port outbound mail is delivered to (else SMTP_PORT, else the service entry)"},
    {OS_SET_PORT, "SMTP_PORT", OS_SRC_PROCESS, OSParsePort, nullptr,
     "the SMTP port of either side whose own variable is not set"},
    {OS_SET_RESOLVER, "SMTP_RESOLVER", OS_SRC_PROCESS, nullptr, nullptr,
     "ADDRESS[:PORT]: the one DNS server to ask instead of the system's resolver"},
    {OS_SET_TEST_GREETING_TIMEOUT, "MAILRELAY_TEST_GREETING_TIMEOUT", OS_SRC_PROCESS, OSParseNumber, "0",
     "seconds the SMTP client waits for a greeting (0: the built-in time), for the test suite only"},
    {OS_SET_TEST_XLATEIN_HOLD, "XLATEIN_TEST_HOLD", OS_SRC_PROCESS, nullptr, nullptr,
     "a directory: the inbound conversion stops once after each commit stage, for the test suite only"},
    {OS_SET_PURIFY, "PURIFY", OS_SRC_PROCESS, OSParsePresent, nullptr,
     "set: the tasks listed to run under a tool run under purify when no tool is named"},
    {OS_SET_ARENA_MB, "TAVORN_ARENA_MB", OS_SRC_PROCESS, OSParseNumber, "0",
     "megabytes of the server's shared memory arena, 4 to 4096 (else the built-in size)"},
    {OS_SET_DEBUG_MTA, "DEBUG_MTA", OS_SRC_PROCESS, OSParsePresent, nullptr,
     "set: AttachDB waits until it is unset, so that a debugger can attach"},
};
static_assert(sizeof kSettings / sizeof kSettings[0] == OS_SET_COUNT, "one row for every setting");

// Evaluated by the compiler, so a misplaced row stops the build. The count check above cannot
// notice two swapped rows, which would make each id read the other's variable.
constexpr bool RowsInIdOrder() {
  for (WORD i = 0; i < OS_SET_COUNT; ++i)
    if (kSettings[i].id != i) return false;
  return true;
}
static_assert(RowsInIdOrder(), "the rows stand in id order");

// The variable's value when set, else null: a process variable as the
// environment holds it, a "tavorn.ini" one copied into `value` (cut).
const char* ReadVariable(const OSSettingRow& row, char* value, WORD size) {
  // The pointer leads into the process environment; `value` and `size` stay unused and nothing is
  // cut.
  if (row.source == OS_SRC_PROCESS) return std::getenv(row.name);
  // Returning `value` itself lets OSSettingText see that the text is already in the caller's
  // buffer.
  return OSGetEnvironmentString(row.name, value, size) ? value : nullptr;
}

}  // namespace

// Text after the digits is ignored, so "12abc" gives 12, and base 10 makes "0x10" give 0. A number
// too large for long comes back as the nearest limit of long.
long OSParseNumber(const char* value) { return value ? std::strtol(value, nullptr, 10) : 0; }

long OSParseIsOne(const char* value) { return OSParseNumber(value) == 1 ? 1 : 0; }

// A word without leading digits counts as 0, so "yes" gives 0 while "-1" gives 1.
long OSParseNonZero(const char* value) { return OSParseNumber(value) != 0 ? 1 : 0; }

// The text itself is not looked at: a variable set to "0" still gives 1.
long OSParsePresent(const char* value) { return value ? 1 : 0; }

long OSParseYesLetter(const char* value) {
  if (!value || !value[0]) return 0;
  // Only the first character decides: "true" and "10" give 1, "on" gives 0. A leading blank is not
  // skipped as the number parsers skip it, so " 1" gives 0.
  const char c = value[0];
  return c == '1' || c == 'T' || c == 'Y' || c == 't' || c == 'y' ? 1 : 0;
}

// Drops the whole-number test, so "70000" gives 4464 (70000 - 65536) without a sign of it;
// OSSettingPort reports that case through `whole`.
long OSParsePort(const char* value) { return value ? OSPortFromText(value, nullptr) : 0; }

// An id out of range gets row 0, since a reference cannot be null; the row's own id then differs
// from the one asked for.
const OSSettingRow& OSSettingOf(OSSettingId id) { return kSettings[id < OS_SET_COUNT ? id : 0]; }

// The rows are static and constant: the caller must not free them, and `count` may be null.
const OSSettingRow* OSSettingTable(WORD* count) {
  if (count) *count = OS_SET_COUNT;
  return kSettings;
}

BOOL OSSettingText(OSSettingId id, char* value, WORD size) {
  // Done before the id is tested, so an unknown id also leaves an empty string.
  if (value && size) value[0] = '\0';
  if (id >= OS_SET_COUNT || !value || !size) return FALSE_;
  const OSSettingRow& row = kSettings[id];
  const char* set = ReadVariable(row, value, size);
  // A process variable still has to be copied. A "tavorn.ini" value already stands in `value`, and
  // snprintf must not print a buffer onto itself.
  if (set && set != value) std::snprintf(value, size, "%s", set);
  // A variable set to an empty text ends here and does not fall back to the default.
  if (set) return TRUE_;
  // The default is delivered together with FALSE_, so a caller who wants the effective value reads
  // `value` whatever the result.
  if (row.byDefault) std::snprintf(value, size, "%s", row.byDefault);
  return FALSE_;
}

long OSSettingNumber(OSSettingId id) {
  // The id is tested first, so the table is never indexed past its end.
  if (id >= OS_SET_COUNT || !kSettings[id].parser) return 0;
  const OSSettingRow& row = kSettings[id];
  char text[kNumberText];
  const char* value = ReadVariable(row, text, sizeof text);
  // Value and default pass through the same parser. An empty but set variable is parsed as it is,
  // giving 0 with OSParseNumber even if the row had another default.
  return row.parser(value ? value : row.byDefault);
}

// Keeps two running values: `n`, the wrapped port that is returned, and `exact`, which tells
// whether wrapping took place. For "65561" the port is 25, but `exact` is 65561 and `whole`
// becomes FALSE_.
WORD OSPortFromText(const char* text, BOOL* whole) {
  if (whole) *whole = FALSE_;
  if (!text) return 0;
  // Only the low 16 bits are kept, so the sum may be cut as it grows.
  unsigned long n = 0;
  unsigned long exact = 0;  // the value up to 65536, for the whole test
  const char* p = text;
  // The cast matters because isdigit is undefined for negative values, which a plain char above
  // 127 can have.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    n = (n * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFF;
    // Growth stops once the value has passed 65535, so it reaches at most 655359 and cannot
    // overflow however many digits follow.
    if (exact <= 65535) exact = exact * 10 + static_cast<unsigned long>(*p - '0');
  }
  // Refuses an empty text, trailing characters as in "25x", and 0. Leading zeros pass: "0025" is a
  // whole 25.
  if (whole) *whole = p != text && *p == '\0' && exact >= 1 && exact <= 65535 ? TRUE_ : FALSE_;
  return static_cast<WORD>(n);
}

OSPortRead OSSettingPort(OSSettingId first, OSSettingId second) {
  // This is the answer when neither variable is set; OS_SET_COUNT is no setting's id.
  OSPortRead read{0, FALSE_, OS_SET_COUNT};
  char text[kPortText];
  for (OSSettingId id : {first, second}) {
    const char* value = id < OS_SET_COUNT ? ReadVariable(kSettings[id], text, sizeof text) : nullptr;
    // Only an unset variable passes the turn to the second one. If the first holds "abc", the
    // result is port 0 with `whole` FALSE_, and the second is not read.
    if (!value) continue;
    read.port = OSPortFromText(value, &read.whole);
    read.from = id;
    break;
  }
  return read;
}

BOOL OSResolverFromText(const char* text, DWORD* addrNet, WORD* port) {
  if (!text) return FALSE_;
  const char* colon = std::strrchr(text, ':');
  const size_t addressLength = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (addressLength >= kAddressText) return FALSE_;
  char address[kAddressText];
  std::memcpy(address, text, addressLength);
  address[addressLength] = '\0';
  // Starts as TRUE_ so that a text without a colon passes the test below; a colon with nothing
  // after it turns it to FALSE_.
  BOOL whole = TRUE_;
  const WORD p = colon ? OSPortFromText(colon + 1, &whole) : OS_DNS_DEFAULT_PORT;
  in_addr a{};
  if (!whole || inet_pton(AF_INET, address, &a) != 1) return FALSE_;
  // Both outputs are written only after every check has passed, so a refused text leaves them
  // unchanged. The port is in host byte order, unlike the address.
  if (addrNet) *addrNet = a.s_addr;
  if (port) *port = p;
  return TRUE_;
}

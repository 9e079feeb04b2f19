// Add-in services: idle and idle delay (which report server termination),
// should-terminate, console status lines, add-in log lines, server-log
// events and statistics.
//
// Status lines and statistics are kept in the shared arena so that
// `tavorn show DIR tasks|stats` can read them; the server log is the text
// file "log.txt" in the data directory, one line per event.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tavorn_types.h"

// --- termination and idling -------------------------------------------------

// TRUE_ when the server asks its add-ins to end (the arena's termination
// flag, or SIGTERM/SIGINT received by this process).
BOOL AddInShouldTerminate();

// Yields; TRUE_ when the server is terminating.
BOOL AddInIdle();

// Sleeps `ms` milliseconds (0: yields); returns TRUE_ at once when the
// server is terminating, before or during the sleep.
BOOL AddInIdleDelay(DWORD ms);

// Sets or clears the server-wide termination flag (`tavorn server`).
void OSSetServerTerminating(BOOL on);

// --- status lines -----------------------------------------------------------

inline constexpr int ADDIN_STATUS_NAME_MAX = 47;   // characters of a task name
inline constexpr int ADDIN_STATUS_TEXT_MAX = 255;  // characters of a status text

// The module handle of this program (for OSLoadString) and its default
// status line, made by AddInSDKInit.  Either pointer may be null.
void AddInQueryDefaults(HANDLE* module, HANDLE* statusLine);
void AddInSetDefaults(HANDLE module, HANDLE statusLine);

// A new status line with the task name `name`; 0 when there is no room.
HANDLE AddInCreateStatusLine(const char* name);
void AddInDeleteStatusLine(HANDLE line);

// Sets a line's text from a printf format and its arguments.
void AddInSetStatusLine(HANDLE line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with arguments handed on as pointer-sized words (see osformat.h).
void AddInSetStatusLineWords(HANDLE line, const char* format, const ADDRWORD* words, int count);

// Sets the text of the add-in's default status line.
void AddInSetStatusText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AddInSetStatusTextWords(const char* format, const ADDRWORD* words, int count);

// One status line as `tavorn show tasks` lists it.
struct AddInStatusLineInfo {
  HANDLE line;
  DWORD pid;
  char name[ADDIN_STATUS_NAME_MAX + 1];
  char text[ADDIN_STATUS_TEXT_MAX + 1];
};
// Fills up to `max` lines of live processes in creation order; returns the
// number filled.
std::size_t AddInListStatusLines(AddInStatusLineInfo* lines, std::size_t max);

// --- the server log ---------------------------------------------------------

// Appends one line "YYYY-MM-DD HH:MM:SS  text" to the server log; when
// `status` is not 0 its text follows as ": <text>".  The formats print with
// printf rules; the *Words forms take pointer-sized argument words.  A
// STATUS before the variable arguments is passed as an int: the last named
// parameter of a variadic function must be of a type that is not promoted.
void AddInLogMessageText(const char* format, int status, ...) __attribute__((format(printf, 1, 3)));
void AddInLogErrorText(const char* format, int status, ...) __attribute__((format(printf, 1, 3)));
void AddInLogMessageTextWords(const char* format, STATUS status, const ADDRWORD* words, int count);

// A server-log event: `kind` is the event kind (kept in the line as
// "[kind]"), `module` the module of a numbered text (unused: one table).
STATUS MailLogEventText(WORD kind, const char* format, HANDLE module, int status, ...)
    __attribute__((format(printf, 2, 5)));
STATUS MailLogEventTextWords(WORD kind, const char* format, HANDLE module, STATUS status,
                             const ADDRWORD* words, int count);

// The server log of the data directory: "log.txt".
inline constexpr const char* OS_SERVER_LOG_FILE = "log.txt";
// Writes one ready line (no time stamp added by the caller) to the log.
void OSServerLogLine(const char* text);

// --- statistics -------------------------------------------------------------

inline constexpr WORD ST_REPLACE = 0x0001;  // create when missing, set the value
inline constexpr WORD ST_ADD = 0x0002;      // with ST_REPLACE (3): add the value
inline constexpr WORD VT_LONG = 0;          // value type: a 32-bit number

// Creates, sets or adds to the statistic facility.name.  `value` points to
// a LONG.  ERR_STAT_TABLE_FULL when there is no room for a new one.
STATUS StatUpdate(const char* facility, const char* name, WORD flags, WORD valueType, const void* value);

// Reads one statistic; ERR_BAD_PARAMETER when it does not exist.
STATUS StatQuery(const char* facility, const char* name, LONG* value);

struct StatInfo {
  char facility[32];
  char name[64];
  LONG value;
};
// Fills up to `max` statistics in creation order; returns the number filled.
std::size_t StatList(StatInfo* stats, std::size_t max);

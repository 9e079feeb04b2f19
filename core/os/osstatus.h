// Status numbers of the core's process services, and the look-up of texts.
// OSLoadString turns both a status number (its text) and a numbered text of
// the programs' string table (strtable.def) into text.  The core holds only
// its own status texts; other parts of the core, and the programs' string
// table, add theirs with OSRegisterStatusTexts at start.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

// Status numbers of the process services.  Callers test 413, 1119, 1121,
// 1124 and 1126; the others are reported as text only.
inline constexpr STATUS ERR_MEMORY = 263;            // out of process memory
inline constexpr STATUS ERR_BAD_HANDLE = 264;        // not a handle of an allocated block
inline constexpr STATUS ERR_SHARED_MEMORY_FULL = 315; // the server's shared arena is full
inline constexpr STATUS ERR_NO_SHARED_ARENA = 316;   // the server's shared arena is not available
inline constexpr STATUS ERR_TERMINATING = 413;       // the program is being terminated
inline constexpr STATUS ERR_NO_DATA_DIRECTORY = 420; // no data directory is known
inline constexpr STATUS ERR_ENVIRONMENT_WRITE = 421; // "tavorn.ini" could not be rewritten
inline constexpr STATUS ERR_BAD_NAME = 422;          // a program, library or variable name is not acceptable
inline constexpr STATUS ERR_PROGRAM_NOT_FOUND = 423; // no such program beside the running one
inline constexpr STATUS ERR_PROGRAM_START = 424;     // the program could not be started
inline constexpr STATUS ERR_LIBRARY_LOAD = 425;      // a library could not be loaded
inline constexpr STATUS ERR_SYMBOL_NOT_FOUND = 426;  // a library does not export the name
inline constexpr STATUS ERR_BAD_TIME = 430;          // a time value or time field is out of range
inline constexpr STATUS ERR_STAT_TABLE_FULL = 431;   // no room for another statistic
inline constexpr STATUS ERR_STATUS_LINES_FULL = 432; // no room for another status line
inline constexpr STATUS ERR_BAD_PARAMETER = 433;     // a required argument is missing or malformed
inline constexpr STATUS ERR_MQ_TIMEOUT = 1119;       // queue get: the wait timed out
inline constexpr STATUS ERR_MQ_NOT_FOUND = 1120;     // no queue of that name
inline constexpr STATUS ERR_MQ_EXISTS = 1121;        // queue create: a queue of that name exists
inline constexpr STATUS ERR_MQ_TOO_LARGE = 1122;     // the message exceeds MQ_MAX_MSGSIZE
inline constexpr STATUS ERR_MQ_FULL = 1123;          // the queue holds its quota of messages
inline constexpr STATUS ERR_MQ_EMPTY = 1124;         // queue get: the queue is empty
inline constexpr STATUS ERR_MQ_BAD_HANDLE = 1125;    // not the handle of an existing queue
inline constexpr STATUS ERR_MQ_QUITTING = 1126;      // queue get: the queue is quitting
inline constexpr STATUS ERR_MQ_TABLE_FULL = 1127;    // no room for another queue

// One text of a status number or a numbered text.  The function
// OSStatusText below shares the name: write `struct OSStatusText` for the
// record type.
struct OSStatusText {
  STATUS number;
  const char* text;
};

// Adds texts for status numbers of another part of the core, or the
// numbered texts of the programs' string table.  The table
// must stay alive for the life of the process (a static array).  Numbers
// already known keep their first text.
void OSRegisterStatusTexts(const struct OSStatusText* table, std::size_t count);

// Copies the text of `number` (status or string-table text) into `buffer`
// of `size` bytes, cut to size - 1 bytes and always terminated when size
// is not 0.  Returns the length copied; 0 when the number has no text.
// `module` is accepted for the callers' sake: every module of this server
// shares one string table.  Bits 0x8000 and 0x4000 of a status are ignored
// for numbers below 13000.
WORD OSLoadString(HANDLE module, STATUS number, char* buffer, WORD size);

// The text of a status number, or "" when none; never null.  Handy for
// log lines; bit 0x8000/0x4000 are masked off.
const char* OSStatusText(STATUS status);

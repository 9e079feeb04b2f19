// "tavorn.ini" in the data directory and the data directory itself.
// Variable names compare case-insensitively.  Every read sees the file as
// it is now (it is read again whenever it changed on disk); a set rewrites
// the file atomically under a file lock, and only when the value changes.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

// The absolute data directory: the one given to OSSetDataDirectory, else
// the environment variable TAVORN_DATA, else "" (never null).
const char* OSGetDataDirectory();

// Sets the data directory of this process (made absolute).  NOERROR or
// ERR_BAD_PARAMETER for an empty path.
STATUS OSSetDataDirectory(const char* dir);

// The path of "tavorn.ini" in the data directory ("" when none).
const char* OSGetEnvironmentFile();

// Copies the variable's value into `value` (size bytes, terminated, cut).
// TRUE_ when the variable is present (its value may be empty).
BOOL OSGetEnvironmentString(const char* name, char* value, WORD size);

// The variable's value as a decimal number (leading blanks and a sign
// allowed, reading stops at the first non-digit); 0 when missing.
long OSGetEnvironmentLong(const char* name);

// Sets a variable (an empty value is kept as "NAME=").  Names may not hold
// '=', blanks at either end or line ends; line ends in a value are refused
// as well (they would add variables).  The file is only written when the
// value changes.
STATUS OSSetEnvironmentVariableStatus(const char* name, const char* value);
void OSSetEnvironmentVariable(const char* name, const char* value);
void OSSetEnvironmentInt(const char* name, long value);

// Writes a fresh "tavorn.ini" with these variables in this order (used by
// `tavorn init`).  `pairs` holds `count` variables as name, value, name,
// value, ...
STATUS OSWriteEnvironmentFile(const char* path, const char* const* pairs, std::size_t count);

// The data directory's process-environment file ("tavorn.env"): lines
// NAME=VALUE that `tavorn server` applies to its own environment (and so to
// its add-ins) where a variable is not set already.
inline constexpr const char* OS_PROCESS_ENV_FILE = "tavorn.env";
STATUS OSApplyProcessEnvironmentFile(const char* dataDir);

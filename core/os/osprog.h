// Program start and end, program and library loading.
//
// Every program starts through TavornInitExtended (data directory, shared
// arena, signal handling) and ends through TavornTerm; an add-in program
// then calls AddInSDKInit/AddInSDKTerm around its AddInMain.  Programs and
// libraries are found only in the directory of the running program
// (/proc/self/exe), never through the current directory or a search path.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

inline constexpr std::size_t MAXPATH = 1024;

// --- start and end ---------------------------------------------------------

// Initialises the core for this process: the data directory (TAVORN_DATA),
// the shared arena of the data directory (attached, or created when no
// server made one), SIGTERM/SIGINT to the termination flag, and SIGTERM
// when the parent process ends (so that no task outlives its parent).
STATUS TavornInitExtended(int argc, char** argv);
// Ends the core for this process: deletes its status lines, detaches the
// arena (and removes it when this process created it).
void TavornTerm();

// The start glue's error text for a failed TavornInitExtended (buffer of
// `size` bytes); returns the exit value of the program (-1).
int TavornSDKMAINInitError(STATUS status, char* buffer, WORD size);
// Records the program's main and arguments; NOERROR.
STATUS TavornSDKMAINInit(void* mainFunction, int argc, char** argv);
// The error text of a failed TavornMain.
void TavornSDKMAINError(STATUS status, char* buffer, WORD size);

// Add-in start and end: AddInSDKInit makes the module handle and the
// program's default status line (named after the program, upper-cased);
// AddInSDKTerm deletes the default line and returns `status`.
STATUS AddInSDKInit(int argc, char** argv);
STATUS AddInSDKTerm(STATUS status);

// The module handle of this program (never 0 once AddInSDKInit ran).
STATUS TavornInitModule(HANDLE* module);

// Thread start and end (no thread of this server needs state): NOERROR.
STATUS TavornInitThread();
void TavornTermThread();

// The program name as started (basename of argv[0]); "" before start.
const char* OSProgramName();

// --- programs -----------------------------------------------------------------

// The full path of the program `name` in the directory of the running
// program.  `name` must be a bare file name (no '/', not "." or "..").
// `flags` is accepted for the callers' sake.  ERR_BAD_NAME,
// ERR_PROGRAM_NOT_FOUND (not there or not executable).
STATUS OSGetExecutablePathName(const char* name, WORD flags, char* path, std::size_t size = MAXPATH);

// The directory of the running program, without a trailing '/'.
const char* OSGetProgramDirectory();

// Starts `path` as a direct child process with the words of `arguments`
// (split at blanks and tabs; no shell, no quoting) after the program name.
// `workDir` (may be null) and `flags` are accepted and not used.  Returns
// the process id, or 0 with errno set when the program could not start.
DWORD OSLoadProgram(const char* path, const char* workDir, const char* arguments, DWORD flags);
// The same with an argument vector (argv[0] first, null-terminated).
DWORD OSLoadProgramArgv(const char* path, const char* const* argv);

DWORD OSGetProcessID();
// True while process pid runs (an ended process not yet reaped counts as
// gone).
BOOL OSProcessAlive(DWORD pid);

// --- libraries ------------------------------------------------------------------

using OSLIBHANDLE = void*;

// Loads the library `name` from the program directory: a bare name becomes
// "lib" + name + ".so" unless it already begins with "lib" or ends with
// ".so".  Names with '/' are refused (ERR_BAD_NAME).  ERR_LIBRARY_LOAD when
// the loader refuses it (OSLibraryErrorText tells why).
STATUS OSLoadLibrary(const char* name, DWORD flags, OSLIBHANDLE* library);
STATUS OSGetProcAddressByName(OSLIBHANDLE library, const char* name, void** address);
void OSFreeLibrary(OSLIBHANDLE library);
// The loader's text of the last failure in this process ("" when none).
const char* OSLibraryErrorText();

// --- server identity and international settings ------------------------------

// The server's full name: "tavorn.ini" variable "ServerName", else
// "CN=<host name>".  `name` holds at least 256 bytes.
STATUS SECKFMGetUserName(char* name);

// International settings (140 bytes as the framework keeps them).
struct INTLFORMAT {
  WORD flags;            // 1 = 24-hour clock
  BYTE currencyDigits;
  BYTE length;           // sizeof(INTLFORMAT)
  int timeZone;          // as OSCurrentTimeZone
  char amString[8];
  char pmString[8];
  char currencyString[8];
  char thousandString[4];
  char decimalString[4];
  char dateString[4];
  char timeString[4];
  char yesterdayString[32];
  char todayString[32];
  char tomorrowString[28];
};
static_assert(sizeof(INTLFORMAT) == 140);
void OSGetIntlSettings(INTLFORMAT* intl, WORD size);

// Helpers the two conversion tasks share: the address-services
// configuration from the task's Config, the body conversion session opened
// with retries, result codes of the body conversion library and of the
// i18n layer as STATUS values, one-line server-log wrappers, the driver
// of the table-driven per-message state machines, and the tasks' temporary
// files.  Everything returns a STATUS but the temporary file calls, which
// give an errno value for the caller to map to its own.  CHInitCVSSession lives in the library chcvs (it needs
// libbodyconv), CHCfgAS in chcfgas (cfgas/, which the inbound SMTP server
// links too); the rest in chhelpers.
#pragma once

#include <cstdint>

#include "chcfgas.h"
#include "mta_config.h"
#include "mta_log.h"
#include "tavorn_types.h"

// --- state machines ---------------------------------------------------------

inline constexpr DWORD CH_STATE_TABLE_END = 0xFFFFFFFF;  // code of the last row

// A state's work: the task and a flag the handler sets to ask for the
// loop-back state.
using CHStateHandler = STATUS (*)(int task, int* again);
struct StateEntry {
  DWORD code;              // CH_STATE_TABLE_END ends the table
  CHStateHandler handler;  // null: a state without work
};
struct StateDesc;
// The next row after `current` (the last argument is always 0).
using CHStateTransition = DWORD (*)(int task, const StateDesc* desc, DWORD current, DWORD reserved);
struct StateDesc {
  DWORD id;        // not read by the driver
  DWORD loopBack;  // row to go to when the loop-from row asks again
  DWORD loopFrom;
  DWORD end;       // row whose handler also runs after a failure
  CHStateTransition transition;
  const StateEntry* table;
};

// Runs the machine from row 0 to the end row of the table: the status of
// the failing handler (after the End row's handler has run too) or 0.
STATUS CHMsgState(int task, const StateDesc* desc);

// --- configuration and sessions --------------------------------------------

// Opens a body conversion session, retrying while the library is busy
// (n x 10 ms after attempt n, 50 attempts); another failure, or still busy
// after the last attempt, as CHConvertCVSError of it.
STATUS CHInitCVSSession(std::uint32_t* session);

// --- result codes ------------------------------------------------------------

// A body conversion library result as a STATUS (0 for success and the
// unused results; failures of the one message carry STS_MSGFAIL).
STATUS CHConvertCVSError(DWORD code);
// An i18n layer code (0..25) as a STATUS: the texts that follow the product name, out of memory as a
// failure of the one message.  Another code is a program error.
STATUS CHConverti18nError(int code);

// --- server log (event flags SMLS_FLAGS_EVENT, status 0) -------------------

STATUS CHLogMsg(int task, int level, MTAPlainText text);
STATUS CHLogMsgText(int task, int level, const char* text);
// A numbered text with one number argument.
template <class Tag>
STATUS CHLogMsgWithNumber(int task, int level, MTAText<Tag> text, LONG number) {
  return SMLSQuickLog(SMLS_FLAGS_EVENT, level, task, NOERROR, text, number);
}
// A numbered text with one text argument.
template <class Tag>
STATUS CHLogMsgWithString(int task, int level, MTAText<Tag> text, const char* string) {
  return SMLSQuickLog(SMLS_FLAGS_EVENT, level, task, NOERROR, text, string ? string : "");
}

// --- temporary files ----------------------------------------------------------
// Named PREFIX<pid>-<n>.tmp in the task's work directory ("" for the current
// one); each is created exclusively, mode 0600, never through a link, so no
// other process's file is ever opened, written or removed.

inline constexpr DWORD CH_TEMP_CREATE_TRIES = 100;  // names tried before creation gives up

// Creates a new temporary file under the next number of *counter that no
// file, link or other entry bears; its path into `path` (size bytes).  With
// `fd` the open descriptor (read and write) is handed over, else it is
// closed.  0, or an errno value with path (and *fd) empty.
int CHTempFileCreate(const char* dir, const char* prefix, DWORD* counter, char* path, DWORD size, int* fd);
// Removes the file of `path` (nothing when empty) and empties path: 0 when
// it is gone (or was never there), else an errno value.
int CHTempFileRemove(char* path);
// True when a directory entry's name is one CHTempFileCreate makes under prefix.
bool CHTempFileIsOurs(const char* name, const char* prefix);
// Called with each name a sweep removed.
using CHTempSwept = void (*)(int task, const char* name);
// Removes what a killed run left in `dir`: the regular files and links
// (never followed) whose names are ours under prefix; everything else
// stays.  `swept` (may be null) hears of each; the number removed.
DWORD CHTempFilesSweep(const char* dir, const char* prefix, CHTempSwept swept, int task);

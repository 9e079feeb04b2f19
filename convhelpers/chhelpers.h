// Helpers the two conversion tasks share: the address-services
// configuration from the task's Config, the body conversion session opened
// with retries, result codes of the body conversion library and of the
// i18n layer as STATUS values, one-line server-log wrappers, and the
// driver of the table-driven per-message state machines.  Everything
// returns a STATUS.  CHInitCVSSession lives in the library chcvs (it needs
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

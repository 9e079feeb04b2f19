// Trace helpers of the inbound SMTP modules: the trace classes of the
// driver, the worker and the listener, and the entry/exit lines that every
// function of these modules writes.
#pragma once

#include "mta_log.h"

inline constexpr DWORD ISH_TR_DRIVER = 0x10000080;    // protocol driver
inline constexpr DWORD ISH_TR_WORKER = 0x10000010;    // recvworker and storing
inline constexpr DWORD ISH_TR_CONTROL = 0x10000004;   // recvcontrol
inline constexpr DWORD ISH_EV_FLAGS = 0x50000000;     // server-log lines

// The entry/exit lines of every function of these modules.
using IshFnTrace = SMLSFunctionTrace;

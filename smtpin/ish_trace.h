// Trace helpers of the inbound SMTP modules: the trace classes of the
// driver, the worker and the listener, and the entry/exit lines that every
// function of these modules writes.
#pragma once

#include "mta_log.h"

inline constexpr DWORD ISH_TR_DRIVER = 0x10000080;    // protocol driver
inline constexpr DWORD ISH_TR_WORKER = 0x10000010;    // recvworker and storing
inline constexpr DWORD ISH_TR_CONTROL = 0x10000004;   // recvcontrol
inline constexpr DWORD ISH_EV_FLAGS = 0x50000000;     // server-log lines

// Writes "==> Entering function -- name()" now and the exit line when the
// scope ends.
class IshFnTrace {
 public:
  IshFnTrace(DWORD flags, int cookie, const char* name) : flags_(flags), cookie_(cookie), name_(name) {
    SMLSTraceLogText(flags_, cookie_, "==> Entering function -- %s()", name_);
  }
  ~IshFnTrace() { SMLSTraceLogText(flags_, cookie_, "<== Exiting function -- %s()", name_); }
  IshFnTrace(const IshFnTrace&) = delete;
  IshFnTrace& operator=(const IshFnTrace&) = delete;

 private:
  DWORD flags_;
  int cookie_;
  const char* name_;
};

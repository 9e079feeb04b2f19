// Trace and server-log calls of the protocol driver, in one place: every
// line goes through the task framework under the protocol-driver trace
// class, for the task cookie the program registered (smtp_pd_set_cookie).
#pragma once

#include "mta_log.h"
#include "osstatus.h"
#include "tavorn_types.h"

#include <cstddef>

inline constexpr DWORD PD_TRACE_CLASS = 0x10000080;   // protocol driver
inline constexpr DWORD PD_LOG_EVENT = 0x50000000;     // server-log lines
inline constexpr DWORD PD_LOG_FAILURE = 0x10000000;   // failures of outbound SMTP

// The task cookie used for the driver's traces and log lines (-1 until set).
int pd_cookie();

template <class... A>
inline void pd_trace(const char* format, const A&... args) {
  SMLSTraceLogText(PD_TRACE_CLASS, pd_cookie(), format, args...);
}
template <class Tag, class... A>
inline void pd_trace_num(MTAText<Tag> text, const A&... args) {
  SMLSTraceLog(PD_TRACE_CLASS, pd_cookie(), text, args...);
}
template <class Tag, class... A>
inline void pd_log_num(int level, DWORD flags, MTAText<Tag> text, const A&... args) {
  SMLSQuickLog(flags, level, pd_cookie(), NOERROR, text, args...);
}
template <class... A>
inline void pd_log_text(int level, DWORD flags, const char* format, const A&... args) {
  SMLSQuickLogText(flags, level, pd_cookie(), NOERROR, format, args...);
}

// Entry and exit traces of a driver function.
struct PdFunctionTrace {
  const char* name;
  explicit PdFunctionTrace(const char* n) : name(n) { pd_trace("==> Entering function -- %s()", name); }
  ~PdFunctionTrace() { pd_trace("<== Exiting function -- %s()", name); }
  PdFunctionTrace(const PdFunctionTrace&) = delete;
  PdFunctionTrace& operator=(const PdFunctionTrace&) = delete;
};
#define PD_FUNCTION() PdFunctionTrace pd_function_trace_(__func__)

// Traces a client function's result on its way out.
inline int pd_result(int value) {
  pd_trace("Current function will return value [%d]", value);
  return value;
}

// Formats into a caller's buffer of size bytes, cutting what does not fit
// (error texts of the driver are 512 bytes).
void pd_textf(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Text of a numbered string-table entry.
inline void pd_load_string(STATUS number, char* buffer, WORD size) {
  if (OSLoadString(0, number, buffer, size) == 0 && size > 0) buffer[0] = '\0';
}

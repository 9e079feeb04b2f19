// Logging, tracing, status lines and message-tracking hooks of every task.
//
// Three channels:
//  - events in the server log, numbered (string table) or formatted, written
//    when their level is at most SMTPLogLevel of the shared Config and their
//    status is not already reported (bit 0x8000);
//  - trace lines, written when the call's class bits meet the trace mask
//    (MAILRELAY_TRACE_LEVEL); the controller's go to the server log, a child
//    task's into its own log entry of type "Mail Routing", item "Events";
//  - one console status line per task.
//
// Numbered texts are named (strtable.h): a call passes exactly the arguments
// its text's conversions ask for, or it does not build.  A number picked at
// run time goes as an MTAPlainText (a status's text, or a text without
// conversions).  Arguments: up to 6 (3 for status lines) integers or texts.
// They are never interpreted as formats themselves: a text argument is
// always inserted as plain text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "strtable.h"
#include "tavorn_types.h"

// ---- Flags word -----------------------------------------------------------
// Bits 0-27 are trace classes, bits 28-30 select the server-log event kind.
inline constexpr DWORD SMLS_FLAGS_EVENT = 0x50000000;   // events and failures (kind 2)
inline constexpr DWORD SMLS_FLAGS_ANSWER = 0x20000000;  // command answers (kind 1)
inline constexpr DWORD SMLS_TRACE_CLASS_MASK = 0x0FFFFFFF;

// Trace classes.
inline constexpr DWORD MTA_TRACE_CONTROLLER = 0x10000;
inline constexpr DWORD MTA_TRACE_CONTROLLER_ENTRY = 0x11000;  // "Entering ..." lines
inline constexpr DWORD MTA_TRACE_LOGGING = 0x20000;
inline constexpr DWORD MTA_TRACE_COMMON = 0x40000;            // compaction, copy
inline constexpr DWORD MTA_TRACE_IPC = 0x80000;
inline constexpr DWORD MTA_TRACE_CONTEXT = 0x100000;
inline constexpr DWORD MTA_TRACE_CHILD = 0x200000;
inline constexpr DWORD MTA_TRACE_CONFIG = 0x400000;
inline constexpr DWORD MTA_TRACE_XLATEIN = 0x1;
inline constexpr DWORD MTA_TRACE_XLATEOUT = 0x2;
inline constexpr DWORD MTA_TRACE_I18N = 0x3;                  // either conversion task
inline constexpr DWORD MTA_TRACE_RECVCONTROL = 0x4;
inline constexpr DWORD MTA_TRACE_SENDCONTROL = 0x8;
inline constexpr DWORD MTA_TRACE_RECVWORKER = 0x10;
inline constexpr DWORD MTA_TRACE_SENDWORKER = 0x20;
inline constexpr DWORD MTA_TRACE_PROTOCOL = 0x80;             // protocol core, dates
inline constexpr DWORD MTA_TRACE_RPT = 0x100;

// Event levels, compared with SMTPLogLevel.
inline constexpr int SMLS_LEVEL_MINIMAL = 0;
inline constexpr int SMLS_LEVEL_NORMAL = 1;
inline constexpr int SMLS_LEVEL_INFORMATIONAL = 2;
inline constexpr int SMLS_LEVEL_VERBOSE = 3;

// Fixed lead-in text of every trace line.
inline constexpr STATUS SMLS_TRACE_LEADIN = TXT_TRACE_LEADIN.number;

// Event kind handed to the server log for a flags word.
int SMLSEventKind(DWORD flags);
// Flags handed to LogAddText for a child's trace entry.
WORD SMLSLogEntryFlags(DWORD flags);
// True when a trace call with these flags is written under this mask.
inline bool SMLSTraceMatches(DWORD flags, DWORD mask) {
  return (flags & SMLS_TRACE_CLASS_MASK & mask) != 0;
}
// True when an event of this level and status is written under `log_level`.
inline bool SMLSEventWanted(int level, STATUS status, DWORD log_level) {
  return level >= 0 && static_cast<DWORD>(level) <= log_level && !STS_IS_REPORTED(status);
}

// The shared trace mask and log level of this process's global context (0
// and 1 without one); the call templates test them before building anything.
DWORD SMLSTraceMask();
DWORD SMLSLogLevel();

// ---- Arguments -------------------------------------------------------------
// One argument of a logging call: an integer or a text.
struct SMLSArg {
  enum Kind { Int, Uint, Text } kind = Text;
  long long i = 0;
  unsigned long long u = 0;
  std::string_view s;

  SMLSArg(const char* t) : kind(Text), s(t ? std::string_view(t) : std::string_view("(null)")) {}
  SMLSArg(char* t) : SMLSArg(static_cast<const char*>(t)) {}
  SMLSArg(std::string_view t) : kind(Text), s(t) {}
  SMLSArg(const std::string& t) : kind(Text), s(t) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  SMLSArg(T v) {
    if constexpr (std::is_enum_v<T>) {
      kind = Int;
      i = static_cast<long long>(v);
    } else if constexpr (std::is_signed_v<T>) {
      kind = Int;
      i = v;
    } else {
      kind = Uint;
      u = v;
    }
  }
};
using SMLSArgs = std::span<const SMLSArg>;

// Formats `fmt` (printf conversions) with `args` into `out`.  Each conversion
// takes the next argument, rendered by the argument's own kind; missing
// arguments render empty.  Never reads past `args`.
void SMLSFormat(std::string_view fmt, SMLSArgs args, std::string& out);

// ---- Process set-up and trace entry ----------------------------------------
STATUS SMLSInit(int cookie);
STATUS SMLSOpenTraceLog(int cookie);
STATUS SMLSCloseTraceLog(int cookie);

// ---- Tracing ---------------------------------------------------------------
// Traces a failed call: "%s: %s<TRACE> '%s' line %d file '%s' %s".
STATUS SMLSTraceLogAPI(DWORD flags, int cookie, STATUS status, const char* call, int line,
                       const char* file);
STATUS SMLSTraceLogV(DWORD flags, int cookie, STATUS msgnum, SMLSArgs args);
STATUS SMLSTraceLogTextV(DWORD flags, int cookie, const char* format, SMLSArgs args);

template <class Tag, class... A>
STATUS SMLSTraceLog(DWORD flags, int cookie, MTAText<Tag> text, const A&... args) {
  MTA_CHECK_TEXT_ARGS(MTAText<Tag>, A);
  static_assert(sizeof...(A) <= 6, "at most 6 arguments");
  if (!SMLSTraceMatches(flags, SMLSTraceMask())) return NOERROR;
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSTraceLogV(flags, cookie, text.number, SMLSArgs(a.data(), a.size()));
}
inline STATUS SMLSTraceLog(DWORD flags, int cookie, MTAPlainText text) {
  if (!SMLSTraceMatches(flags, SMLSTraceMask())) return NOERROR;
  return SMLSTraceLogV(flags, cookie, text.number, SMLSArgs());
}
template <class... A>
STATUS SMLSTraceLogText(DWORD flags, int cookie, const char* format, const A&... args) {
  static_assert(sizeof...(A) <= 6, "at most 6 arguments");
  if (!SMLSTraceMatches(flags, SMLSTraceMask())) return NOERROR;
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSTraceLogTextV(flags, cookie, format, SMLSArgs(a.data(), a.size()));
}

// Writes "==> Entering function -- name()" when made and the matching exit
// line when its scope ends, under the given trace class: the entry and exit
// lines that the task modules write for each of their functions.
class SMLSFunctionTrace {
 public:
  SMLSFunctionTrace(DWORD flags, int cookie, const char* name) : flags_(flags), cookie_(cookie), name_(name) {
    SMLSTraceLogText(flags_, cookie_, "==> Entering function -- %s()", name_);
  }
  ~SMLSFunctionTrace() { SMLSTraceLogText(flags_, cookie_, "<== Exiting function -- %s()", name_); }
  SMLSFunctionTrace(const SMLSFunctionTrace&) = delete;
  SMLSFunctionTrace& operator=(const SMLSFunctionTrace&) = delete;

 private:
  DWORD flags_;
  int cookie_;
  const char* name_;
};

// ---- Events ----------------------------------------------------------------
STATUS SMLSQuickLogV(DWORD flags, int level, int cookie, STATUS status, STATUS msgnum,
                     SMLSArgs args);
STATUS SMLSQuickLogTextV(DWORD flags, int level, int cookie, STATUS status, const char* format,
                         SMLSArgs args);

template <class Tag, class... A>
STATUS SMLSQuickLog(DWORD flags, int level, int cookie, STATUS status, MTAText<Tag> text,
                    const A&... args) {
  MTA_CHECK_TEXT_ARGS(MTAText<Tag>, A);
  static_assert(sizeof...(A) <= 6, "at most 6 arguments");
  if (!SMLSEventWanted(level, status, SMLSLogLevel())) return NOERROR;
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSQuickLogV(flags, level, cookie, status, text.number, SMLSArgs(a.data(), a.size()));
}
inline STATUS SMLSQuickLog(DWORD flags, int level, int cookie, STATUS status, MTAPlainText text) {
  if (!SMLSEventWanted(level, status, SMLSLogLevel())) return NOERROR;
  return SMLSQuickLogV(flags, level, cookie, status, text.number, SMLSArgs());
}
template <class... A>
STATUS SMLSQuickLogText(DWORD flags, int level, int cookie, STATUS status, const char* format,
                        const A&... args) {
  static_assert(sizeof...(A) <= 6, "at most 6 arguments");
  if (!SMLSEventWanted(level, status, SMLSLogLevel())) return NOERROR;
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSQuickLogTextV(flags, level, cookie, status, format, SMLSArgs(a.data(), a.size()));
}

// Builds the lead of a line: [time] name ": " [task name " "] [numbered text]
// [text].  Returns 1, or 0 when the parts do not fit `size` bytes.
int SMLSBuildLogFmtString(BOOL with_time, int cookie, STATUS msgnum, const char* text, char* buf,
                          std::size_t size);

// A "tavorn.ini" variable as a number (decimal, 0x hex or leading-0 octal);
// 0 when missing or when the name is empty.
DWORD SMLSGetTraceVal(const char* variable);

// Kept with the module for completeness; no task calls them.
DWORD SMLSGetSrvLogLevel();
DWORD SMLSGetMTALogLevel(const char* prefix);
STATUS SMLSSetTraceOn(const char* variable, DWORD bits);
STATUS SMLSSetTraceOff(const char* variable, DWORD bits);

// ---- Status lines ----------------------------------------------------------
STATUS SMLSCreateStatus(int cookie);
STATUS SMLSSetStatusV(int cookie, const char* format, STATUS msgnum, SMLSArgs args);
// The status line from a named text (`format` is not read then: pass
// nullptr), or from a caller's format (SMLSSetStatusText).
template <class Tag, class... A>
STATUS SMLSSetStatus(int cookie, const char* format, MTAText<Tag> text, const A&... args) {
  MTA_CHECK_TEXT_ARGS(MTAText<Tag>, A);
  static_assert(sizeof...(A) <= 3, "at most 3 arguments");
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSSetStatusV(cookie, format, text.number, SMLSArgs(a.data(), a.size()));
}
inline STATUS SMLSSetStatus(int cookie, const char* format, MTAPlainText text) {
  return SMLSSetStatusV(cookie, format, text.number, SMLSArgs());
}
template <class... A>
STATUS SMLSSetStatusText(int cookie, const char* format, const A&... args) {
  static_assert(sizeof...(A) <= 3, "at most 3 arguments");
  const std::array<SMLSArg, sizeof...(A)> a{SMLSArg(args)...};
  return SMLSSetStatusV(cookie, format, 0, SMLSArgs(a.data(), a.size()));
}
STATUS SMLSDeleteStatus(int cookie);

// ---- Message tracking -------------------------------------------------------
// Hooks called for every received message and every recipient outcome, with
// nine arguments each.  The arguments are passed through unread to the record
// writer, which records nothing in this system.  0 when message tracking is
// off (MAILRELAY_MESSAGETRACKING_OFF).
bool SMLSMessageTrackingOff();

template <class... A>
STATUS MsgtMessageReceived(const A&...) {
  return NOERROR;
}
template <class... A>
STATUS MsgtRecipientActivity(const A&...) {
  return NOERROR;
}
template <class... A>
STATUS SMLSMsgtMessageReceived(const A&... args) {
  static_assert(sizeof...(A) == 9, "nine arguments");
  if (SMLSMessageTrackingOff()) return NOERROR;
  return MsgtMessageReceived(args...);
}
template <class... A>
STATUS SMLSMsgtRecipientActivity(const A&... args) {
  static_assert(sizeof...(A) == 9, "nine arguments");
  if (SMLSMessageTrackingOff()) return NOERROR;
  return MsgtRecipientActivity(args...);
}

// Convenience for the "'%s' line %d file '%s' I:%d" failure event.
#define SMLS_LOG_FAILURE(cookie, call, status)                                               \
  SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, (cookie), 0,                        \
                   "'%s' line %d file '%s' I:%d", (call), __LINE__, __FILE__, (int)(status))

// Process state of the logging module, for tests: the trace line counter
// and a reset to the state at process start.
DWORD SMLSTraceLineCounter();
void SMLSResetProcessState();

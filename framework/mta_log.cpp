// Logging and tracing of every task: server-log events filtered by level,
// trace lines filtered by the trace mask, and each child's trace entry of
// type "Mail Routing" with its renewal every 256 lines.
#include "mta_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addin.h"
#include "mta_ctx.h"
#include "osenv.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdblog.h"

namespace {

// Per process: module for numbered texts, own cookie, trace line counter.
HANDLE g_module = NULLHANDLE;
int g_cookie = NULLTASKCONTEXT;
bool g_initialised = false;
// Number of the next line in the trace entry, so 1 means that nothing has been counted yet.
// Opening or closing an entry leaves it as it is; SMLSCloseTraceLog reads it to choose how to end
// the entry.
DWORD g_line_counter = 1;

MTAGlobalCtx* Global() { return MTAReturnGlobal(); }

// Gives NULLTASKCONTEXT unless the global context, the task table pointer and the stored root
// cookie all hold, so callers can compare against the result without checking for null themselves.
int RootCookie() {
  const MTAGlobalCtx* g = Global();
  if (g == nullptr || pTaskCtx == nullptr) return NULLTASKCONTEXT;
  return mtaIsValidTask(g->rootCookie) ? g->rootCookie : NULLTASKCONTEXT;
}

// Cookie -1 in a trace call: this process's task, else the root task.
int TraceCookie(int cookie) {
  // An explicit cookie that is not valid becomes NULLTASKCONTEXT and does not fall back to the
  // root task; only -1 takes the defaults below.
  if (cookie != NULLTASKCONTEXT) return mtaIsValidTask(cookie) ? cookie : NULLTASKCONTEXT;
  // The cookie from SMLSInit is checked again on each call, since its task may have ended in the
  // meantime.
  if (g_initialised && mtaIsValidTask(g_cookie)) return g_cookie;
  return RootCookie();
}

// Cookie -1 in an event call: the root task.
int EventCookie(int cookie) {
  if (cookie != NULLTASKCONTEXT) return mtaIsValidTask(cookie) ? cookie : NULLTASKCONTEXT;
  return RootCookie();
}

// A mask of 0 matches no trace class, so without a global context no trace line is written.
DWORD TraceMask() {
  const MTAGlobalCtx* g = Global();
  return g ? g->traceMask : 0;
}

// Without a global context the level is 1, so events of level 0 and 1 still reach the server log
// while tracing is silent.
DWORD LogLevel() {
  const MTAGlobalCtx* g = Global();
  return g ? g->config.SMTPLogLevel : 1;
}

HANDLE ModuleFor(int cookie) { return cookie == NULLTASKCONTEXT ? NULLHANDLE : g_module; }

// `max` counts characters without the terminator and is capped by the buffer: the default 511 asks
// for 512 bytes, and anything from 2047 up asks for 2048.
std::string LoadText(HANDLE module, STATUS number, std::size_t max = 511) {
  char buf[2048];
  const WORD n = OSLoadString(module, number, buf, static_cast<WORD>(std::min<std::size_t>(max + 1, sizeof buf)));
  return std::string(buf, n);
}

// The name that heads every line of this cookie.
std::string LeadName(int cookie) {
  const MTAGlobalCtx* g = Global();
  const int root = RootCookie();
  // The root task's name heads the lines of child tasks too; TaskName adds the child's own name.
  // The 32-byte bound keeps the read within limits if a name fills its field without a terminator.
  if (cookie != NULLTASKCONTEXT && root != NULLTASKCONTEXT)
    return std::string(mtaGetTaskName(root), strnlen(mtaGetTaskName(root), 32));
  if (g != nullptr) return std::string(g->addinName, strnlen(g->addinName, sizeof g->addinName));
  return "MTALS PKG";
}

std::string TaskName(int cookie) {
  // Empty for the root task, whose name already heads the line, so that it does not appear twice.
  if (cookie == NULLTASKCONTEXT || cookie == RootCookie()) return {};
  const char* n = mtaGetTaskName(cookie);
  return std::string(n, strnlen(n, 32));
}

// "name: " and, for a task other than the root, "task ".
std::string Lead(int cookie) {
  std::string s = LeadName(cookie) + ": ";
  const std::string task = TaskName(cookie);
  if (!task.empty()) s += task + " ";
  return s;
}

// Control characters would split or forge log lines: line ends at the end
// are dropped, any other becomes a blank.
void CleanLine(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative and every non-ASCII character would turn into a blank.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (line.size() > 2047) line.resize(2047);
}

// Takes the line by value because CleanLine edits it. The finished line goes in as an argument of
// "%s", so a percent sign inside it is not read as a conversion.
void ServerLog(DWORD flags, HANDLE module, STATUS status, std::string line) {
  CleanLine(line);
  MailLogEventText(static_cast<WORD>(SMLSEventKind(flags)), "%s", module, status, line.c_str());
}

// Which trace function produced the line; it matters only when TraceToEntry renews the entry.
enum class TraceCall { Numbered, Text, Api };

// Adds a line to the task's trace entry and renews the entry every 256
// lines (or after a failed add).
void TraceToEntry(DWORD flags, int cookie, const std::string& line, TraceCall call) {
  HANDLE entry = mtaGetLogEntry(cookie);
  // No entry yet, or the last one was closed: open one now. If there is still none, because
  // creation failed or the reread mask is 0, the line goes to the server log instead.
  if (entry == NULLHANDLE) {
    SMLSOpenTraceLog(cookie);
    entry = mtaGetLogEntry(cookie);
    if (entry == NULLHANDLE) {
      ServerLog(flags, g_module, 0, line);
      return;
    }
  }
  const WORD entry_flags = SMLSLogEntryFlags(flags);
  const bool added = LogAddText(entry, entry_flags, "Events", g_module, 0, "%s", line.c_str()) == NOERROR;
  if (added && g_line_counter % 256 != 0) {
    ++g_line_counter;
    return;
  }
  // The close clears the stored handle even when it fails, so the next trace line opens a new
  // entry. The counter moves past the multiple of 256, which puts off the next renewal by count.
  if (SMLSCloseTraceLog(cookie) != NOERROR) {
    ++g_line_counter;
    return;
  }
  SMLSOpenTraceLog(cookie);
  const HANDLE fresh = mtaGetLogEntry(cookie);
  const bool multiple = g_line_counter % 256 == 0;
  bool again = false, reset = false;
  switch (call) {
    case TraceCall::Numbered:
      again = reset = multiple;
      break;
    case TraceCall::Text:
      again = multiple;
      reset = true;
      break;
    case TraceCall::Api:
      again = reset = !multiple;
      break;
  }
  // The reopening above can leave no entry, hence the check on the handle.
  if (again && fresh != NULLHANDLE) LogAddText(fresh, entry_flags, "Events", g_module, 0, "%s", line.c_str());
  if (reset) g_line_counter = 1;
  ++g_line_counter;
}

// Lines of the root task or of no task go to the server log; those of any other task go to its own
// trace entry.
void WriteTrace(DWORD flags, int cookie, const std::string& line, TraceCall call) {
  if (cookie == NULLTASKCONTEXT || cookie == RootCookie())
    ServerLog(flags, ModuleFor(cookie), 0, line);
  else
    TraceToEntry(flags, cookie, line, call);
}

}  // namespace

DWORD SMLSTraceMask() { return TraceMask(); }
DWORD SMLSLogLevel() { return LogLevel(); }

// Bit 30 counts only together with bit 28, and bit 29 wins over bit 30. So 0x50000000 (bits 28 and
// 30) gives 2, 0x20000000 gives 1, bit 28 alone gives 6, and a plain trace class such as 0x40000
// gives 0.
int SMLSEventKind(DWORD flags) {
  const bool b28 = flags & 0x10000000, b29 = flags & 0x20000000, b30 = flags & 0x40000000;
  if (!b28) return b29 ? 1 : 0;
  if (b29) return 3;
  return b30 ? 2 : 6;
}

// Example: 0x50000000 sets both optional bits and gives 0x1C, while a plain trace class gives 4.
WORD SMLSLogEntryFlags(DWORD flags) {
  WORD f = 4;
  if (flags & 0x10000000) f |= 0x10;
  if (flags & 0x40000000) f |= 0x8;
  return f;
}

// Needs the global context first and changes nothing without it. Until it has run, cookie -1 in a
// trace call means the root task and numbered texts are loaded with a null module.
STATUS SMLSInit(int cookie) {
  if (Global() == nullptr) return MTA_ERR_NOGLOBAL;
  HANDLE module = NULLHANDLE;
  AddInQueryDefaults(&module, nullptr);
  g_module = module;
  g_cookie = cookie;
  g_initialised = true;
  if (mtaIsValidTask(cookie)) mtaPutTaskHModule(cookie, module);
  return NOERROR;
}

// Stores the new handle over the old one without closing it, so close an open entry first, as
// TraceToEntry does.
STATUS SMLSOpenTraceLog(int cookie) {
  MTAGlobalCtx* g = Global();
  if (g == nullptr) return MTA_ERR_NOGLOBAL;
  cookie = TraceCookie(cookie);
  const int root = RootCookie();
  // The mask is read again from the variable named after the root task on every open, and it is
  // shared: one task's open changes what all tasks trace.
  if (root != NULLTASKCONTEXT) {
    const std::string var = std::string(mtaGetTaskName(root), strnlen(mtaGetTaskName(root), 32)) +
                            "_TRACE_LEVEL";
    g->traceMask = SMLSGetTraceVal(var.c_str());
  }
  if (cookie == NULLTASKCONTEXT) return NOERROR;
  if (cookie == root || g->traceMask == 0) {
    mtaPutLogEntry(cookie, NULLHANDLE);
    return NOERROR;
  }
  HANDLE entry = NULLHANDLE;
  const STATUS st = LogCreateEntry("Mail Routing", &entry);
  if (st != NOERROR) {
    // Written straight to the server log: a normal trace call for this child would find no entry
    // and come back into this function.
    mtaPutLogEntry(cookie, NULLHANDLE);
    // The entry is missing, so this trace goes to the server log.
    if (SMLSTraceMatches(MTA_TRACE_LOGGING | MTA_TRACE_CHILD, g->traceMask))
      ServerLog(SMLS_FLAGS_EVENT, g_module, 0,
                Lead(cookie) + "<TRACE> 'SMLSOpenTraceLog()' " + OSStatusText(st));
    // The reported bit makes later trace and event calls with this status skip it, so the failure
    // is not logged twice.
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  mtaPutLogEntry(cookie, entry);
  return NOERROR;
}

STATUS SMLSCloseTraceLog(int cookie) {
  cookie = TraceCookie(cookie);
  if (cookie == NULLTASKCONTEXT || cookie == RootCookie()) return NOERROR;
  const HANDLE entry = mtaGetLogEntry(cookie);
  if (entry == NULLHANDLE || TraceMask() == 0) return NOERROR;
  STATUS st = NOERROR;
  // Below 2 no line has been counted, so the entry is closed rather than completed.
  if (g_line_counter < 2) {
    st = LogCloseEntry(entry);
  } else {
    // The failure is logged as an event, which goes to the server log and so cannot re-enter the
    // trace entry being closed.
    st = LogCompleteEntry(entry);
    if (st != NOERROR)
      SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, cookie, 0,
                       "'%s' line %d file '%s' I:%d",
                       "LogCompleteEntry() failed in SMLSCloseLog()", __LINE__, __FILE__,
                       static_cast<int>(st));
  }
  mtaPutLogEntry(cookie, NULLHANDLE);
  return st;
}

int SMLSBuildLogFmtString(BOOL with_time, int cookie, STATUS msgnum, const char* text, char* buf,
                          std::size_t size) {
  if (buf == nullptr || size == 0) return 0;
  std::string s;
  if (with_time) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char t[64];
    ConvertTIMEDATEToText(&now, t, sizeof t);
    s += t;
    s += ' ';
  }
  s += Lead(cookie);
  // The limit is one character more than fits beside the terminator, so a text that is too long
  // fails the check below instead of being cut unnoticed. With size 64 and a lead of 20, up to 44
  // characters are loaded, but only 43 pass.
  if (msgnum != 0) s += LoadText(ModuleFor(cookie), msgnum, size > s.size() ? size - s.size() : 0);
  if (text != nullptr) s += text;
  if (s.size() + 1 > size) {
    buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return 1;
}

STATUS SMLSTraceLogAPI(DWORD flags, int cookie, STATUS status, const char* call, int line,
                       const char* file) {
  // The mask is tested again here because this function can be called directly, without the
  // templates that filter first.
  if (!SMLSTraceMatches(flags, TraceMask()) || STS_IS_REPORTED(status)) return NOERROR;
  cookie = TraceCookie(cookie);
  const std::string text =
      status == 0 ? std::string() : LoadText(NULLHANDLE, ERR(status), 2047);
  const std::string lead = LeadName(cookie), task = TaskName(cookie);
  // The arguments only view their strings, so lead, task and text must stay alive in named
  // variables until SMLSFormat returns.
  const SMLSArg args[] = {lead, task, call ? call : "", line, file ? file : "", text};
  std::string out;
  SMLSFormat("%s: %s<TRACE> '%s' line %d file '%s' %s", args, out);
  WriteTrace(flags, cookie, out, TraceCall::Api);
  return NOERROR;
}

STATUS SMLSTraceLogV(DWORD flags, int cookie, STATUS msgnum, SMLSArgs args) {
  if (!SMLSTraceMatches(flags, TraceMask())) return NOERROR;
  if (flags == 0 || msgnum == 0 || STS_IS_REPORTED(msgnum)) return NOERROR;
  cookie = TraceCookie(cookie);
  std::string body;
  // Only the body is formatted; the lead is put in front afterwards, so a percent sign in a task
  // name cannot use up an argument.
  SMLSFormat(LoadText(ModuleFor(cookie), msgnum), args, body);
  WriteTrace(flags, cookie, Lead(cookie) + LoadText(ModuleFor(cookie), SMLS_TRACE_LEADIN) + body,
             TraceCall::Numbered);
  return NOERROR;
}

STATUS SMLSTraceLogTextV(DWORD flags, int cookie, const char* format, SMLSArgs args) {
  if (!SMLSTraceMatches(flags, TraceMask())) return NOERROR;
  if (flags == 0 || format == nullptr) return NOERROR;
  cookie = TraceCookie(cookie);
  std::string body;
  SMLSFormat(format, args, body);
  WriteTrace(flags, cookie, Lead(cookie) + LoadText(ModuleFor(cookie), SMLS_TRACE_LEADIN) + body,
             TraceCall::Text);
  return NOERROR;
}

// Events go to the server log for child tasks too, never into a trace entry, and -1 means the root
// task even after SMLSInit.
STATUS SMLSQuickLogV(DWORD flags, int level, int cookie, STATUS status, STATUS msgnum,
                     SMLSArgs args) {
  if (!SMLSEventWanted(level, status, LogLevel())) return NOERROR;
  cookie = EventCookie(cookie);
  std::string body;
  SMLSFormat(LoadText(ModuleFor(cookie), msgnum), args, body);
  ServerLog(flags, ModuleFor(cookie), status, Lead(cookie) + body);
  return NOERROR;
}

STATUS SMLSQuickLogTextV(DWORD flags, int level, int cookie, STATUS status, const char* format,
                         SMLSArgs args) {
  if (!SMLSEventWanted(level, status, LogLevel())) return NOERROR;
  cookie = EventCookie(cookie);
  std::string body;
  SMLSFormat(format ? format : "", args, body);
  ServerLog(flags, ModuleFor(cookie), status, Lead(cookie) + body);
  return NOERROR;
}

DWORD SMLSGetTraceVal(const char* variable) {
  if (variable == nullptr || variable[0] == '\0') return 0;
  char value[256];
  if (!OSGetEnvironmentString(variable, value, sizeof value)) return 0;
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Text that does not
  // start with a number gives 0.
  return static_cast<DWORD>(std::strtoul(value, nullptr, 0));
}

namespace {

// Reads decimal only, so "0x10" gives 0. A missing variable is traced and then stored as "0", so
// later calls find it.
DWORD GetLevelVariable(const std::string& name) {
  char value[256];
  if (OSGetEnvironmentString(name.c_str(), value, sizeof value))
    return static_cast<DWORD>(std::strtoul(value, nullptr, 10));
  SMLSTraceLog(MTA_TRACE_LOGGING, -1, TXT_INI_VARIABLE_MISSING);
  OSSetEnvironmentVariable(name.c_str(), "0");
  return 0;
}

STATUS ChangeTraceBits(const char* variable, DWORD bits, bool on) {
  if (variable == nullptr || variable[0] == '\0') {
    SMLSTraceLog(MTA_TRACE_LOGGING, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return MTA_ERR_NO_SLOT;
  }
  // Starts from the variable, not from the shared mask, so a missing variable counts as 0.
  // Clearing 0x20000 from 0x30000 leaves 0x10000, stored as "0x00010000", which SMLSGetTraceVal
  // reads back as hex.
  DWORD mask = SMLSGetTraceVal(variable);
  mask = on ? (mask | bits) : (mask & ~bits);
  // Mask and variable are both updated: the mask takes effect at once, and the variable keeps the
  // change when SMLSOpenTraceLog reads it again, provided it is the one named after the root task.
  if (MTAGlobalCtx* g = Global()) g->traceMask = mask;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(mask));
  OSSetEnvironmentVariable(variable, text);
  return NOERROR;
}

}  // namespace

DWORD SMLSGetSrvLogLevel() {
  return GetLevelVariable("SERVER_LOG_LEVEL");
}

DWORD SMLSGetMTALogLevel(const char* prefix) {
  return GetLevelVariable(std::string(prefix ? prefix : "") + "_LOG_LEVEL");
}

STATUS SMLSSetTraceOn(const char* variable, DWORD bits) {
  return ChangeTraceBits(variable, bits, true);
}
STATUS SMLSSetTraceOff(const char* variable, DWORD bits) {
  return ChangeTraceBits(variable, bits, false);
}

// ---- Process state, for tests ----------------------------------------------
DWORD SMLSTraceLineCounter() { return g_line_counter; }
// Resets only this module's variables; the shared mask and the tasks' open trace entries stay as
// they are.
void SMLSResetProcessState() {
  g_module = NULLHANDLE;
  g_cookie = NULLTASKCONTEXT;
  g_initialised = false;
  g_line_counter = 1;
}

// Console status lines of the tasks: one line per child process task (made
// the add-in's default line), the add-in's own text for the controller.
#include <cstring>
#include <string>

#include "addin.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osstatus.h"

namespace {

// Status-line texts: the add-in name, a blank and the task name.  The line
// keeps the task name in its own field, so the text is not cut short.
constexpr std::size_t kStatusNameMax = ADDIN_STATUS_NAME_MAX;

// Creates, fills and removes the console line that belongs to a task, keeping the line's handle in
// the task's context. Each entry point first settles which task is meant through OwnCookie.
// SMLSCreateStatus stores the handle, SMLSSetStatusV writes to it and SMLSDeleteStatus clears it;
// text set while no handle is stored goes to the add-in's own status text instead.
std::string Cut(const char* text, std::size_t max) {
  return std::string(text, strnlen(text, max));
}

// Only NULLTASKCONTEXT falls back to the root task. A cookie that is given but no longer valid
// yields NULLTASKCONTEXT, so it never touches the root task's line.
int OwnCookie(int cookie) {
  if (cookie != NULLTASKCONTEXT) return mtaIsValidTask(cookie) ? cookie : NULLTASKCONTEXT;
  const MTAGlobalCtx* g = MTAReturnGlobal();
  return (g && mtaIsValidTask(g->rootCookie)) ? g->rootCookie : NULLTASKCONTEXT;
}

}  // namespace

STATUS SMLSCreateStatus(int cookie) {
  cookie = OwnCookie(cookie);
  if (cookie == NULLTASKCONTEXT) return NOERROR;
  HANDLE module = mtaGetTaskHModule(cookie);
  HANDLE line = mtaGetStatusLineDesc(cookie);
  // If either handle is missing, both are replaced by the add-in's defaults.
  if (module == NULLHANDLE || line == NULLHANDLE) AddInQueryDefaults(&module, &line);
  const std::string task = Cut(mtaGetTaskName(cookie), 32);
  if (mtaGetTaskType(cookie) == MTA_TASKTYPE_PROCESS) {
    char addin[64];
    const WORD n = OSLoadString(module, TXT_ADDIN_NAME.number, addin, sizeof addin);
    std::string text = std::string(addin, n) + " " + task;
    if (text.size() > kStatusNameMax) text.resize(kStatusNameMax);
    // The old line, possibly the default just queried, goes before the new one is made, so the
    // task does not show two.
    if (line != NULLHANDLE) AddInDeleteStatusLine(line);
    const HANDLE fresh = AddInCreateStatusLine(text.c_str());
    mtaPutStatusLineDesc(cookie, fresh);
    AddInSetDefaults(module, fresh);
  } else {
    const MTAGlobalCtx* g = MTAReturnGlobal();
    std::string text = (g ? Cut(g->addinName, sizeof g->addinName) : std::string()) + " " + task;
    if (text.size() > kStatusNameMax) text.resize(kStatusNameMax);
    mtaPutStatusLineDesc(cookie, AddInCreateStatusLine(text.c_str()));
  }
  return NOERROR;
}

STATUS SMLSSetStatusV(int cookie, const char* format, STATUS msgnum, SMLSArgs args) {
  cookie = OwnCookie(cookie);
  std::string fmt;
  // A message number wins over the format, which is used only when the number is 0 and the format
  // is not empty.
  if (msgnum != 0 || format == nullptr || format[0] == '\0') {
    char buf[512];
    const HANDLE module = cookie != NULLTASKCONTEXT ? mtaGetTaskHModule(cookie) : NULLHANDLE;
    fmt.assign(buf, OSLoadString(module, msgnum, buf, sizeof buf));
  } else {
    fmt = format;
  }
  std::string text;
  SMLSFormat(fmt, args, text);
  // Line breaks and tabs brought in by the arguments become blanks, which keeps the status on one
  // line.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  const HANDLE line = cookie != NULLTASKCONTEXT ? mtaGetStatusLineDesc(cookie) : NULLHANDLE;
  if (line != NULLHANDLE)
    AddInSetStatusLine(line, "%s", text.c_str());
  else
    AddInSetStatusText("%s", text.c_str());
  return NOERROR;
}

STATUS SMLSDeleteStatus(int cookie) {
  cookie = OwnCookie(cookie);
  if (cookie == NULLTASKCONTEXT) return NOERROR;
  const MTAGlobalCtx* g = MTAReturnGlobal();
  const HANDLE line = mtaGetStatusLineDesc(cookie);
  // The line is deleted only for a task that is neither the root nor a process task. The stored
  // handle is cleared in every case, so later text cannot go to it.
  if (g && cookie != g->rootCookie && line != NULLHANDLE &&
      mtaGetTaskType(cookie) != MTA_TASKTYPE_PROCESS)
    AddInDeleteStatusLine(line);
  mtaPutStatusLineDesc(cookie, NULLHANDLE);
  return NOERROR;
}

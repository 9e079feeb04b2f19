// The program entry of the task programs: AddInMain joins the command
// words and runs the task's body.  See mta_task_loop.h.  Kept apart from
// the loop, so that the controller, which has an AddInMain of its own,
// never links this one.
#include "mta_child.h"
#include "mta_start.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "strtable.h"

namespace {
MTATaskBody g_body = nullptr;
MTATaskKind g_kind = MTA_CHILD_TASK;
}  // namespace

STATUS MTATaskEntry(int argc, char** argv, MTATaskBody body, MTATaskKind kind) {
  static char line[MTA_TASK_ARGS_MAX + 1];
  if (body == nullptr || argc < 1 || MTAAssembleCmdLine(argc - 1, argv + 1, MTA_TASK_ARGS_MAX, line) <= 0)
    return TXT_BAD_ARGUMENT_OR_NO_SLOT.number;
  body(line);
  if (kind == MTA_CONTROL_TASK) WaitUntilAllChildrenExit();
  return NOERROR;
}

STATUS AddInMain(WORD /*module*/, int argc, char** argv) { return MTATaskEntry(argc, argv, g_body, g_kind); }

int MTATaskProgram(int argc, char** argv, MTATaskBody body, MTATaskKind kind) {
  g_body = body;
  g_kind = kind;
  return tavorn_main(argc, argv, AddInMain);
}

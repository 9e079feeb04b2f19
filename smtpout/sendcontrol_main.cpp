// sendcontrol: the outbound SMTP controller, a child task of the
// controller; it starts the sendworker processes.
#include "mta_child.h"
#include "mta_start.h"
#include "mta_util.h"
#include "osc_control.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  char line[255];
  if (argc < 2 || MTAAssembleCmdLine(argc - 1, argv + 1, sizeof line, line) < 0) return MTA_ERR_NO_SLOT;
  SMTPOSCThread(line);
  WaitUntilAllChildrenExit();
  return NOERROR;
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

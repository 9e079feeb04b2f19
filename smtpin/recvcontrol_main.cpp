// recvcontrol: the inbound SMTP listener, a child task of the controller;
// it starts the recvworker processes.
#include "isc_control.h"
#include "mta_child.h"
#include "mta_start.h"
#include "mta_util.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  char line[255];
  if (MTAAssembleCmdLine(argc - 1, argv + 1, sizeof line, line) < 0) return MTA_ERR_NO_SLOT;
  STATUS st = SMTPISCThread(line);
  WaitUntilAllChildrenExit();
  return st;
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

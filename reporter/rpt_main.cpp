// rpt: the delivery report task program, a child task of the controller.
#include "mta_child.h"
#include "mta_start.h"
#include "mta_util.h"
#include "rpt.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  char line[255];
  if (argc < 2 || MTAAssembleCmdLine(argc - 1, argv + 1, sizeof line, line) < 0) return MTA_ERR_NO_SLOT;
  return RPTMain(line);
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

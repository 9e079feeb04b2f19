// The xlatein program: the child-task entry that joins the command words
// and runs the task body.
#include "ic.h"
#include "mta_start.h"
#include "mta_util.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  static char line[256];
  if (argc < 2 || MTAAssembleCmdLine(argc - 1, argv + 1, 255, line) <= 0) return NOERROR;
  ICMain(line);
  return NOERROR;
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

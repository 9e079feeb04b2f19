// sendworker: the outbound SMTP session task, a child task of sendcontrol
// (one process per worker slot).
#include "mta_start.h"
#include "mta_util.h"
#include "osh_worker.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  char line[255];
  if (MTAAssembleCmdLine(argc - 1, argv + 1, sizeof line, line) < 0) return MTA_ERR_NO_SLOT;
  return SMTPOSHThread(line);
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

// recvworker: the inbound SMTP session handler, a child task of
// recvcontrol (one process per handler slot).
#include "ish_worker.h"
#include "mta_start.h"
#include "mta_util.h"

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  char line[255];
  if (MTAAssembleCmdLine(argc - 1, argv + 1, sizeof line, line) < 0) return MTA_ERR_NO_SLOT;
  return SMTPISHThread(line);
}

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

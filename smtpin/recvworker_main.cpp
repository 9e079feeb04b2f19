// recvworker: the inbound SMTP session handler, a child task of
// recvcontrol (one process per handler slot).
#include "ish_worker.h"
#include "mta_task_loop.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, SMTPISHThread, MTA_CHILD_TASK); }

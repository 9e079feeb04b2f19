// sendworker: the outbound SMTP session task, a child task of sendcontrol
// (one process per worker slot).
#include "mta_task_loop.h"
#include "osh_worker.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, SMTPOSHThread, MTA_CHILD_TASK); }

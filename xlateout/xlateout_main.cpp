// xlateout: the outbound conversion task, a child task of the controller.
// Converts the mail the router deposits in SMTP.BOX into RFC 822/MIME
// copies in the outbound work queue.
#include "mta_task_loop.h"
#include "oc.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, OCMain, MTA_CHILD_TASK); }

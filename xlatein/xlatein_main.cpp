// xlatein: the inbound conversion task, a child task of the controller.
// Converts the mail received over SMTP into Tavorn mail in MAIL.BOX and
// relays what belongs elsewhere.
#include "ic.h"
#include "mta_task_loop.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, ICMain, MTA_CHILD_TASK); }

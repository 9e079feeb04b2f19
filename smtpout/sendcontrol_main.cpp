// sendcontrol: the outbound SMTP controller, a child task of the
// controller; it starts the sendworker processes.
#include "mta_task_loop.h"
#include "osc_control.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, SMTPOSCThread, MTA_CONTROL_TASK); }

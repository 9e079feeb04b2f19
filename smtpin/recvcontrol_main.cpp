// recvcontrol: the inbound SMTP listener, a child task of the controller;
// it starts the recvworker processes.
#include "isc_control.h"
#include "mta_task_loop.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, SMTPISCThread, MTA_CONTROL_TASK); }

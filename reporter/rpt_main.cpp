// rpt: the delivery report task program, a child task of the controller.
#include "mta_task_loop.h"
#include "rpt.h"

int main(int argc, char** argv) { return MTATaskProgram(argc, argv, RPTMain, MTA_CHILD_TASK); }

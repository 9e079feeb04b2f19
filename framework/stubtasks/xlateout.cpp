// The xlateout task program until its real task lands: the task's main loop
// with the child protocol (start-up, message wait, configuration refresh,
// shutdown) and nothing else.
#include "mta_child.h"
#include "mta_start.h"

STATUS AddInMain(WORD module, int argc, char** argv) { return MTAChildTaskRun(module, argc, argv); }

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

// Start glue shared by every program: main -> tavorn_main -> TavornMain ->
// the program's own AddInMain.
//
// tavorn_start is the glue itself: it registers the relay's string table
// (MTARegisterTexts), starts the core, runs the program's TavornMain and
// ends the core last.  The controller defines AddInMain and has a main that
// returns tavorn_main(argc, argv), which runs the tasks' TavornMain; a task
// program's main returns MTATaskProgram (mta_task_loop.h), which does the
// same with the one AddInMain of the task programs; the installer has a
// TavornMain of its own and a main that returns
// tavorn_start(argc, argv, TavornMain).  Start and run errors are printed
// as "\r\n%s\r\n\r\n" (Msg); the exit value is 0 on success, -1 on a
// failure of the program.
#pragma once

#include "tavorn_types.h"

// The program's own body (the controller's, or the task programs' one).
STATUS AddInMain(WORD module, int argc, char** argv);

using AddInMainFunction = STATUS (*)(WORD module, int argc, char** argv);
using TavornMainFunction = STATUS (*)(int argc, char** argv);

// Core start, `tavornMain`, core end; the process exit value.
int tavorn_start(int argc, char** argv, TavornMainFunction tavornMain);
// tavorn_start with the tasks' TavornMain.  The program's AddInMain is
// named at the call (in the program's main), so that it is linked from
// whichever library holds it.
int tavorn_main(int argc, char** argv, AddInMainFunction addInMain = AddInMain);
// The tasks' TavornMain: add-in start, AddInMain, add-in end.  The
// installer defines its own instead (and so never links this one).
STATUS TavornMain(int argc, char** argv);
void Msg(const char* text);

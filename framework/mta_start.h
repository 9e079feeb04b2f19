// Start glue shared by every program: main -> tavorn_main -> TavornMain ->
// the program's own AddInMain.
//
// tavorn_main first registers the relay's string table (MTARegisterTexts).
// A program defines AddInMain and has a main that returns tavorn_main(argc,
// argv).  Start and run errors are printed as "\r\n%s\r\n\r\n" (Msg); the
// exit value is 0 on success, -1 on a failure of the program.
#pragma once

#include "tavorn_types.h"

// The program's own body (the controller's, or a child task's).
STATUS AddInMain(WORD module, int argc, char** argv);

using AddInMainFunction = STATUS (*)(WORD module, int argc, char** argv);

// Core start, TavornMain, core end; the process exit value.  The program's
// AddInMain is named at the call (in the program's main), so that it is
// linked from whichever library holds it.
int tavorn_main(int argc, char** argv, AddInMainFunction addInMain = AddInMain);
STATUS TavornMain(int argc, char** argv);
void Msg(const char* text);

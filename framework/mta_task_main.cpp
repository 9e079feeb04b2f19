// TavornMain of the task programs: add-in start, the program's own
// AddInMain, add-in end.  Kept apart from the start glue, so that the
// installer, which has a TavornMain of its own, links the glue alone.
#include "mta_start.h"
#include "osprog.h"

namespace {
AddInMainFunction g_addInMain = nullptr;
}

STATUS TavornMain(int argc, char** argv) {
  const STATUS st = AddInSDKInit(argc, argv);
  if (st != NOERROR) return st;
  HANDLE module = NULLHANDLE;
  TavornInitModule(&module);
  return AddInSDKTerm(g_addInMain(module, argc, argv));
}

int tavorn_main(int argc, char** argv, AddInMainFunction addInMain) {
  g_addInMain = addInMain;
  return tavorn_start(argc, argv, TavornMain);
}

// Start glue of every program: main -> tavorn_main -> TavornMain ->
// AddInMain, with start and run errors printed and the core ended last.
#include <cstdio>

#include "mta_start.h"
#include "osprog.h"
#include "strtable.h"

namespace {
AddInMainFunction g_addInMain = nullptr;
}

void Msg(const char* text) {
  std::printf("\r\n%s\r\n\r\n", text ? text : "");
  std::fflush(stdout);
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
  MTARegisterTexts();
  char text[255];
  STATUS st = TavornInitExtended(argc, argv);
  if (st != NOERROR) {
    const int value = TavornSDKMAINInitError(st, text, sizeof text);
    if (!STS_IS_REPORTED(st)) Msg(text);
    return value;
  }
  TavornSDKMAINInit(nullptr, argc, argv);
  st = TavornMain(argc, argv);
  if (st != NOERROR && !STS_IS_REPORTED(st)) {
    TavornSDKMAINError(st, text, sizeof text);
    Msg(text);
  }
  TavornTerm();
  return st == NOERROR ? 0 : -1;
}

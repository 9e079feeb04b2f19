// Start glue of every program: the string table and the core's status
// texts, core start, the program's TavornMain with its errors printed, and
// the core ended last.
#include <cstdio>

#include "mailstatus.h"
#include "mta_start.h"
#include "osprog.h"
#include "strtable.h"

void Msg(const char* text) {
  std::printf("\r\n%s\r\n\r\n", text ? text : "");
  std::fflush(stdout);
}

int tavorn_start(int argc, char** argv, TavornMainFunction tavornMain) {
  MTARegisterTexts();
  // The mail routing and name texts are otherwise registered only inside
  // the core's own mail calls; a reason filed by another process (a
  // recipient "not listed in the Name & Address Book") must read as text
  // from the first use on.
  MailRegisterStatusTexts();
  char text[255];
  STATUS st = TavornInitExtended(argc, argv);
  if (st != NOERROR) {
    const int value = TavornSDKMAINInitError(st, text, sizeof text);
    if (!STS_IS_REPORTED(st)) Msg(text);
    return value;
  }
  TavornSDKMAINInit(nullptr, argc, argv);
  st = tavornMain(argc, argv);
  if (st != NOERROR && !STS_IS_REPORTED(st)) {
    TavornSDKMAINError(st, text, sizeof text);
    Msg(text);
  }
  TavornTerm();
  return st == NOERROR ? 0 : -1;
}

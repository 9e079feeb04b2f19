// A minimal server add-in for the core's tests.
//   os_test_addin [words...]      runs as an add-in: public queue
//                                 "MQ$OS_TEST_ADDIN", status line, a
//                                 statistic, logs every console command
//                                 and ends on "quit", the server's quit or
//                                 SIGTERM (also when its parent ends).
//   os_test_addin lock HANDLE     attaches the arena of TAVORN_DATA, locks
//                                 the shared block and upper-cases the
//                                 text in it; exit 0 when it could.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addin.h"
#include "osmem.h"
#include "osmq.h"
#include "osprog.h"
#include "osstatus.h"

namespace {

int LockAndUpperCase(const char* handleText) {
  HANDLE h = static_cast<HANDLE>(std::strtoul(handleText, nullptr, 0));
  char* p = static_cast<char*>(OSLockObject(h));
  if (!p) return 3;
  for (; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  OSUnlockObject(h);
  return 0;
}

int RunAddIn(int argc, char** argv) {
  STATUS st = AddInSDKInit(argc, argv);
  if (st != NOERROR) return 1;
  std::string words;
  for (int i = 1; i < argc; ++i) words += (i > 1 ? " " : "") + std::string(argv[i]);
  char qname[MQ_MAX_NAMELEN + 1];
  MQPublicQueueName("os_test_addin", qname, sizeof qname);
  MQHANDLE q = 0;
  if ((st = MQCreate(qname, MQ_MAX_MSGCOUNT, 0)) != NOERROR || (st = MQOpen(qname, 0, &q)) != NOERROR) {
    AddInLogErrorText("os_test_addin: cannot create its queue", st);
    return 1;
  }
  LONG zero = 0;
  StatUpdate("TEST", "Addin.Commands", ST_REPLACE, VT_LONG, &zero);
  AddInSetStatusText("Idle");
  AddInLogMessageText("os_test_addin: started with '%s'", 0, words.c_str());
  const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
  AddInLogMessageText("os_test_addin: LD_LIBRARY_PATH '%s'", 0, libraryPath ? libraryPath : "(unset)");
  for (int polls = 0; polls < 1200; ++polls) {  // ends by itself after 10 minutes
    char buf[MQ_MAX_MSGSIZE + 1];
    WORD len = 0;
    st = MQGet(q, buf, MQ_MAX_MSGSIZE, MQ_WAIT_FOR_MSG, 500, &len);
    if (st == ERR_MQ_QUITTING) {
      AddInLogMessageText("os_test_addin: server quit", 0);
      break;
    }
    if (st == ERR_TERMINATING) {
      AddInLogMessageText("os_test_addin: terminated", 0);
      break;
    }
    if (st == NOERROR) {
      buf[len] = '\0';
      LONG one = 1;
      StatUpdate("TEST", "Addin.Commands", ST_REPLACE | ST_ADD, VT_LONG, &one);
      AddInLogMessageText("os_test_addin: received '%s'", 0, buf);
      AddInSetStatusText("Last command: %s", buf);
      if (std::strcmp(buf, "quit") == 0) break;
    }
  }
  MQClose(q, 0);
  AddInLogMessageText("os_test_addin: ended", 0);
  return AddInSDKTerm(NOERROR) == NOERROR ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (TavornInitExtended(argc, argv) != NOERROR) return 2;
  int rc = (argc == 3 && std::strcmp(argv[1], "lock") == 0) ? LockAndUpperCase(argv[2]) : RunAddIn(argc, argv);
  TavornTerm();
  return rc;
}

// tavorn quit DIR: asks the server running on DIR to quit (on its queue, or
// with SIGTERM when its shared memory cannot be reached) and waits (at
// most a few minutes) until it has ended and let go of its lock.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"

namespace {

const char kUsage[] =
    "usage: tavorn quit DIR\n"
    "  tells the server running on DIR to stop its add-ins and end, and waits until\n"
    "  it has ended; exits 1 when no server runs there\n";

}  // namespace

int TavornCmdQuit(int argc, char** argv) {
  if (int rc = TavornOptionWords("quit", kUsage, argc, argv, argc); rc >= 0) return rc;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string dir = TavornDataDirectory("quit", argv[1]);
  if (dir.empty()) return 1;
  pid_t pid = 0;
  if (!TavornServerRunning(dir, &pid)) {
    std::fprintf(stderr, "tavorn quit: no server is running on %s\n", dir.c_str());
    return 1;
  }
  OSSetDataDirectory(dir.c_str());
  STATUS st = OSSharedArenaAttach(dir.c_str());
  if (st == NOERROR) {
    MQHANDLE q = 0;
    st = MQOpen(kTavornServerQueue, 0, &q);
    if (st == NOERROR) {
      static const char kQuit[] = "quit";
      st = MQPut(q, 0, kQuit, sizeof kQuit - 1, 0);
      MQClose(q, 0);
    }
    OSSharedArenaDetach();
  }
  // Without its shared memory the server is told as a signal tells it; the
  // process id is the lock holder's own.
  if (st != NOERROR && (pid <= 1 || kill(pid, SIGTERM) != 0)) {
    std::fprintf(stderr, "tavorn quit: cannot reach the server: %s\n", OSStatusText(st));
    return 1;
  }
  // The server lets go of its lock when it has ended, after removing its
  // shared memory.
  for (int i = 0; i < 3000; ++i) {
    if (!TavornServerRunning(dir, &pid)) {
      std::printf("Server on %s has ended\n", dir.c_str());
      return 0;
    }
    usleep(100000);
  }
  std::fprintf(stderr, "tavorn quit: the server has not ended yet\n");
  return 1;
}

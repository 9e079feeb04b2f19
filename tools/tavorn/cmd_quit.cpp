// tavorn quit DIR: asks the server running on DIR to quit and waits (at
// most a few minutes) until it has ended.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"

int TavornCmdQuit(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavorn quit DIR\n");
    return 2;
  }
  std::string dir = TavornDataDirectory("quit", argv[1]);
  if (dir.empty() || !TavornAttachServer("quit", dir)) return 1;
  MQHANDLE q = 0;
  STATUS st = MQOpen(kTavornServerQueue, 0, &q);
  if (st == NOERROR) {
    static const char kQuit[] = "quit";
    st = MQPut(q, 0, kQuit, sizeof kQuit - 1, 0);
    MQClose(q, 0);
  }
  OSSharedArenaDetach();
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn quit: cannot reach the server: %s\n", OSStatusText(st));
    return 1;
  }
  // The server removes its arena as its very last step.
  char name[64];
  OSSharedArenaName(dir.c_str(), name, sizeof name);
  for (int i = 0; i < 3000; ++i) {
    int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) {
      std::printf("Server on %s has ended\n", dir.c_str());
      return 0;
    }
    close(fd);
    usleep(100000);
  }
  std::fprintf(stderr, "tavorn quit: the server has not ended yet\n");
  return 1;
}

// tavorn tell DIR ADDIN "command": puts a console command on the add-in's
// public queue "MQ$" + upper-cased add-in name.  Words after the add-in
// name are joined with single blanks.
#include <cstdio>
#include <string>

#include "commands.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"

int TavornCmdTell(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tavorn tell DIR ADDIN \"command\"\n");
    return 2;
  }
  std::string text;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) text += ' ';
    text += argv[i];
  }
  if (text.empty() || text.size() > 255) {
    std::fprintf(stderr, "tavorn tell: a console command holds 1 to 255 bytes\n");
    return 2;
  }
  std::string dir = TavornDataDirectory("tell", argv[1]);
  if (dir.empty() || !TavornAttachServer("tell", dir)) return 1;
  char name[MQ_MAX_NAMELEN + 1];
  MQPublicQueueName(argv[2], name, sizeof name);
  MQHANDLE q = 0;
  STATUS st = MQOpen(name, 0, &q);
  if (st == NOERROR) {
    st = MQPut(q, 0, text.data(), static_cast<WORD>(text.size()), 0);
    MQClose(q, 0);
  }
  OSSharedArenaDetach();
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn tell: %s: %s\n", argv[2], OSStatusText(st));
    return 1;
  }
  return 0;
}

// tavorn quit
#include <cstdio>

#include "commands.h"

int TavornCmdQuit(int, char**) {
  std::fprintf(stderr, "tavorn quit: not available yet\n");
  return 2;
}

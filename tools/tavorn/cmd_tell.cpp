// tavorn tell
#include <cstdio>

#include "commands.h"

int TavornCmdTell(int, char**) {
  std::fprintf(stderr, "tavorn tell: not available yet\n");
  return 2;
}

// tavorn log
#include <cstdio>

#include "commands.h"

int TavornCmdLog(int, char**) {
  std::fprintf(stderr, "tavorn log: not available yet\n");
  return 2;
}

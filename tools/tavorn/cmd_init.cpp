// tavorn init
#include <cstdio>

#include "commands.h"

int TavornCmdInit(int, char**) {
  std::fprintf(stderr, "tavorn init: not available yet\n");
  return 2;
}

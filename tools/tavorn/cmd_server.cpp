// tavorn server
#include <cstdio>

#include "commands.h"

int TavornCmdServer(int, char**) {
  std::fprintf(stderr, "tavorn server: not available yet\n");
  return 2;
}

// tavorn show
#include <cstdio>

#include "commands.h"

int TavornCmdShow(int, char**) {
  std::fprintf(stderr, "tavorn show: not available yet\n");
  return 2;
}

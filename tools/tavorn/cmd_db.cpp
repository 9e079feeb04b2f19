// tavorn db DIR dump NAME [NOTEID]: prints documents of a database.
#include <cstdio>

#include "commands.h"

int TavornCmdDb(int, char**) {
  std::fprintf(stderr, "tavorn db: not available yet\n");
  return 2;
}

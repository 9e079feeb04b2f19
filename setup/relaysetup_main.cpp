// relaysetup: the installer, started through the same glue as every
// program, with its own TavornMain (ins_main.cpp).
#include <cstdio>

#include "mta_start.h"

int main(int argc, char** argv) {
  // The installer takes no arguments: any (--help among them) gets the usage
  // line and installs nothing.
  if (argc > 1) {
    std::fputs("usage: relaysetup   (run in the kit directory; PATH names the server's program directory first, "
               "TAVORN_DATA its data directory)\n",
               stderr);
    return 2;
  }
  return tavorn_start(argc, argv, TavornMain);
}

// relaysetup: the installer, started through the same glue as every
// program, with its own TavornMain (ins_main.cpp).
#include "mta_start.h"

int main(int argc, char** argv) { return tavorn_start(argc, argv, TavornMain); }

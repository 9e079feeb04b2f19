// The mailrelay program: the controller add-in that the server starts.
#include "mta_start.h"

int main(int argc, char** argv) { return tavorn_main(argc, argv); }

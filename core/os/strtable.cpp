// The server's string table: numbered texts 13000-14400 that the relay's
// tasks load with OSLoadString.  The numbers and the arguments each caller
// formats into a text are fixed by the callers; the wording is ours.
#include "os_internal.h"

namespace {

const struct OSStatusText kStringTable[] = {
    {13056, "mailrelay"},
};

}  // namespace

const struct OSStatusText* OSStringTable(std::size_t* count) {
  *count = sizeof kStringTable / sizeof kStringTable[0];
  return kStringTable;
}

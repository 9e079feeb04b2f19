// "libtavorn.so" of the tests: the server's core library as the framework
// binds its entries at run time, here the C entry ZDBDbIDSet.  It is served
// by the core linked into the test program that loads it, which exports its
// symbols, so the handles it is given are the program's own.
#include "zdbdatabase.h"

namespace shim {

extern "C" __attribute__((visibility("default"))) STATUS ZDBDbIDSet(HANDLE db, const TIMEDATE* dbId) {
  return ::ZDBDbIDSet(db, dbId);
}

}  // namespace shim

// Reads a whole data stream of a queued message into a string, for the
// conversion tests and the conversion fuzz target, which both check what
// the task queued.
#pragma once

#include <string>

#include "wqs.h"

namespace xotest {

// The bytes of stream `name` of msg; what was read before a failure, or
// nothing when the stream cannot be opened.
inline std::string ReadStream(WQSMsg* msg, const char* name) {
  WQSDataStreamBlock dsb{};
  std::string out;
  if (WQSOpenDataStreamBlock(msg, name, &dsb) != NOERROR) return out;
  WORD state = 1;
  char buf[8192];
  for (int guard = 0; guard < 100000; ++guard) {
    DWORD n = 0;
    if (WQSGetDataStreamBlock(msg, &dsb, &state, buf, sizeof buf, &n) != NOERROR) break;
    out.append(buf, n);
    if (n == 0 || state == WQ_READ_END) break;
  }
  WQSCloseDataStreamBlock(&dsb);
  return out;
}

}  // namespace xotest

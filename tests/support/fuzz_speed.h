// Speed settings of the fuzz targets whose inputs go through a whole task
// (its queue, its databases, the conversion libraries): every input
// allocates and frees a few megabytes and touches some twenty thousand
// features.  Include in one source file of each such target; call
// EntropicOff from its LLVMFuzzerInitialize.
#pragma once

#include <cstring>
#include <vector>

// Behind AddressSanitizer's default 256 MB quarantine every allocation
// lands on fresh pages, which cost more than the conversion; with 16 MB a
// use after free within an input or the next few is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace fuzzspeed {

// The entropic schedule's bookkeeping of rare features costs more than an
// input of such a target: off (-entropic=0 put on the command line that
// libFuzzer reads after LLVMFuzzerInitialize) unless the command line names
// it.
inline void EntropicOff(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-entropic", 9) == 0) return;
  static char flag[] = "-entropic=0";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace fuzzspeed

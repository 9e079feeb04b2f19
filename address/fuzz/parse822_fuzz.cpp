// libFuzzer driver for the RFC 822 address parser: any byte string must
// give 0, 2 or 3 without a crash, and an accepted address always has a
// domain and bounded texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asconfig.h"
#include "asparse822.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size > 1100 ? 1100 : size);
  text = text.c_str();  // the parser takes NUL-terminated text
  szLocalPart[0] = szDomain[0] = 0;
  STATUS rc = ASParse822Address(text.c_str());
  if (rc != 0 && rc != 2 && rc != 3) std::abort();
  if (rc == 0 && (szDomain[0] == 0 || std::strlen(szDomain) > 1023 || std::strlen(szLocalPart) > 1023))
    std::abort();
  return 0;
}

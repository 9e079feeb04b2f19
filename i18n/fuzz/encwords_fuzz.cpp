// libFuzzer driver for the decoding of encoded words in a header run: any
// byte string decodes without a crash, and as the words' bytes are passed
// on unconverted (a charset named "x" is refused), the result is never
// longer than the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "i18n_rfc1522.h"
#include "mtai18n.h"

namespace {

int PassBytes(void*, const char* charset, const std::uint8_t* bytes, std::uint32_t n, char** out,
              std::uint32_t* outLength) {
  if (std::strcmp(charset, "x") == 0) return MTAi18nE_CharsetUnsupported;
  *out = static_cast<char*>(std::malloc(n + 1));
  if (*out == nullptr) return MTAi18nE_NoMemory;
  if (n) std::memcpy(*out, bytes, n);
  (*out)[n] = '\0';
  *outLength = n;
  return MTAi18nE_Success;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  I18nBuffer out;
  const auto n = static_cast<std::uint32_t>(size);
  const int rc = I18nDecodeEncodedWords(reinterpret_cast<const char*>(data), n, PassBytes, nullptr, out);
  if (rc != MTAi18nE_Success) std::abort();
  if (out.length() > n) std::abort();
  return 0;
}

// Fuzz target: arbitrary bytes as UCS-2 enriched text converted into rich
// text by a session of the library (found with its resource file and the
// table library through LD_LIBRARY_PATH, as in a server's tasks).  The
// conversion must end with a result or an error, never crash or hang, and
// a result must be freed cleanly.
#include <cstdint>
#include <cstdlib>

#include "cvsdesc.h"
#include "cvsmime2rt.h"
#include "fuzz_session.h"
#include "wpcvs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t session = FuzzSession();
  if (session == 0) std::abort();  // no session: the run proves nothing
  // The first byte sets colour support (0 to 3), the rest is the text.
  if (size < 1) return 0;
  std::uint32_t support = data[0] & 3;
  wpCVSSetConfig(session, wpkCVSSELColorSupport, sizeof support, &support);
  BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(size - 1), const_cast<std::uint8_t*>(data + 1)};
  cvsBFDesc out{};
  if (cvsConvertMIMEToRichText(session, &in, nullptr, kMIMEModeNoDesc, &out) == 0) cvsBuffFileDescFree(session, &out);
  return 0;
}

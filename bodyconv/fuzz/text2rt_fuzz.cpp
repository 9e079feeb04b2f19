// Fuzz target: arbitrary bytes as a plain-text body part in one of a few
// charsets, converted into rich text through the exported call of a
// session of the library (found with its resource file and the table
// library through LD_LIBRARY_PATH, as in a server's tasks).  Two leading
// bytes choose the charset, mode, colour support, plain-text support, end
// of line and how many trailing bytes are colour runs.  The conversion must
// end with a result or an error, never crash or hang, and a result must be
// freed cleanly.
#include <cstdint>
#include <cstdlib>

#include "fuzz_session.h"
#include "wpcvs.h"

namespace {

constexpr std::uint16_t kCharsets[] = {CSID_ASCII, CSID_UCS2, CSID_UTF8, CSID_ISO2022JP, CSID_EUCJP_JA, CSID_8859_1, CSID_SJIS, CSID_KOI8R};
const char* const kLineEnds[] = {"\r\n", "\n", "\r", "##"};
constexpr std::uint32_t kColourRuns = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t session = FuzzSession();
  if (session == 0) std::abort();  // no session: the run proves nothing
  if (size < 2) return 0;
  const std::uint16_t charset = kCharsets[data[0] & 7];
  const auto mode = static_cast<std::uint16_t>((data[0] >> 3) & 3);
  std::uint32_t colour = (data[0] >> 5) & 3;
  if (colour == 3) colour = kColourRuns;  // enriched colour is not read from plain text
  std::uint32_t plainText = data[0] >> 7;
  wpCVSSetConfig(session, wpkCVSSELColorSupport, sizeof colour, &colour);
  wpCVSSetConfig(session, wpkCVSSELPlainTextSupport, sizeof plainText, &plainText);
  wpCVSSetConfig(session, wpkCVSSELEOLString, 0, kLineEnds[data[1] & 3]);
  std::size_t textSize = size - 2;
  std::size_t runSize = data[1] >> 2;
  if (colour != kColourRuns || runSize > textSize) runSize = 0;
  textSize -= runSize;
  BFDesc text{kBFDescMemory, static_cast<std::uint32_t>(textSize), const_cast<std::uint8_t*>(data + 2)};
  BFDesc runs{kBFDescMemory, static_cast<std::uint32_t>(runSize), const_cast<std::uint8_t*>(data + 2 + textSize)};
  BPDesc desc{kBPTypePlainText, 0, charset, 0, nullptr, nullptr, nullptr, nullptr};
  std::uint32_t result = 0;
  if (wpCVSConvertTextToRichText(session, &text, runSize ? &runs : nullptr, &desc, mode, &result) == 0)
    wpCVSObjectFree(result);
  return 0;
}

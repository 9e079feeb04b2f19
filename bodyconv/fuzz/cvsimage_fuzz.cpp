// Fuzz target: image extraction over arbitrary records through a session
// of the library.  The input is read as chunks (kind, length, bytes) that
// become stored records of the image kinds with correct headers, so that
// the fuzzer reaches the bitmap, segment and table fields; with the first
// byte odd the input is taken as a record stream as it is.  Every image
// record met is extracted; each extraction must end with a result or an
// error, never crash or hang, and a result must be freed cleanly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cdget.h"
#include "cvsdesc.h"
#include "fuzz_session.h"
#include "wpcvs.h"

namespace {

constexpr std::uint16_t kKinds[] = {0x94, 0x95, 0x96, 0x97, 0x98, 0xFF93, 0x81};

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Chunks of (kind, length, bytes) as stored records with their headers.
std::vector<std::uint8_t> Records(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 2 <= size;) {
    const std::uint16_t kind = kKinds[data[i] % (sizeof kKinds / sizeof kKinds[0])];
    std::size_t n = data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    if (kind == 0x81) {
      out.push_back(0x81);
      out.push_back(2);
    } else if (kind >> 8 == 0xFF) {
      Put16(out, kind);
      Put16(out, static_cast<std::uint32_t>(4 + n));
    } else {
      Put16(out, kind);
      const std::uint32_t length = static_cast<std::uint32_t>(6 + n);
      Put16(out, length);
      Put16(out, length >> 16);
    }
    if (kind != 0x81) out.insert(out.end(), data + i, data + i + n);
    if (out.size() & 1) out.push_back(0);
    i += kind == 0x81 ? 0 : n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t session = FuzzSession();
  if (session == 0) std::abort();  // no session: the run proves nothing
  if (size < 1) return 0;
  std::vector<std::uint8_t> body =
      data[0] & 1 ? std::vector<std::uint8_t>(data + 1, data + size) : Records(data + 1, size - 1);
  BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(body.size()), body.data()};
  std::uint32_t reader = 0;
  if (cvsCDGetBegin(session, &in, kCDGetRecords, &reader) != 0) return 0;
  const std::uint16_t mode = data[0] & 2 ? 1 : 0;
  for (int step = 0; step < 64; ++step) {
    void* record = nullptr;
    std::uint16_t key = 0, end = 0;
    std::uint32_t length = 0;
    if (cvsCDGetNextRecord(reader, &record, &key, &length, &end) != 0 || end) break;
    if (key == 0x81) continue;
    cvsBFDesc out{};
    if (cvsCDGetImage(reader, key, record, mode, &out) == 0) cvsBuffFileDescFree(session, &out);
  }
  cvsCDGetEnd(reader);
  return 0;
}

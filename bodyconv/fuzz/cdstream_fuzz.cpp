// Fuzz target: arbitrary bytes as a rich-text buffer read record by
// record.  The reader must end or refuse without reading past the input,
// always move on, and give the same record again after one step back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFF0u) return 0;
  // An exact-size copy, so that any read past the input shows.
  std::vector<std::uint8_t> input(data, data + size);
  cvsCDStream s;
  if (cvsCDStreamOpenMemory(&s, input.data(), static_cast<std::uint32_t>(input.size()), kCDModeRecords) != 0)
    return 0;
  for (int n = 0; n < 100000; ++n) {
    std::uint32_t before = s.position;
    void* rec;
    std::uint16_t key, end;
    std::uint32_t length;
    if (cvsCDStreamNextRecord(&s, &rec, &key, &length, &end) != 0 || end) break;
    if (s.position <= before || length < 2) std::abort();
    if (n % 3 == 0) {
      std::vector<std::uint8_t> first(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length);
      if (cvsCDStreamUnget(&s) != 0 || s.position != before) std::abort();
      std::uint16_t key2;
      if (cvsCDStreamNextRecord(&s, &rec, &key2, &length, &end) != 0 || key2 != key ||
          first != std::vector<std::uint8_t>(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length))
        std::abort();
    }
  }
  cvsCDStreamClose(&s);
  return 0;
}

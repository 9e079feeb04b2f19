// Fuzz target: arbitrary bytes as a rich-text body read by the reader's
// cursor with the texts translated from KMBCS into UCS-2 (sessions of the
// built table library, ../bin/krvcsx13.tlb from the test directory), every
// style name and hotspot tested for body-part markers and descriptor
// fields.  Nothing may be read past the input or a record, the cursor must
// end or refuse, and one step back must give the same record again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdmarker.h"
#include "cdreader.h"
#include "cssession.h"
#include "cstlb.h"
#include "ods.h"

namespace {

constexpr int kMaxRecords = 20000;

struct Sessions {
  bool ready = false;
  wpSTRSession ucs2 = 0, kmbcs = 0;
  Sessions() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    static const std::string path = std::string(bin ? bin : "../bin") + "/krvcsx13.tlb";
    const char* names[] = {path.c_str(), nullptr};
    if (wpSTRSetTLBPath(names, kTLBSearchUserOnly) != 0) return;
    ready = wpSTROpenStrSession(&ucs2, -2, nullptr, CSID_UCS2) == 0 && wpSTROpenStrSession(&kmbcs, -2, nullptr, CSID_KMBCS) == 0;
  }
};

// What the renderer does with markers: style names, and hotspot data read
// as a marker's visible text, signature and fields.
void Inspect(std::uint16_t key, const std::uint8_t* rec, std::uint32_t length) {
  std::uint16_t isMarker = 0;
  std::uint32_t id = 0;
  if (key == RTSIG_STYLE_NAME) cvsCDMarkerOfStyleName(rec, length, &isMarker, &id);
  if (key != RTSIG_HOTSPOT_BEGIN || length < sizeof(RT_HOTSPOT_BEGIN)) return;
  std::uint16_t dataLength = static_cast<std::uint16_t>(rec[12] | (rec[13] << 8));
  if (sizeof(RT_HOTSPOT_BEGIN) + dataLength > length) std::abort();  // the reader checked it
  const std::uint8_t* data = rec + sizeof(RT_HOTSPOT_BEGIN);
  for (std::uint32_t marker : {kMarkerBPDesc, kMarkerFileItem}) cvsCDMarkerSignature(data, dataLength, marker, &isMarker);
  cvsCDDescFields fields;
  cvsCDParseDescFields(data, dataLength, &fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sessions s;
  if (!s.ready) std::abort();  // no sessions: the run proves nothing
  if (size > 0xFFFFFFF0u) return 0;
  std::vector<std::uint8_t> input(data, data + size);  // exact size: a read past it shows
  cvsCDReaderCore r;
  if (cvsCDReaderOpen(&r, input.data(), static_cast<std::uint32_t>(input.size()), nullptr, kCDModeRecords, true,
                      s.ucs2, s.kmbcs) != 0)
    return 0;
  for (int n = 0; n < kMaxRecords; ++n) {
    void* rec;
    std::uint16_t key, end;
    std::uint32_t length;
    if (cvsCDReaderNextRecord(&r, &rec, &key, &length, &end) != 0 || end) break;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(rec);
    if (length < 2 || (key == RTSIG_TEXT && length > 0xFFFF)) std::abort();
    Inspect(key, bytes, length);
    if (n % 3 == 0) {
      std::vector<std::uint8_t> first(bytes, bytes + length);
      std::uint16_t key2;
      if (cvsCDReaderUnget(&r) != 0 || cvsCDReaderNextRecord(&r, &rec, &key2, &length, &end) != 0 || key2 != key ||
          first != std::vector<std::uint8_t>(static_cast<std::uint8_t*>(rec), static_cast<std::uint8_t*>(rec) + length))
        std::abort();
    }
  }
  cvsCDReaderClose(&r);
  return 0;
}

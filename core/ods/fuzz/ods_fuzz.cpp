// Fuzz target: arbitrary bytes as a rich-text record stream.  Every whole
// record is converted into host form and back, which must give its bytes
// again; and the input's tail is converted as a fixed part of the kind its
// first byte picks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFF0u) return 0;
  DWORD n = static_cast<DWORD>(size);
  for (DWORD at = 0; at < n;) {
    RT_RECORD rec;
    if (!RTRecordAt(data, n, at, &rec, nullptr)) break;
    std::vector<BYTE> host(RTHostLength(rec));
    RTRecordToHost(rec, host.data());
    const ODS_KIND* k = ODSKindOfKey(rec.Key);
    if (k && k->Header == rec.Header && rec.Length >= ODSLength(k->Type)) {
      std::vector<BYTE> back(rec.Length);
      void* p = back.data();
      ODSWriteMemory(&p, k->Type, host.data(), 1);
      std::memcpy(static_cast<BYTE*>(p), host.data() + k->HostLength, host.size() - k->HostLength);
      if (std::memcmp(back.data(), rec.Data, rec.Length) != 0) std::abort();
    } else if (host.size() != rec.Length || std::memcmp(host.data(), rec.Data, rec.Length) != 0) {
      std::abort();
    }
    DWORD next = RTNextOffset(rec, n);
    if (next <= at) std::abort();  // the walk must always move on
    at = next;
  }
  if (size >= 1) {
    std::size_t count = 0;
    const ODS_KIND* kinds = ODSKinds(&count);
    const ODS_KIND& k = kinds[data[0] % count];
    if (size - 1 >= ODSLength(k.Type)) {
      std::vector<BYTE> host(k.HostLength);
      void* p = const_cast<std::uint8_t*>(data + 1);
      ODSReadMemory(&p, k.Type, host.data(), 1);
      if (p != data + 1 + ODSLength(k.Type)) std::abort();
    }
  }
  return 0;
}

// libFuzzer driver for the translation engine and the converters through
// sessions of the built table library (../bin/krvcsx13.tlb from the test
// directory): the first byte picks a source charset, the rest is its text,
// translated to UCS-2 and to KMBCS into rooms with canaries behind them.
// Nothing may be read past the text or written past the room.
#include <cstdlib>
#include <cstring>
#include <string>

#include "csxlatecopy.h"
#include "cssession.h"
#include "cstlb.h"
#include "fuzz_support.h"

namespace {

constexpr CSID kAsn1 = CSID_ASN1;
constexpr std::size_t kAsn1Header = 5;  // tag byte and u32 length
const CSID kSources[] = {CSID_EUCTW, CSID_ASN1, CSID_ISO2022JP, CSID_ISO2022_JPMB, CSID_EUCJP_JA, CSID_ISO2022KR, CSID_UTF7, CSID_UTF8, CSID_SJIS, CSID_KSC5601, CSID_BIG5, CSID_GB, CSID_KMBCS, CSID_T61, CSID_8859_1, CSID_KOI8R, CSID_ASCII};
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];

struct Sessions {
  bool ready = false;
  wpSTRSession source[kSourceCount] = {};
  wpSTRSession ucs2 = 0, kmbcs = 0;
  Sessions() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    static const std::string path = std::string(bin ? bin : "../bin") + "/krvcsx13.tlb";
    const char* names[] = {path.c_str(), nullptr};
    if (wpSTRSetTLBPath(names, kTLBSearchUserOnly) != 0) return;
    for (int i = 0; i < kSourceCount; ++i)
      if (wpSTROpenStrSession(&source[i], -2, nullptr, kSources[i]) != 0) return;
    ready = wpSTROpenStrSession(&ucs2, -2, nullptr, CSID_UCS2) == 0 && wpSTROpenStrSession(&kmbcs, -2, nullptr, CSID_KMBCS) == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sessions s;
  if (!s.ready || size == 0) return 0;
  const CSID srcCharset = kSources[data[0] % kSourceCount];
  const wpSTRSession src = s.source[data[0] % kSourceCount];
  const std::vector<std::uint8_t> text = FuzzInput(data + 1, size - 1, false);
  std::vector<std::uint8_t> terminated = FuzzInput(data + 1, size - 1, true);
  // Only its header bounds an ASN.1 string without a count: the caller
  // vouches for it, so the header gets the length of the text behind it.
  bool uncounted = true;
  if (srcCharset == kAsn1) {
    uncounted = terminated.size() > kAsn1Header;
    if (uncounted) {
      const std::uint32_t n = static_cast<std::uint32_t>(terminated.size() - kAsn1Header - 1);
      std::memcpy(terminated.data() + 1, &n, sizeof n);
    }
  }
  for (wpSTRSession dst : {s.ucs2, s.kmbcs}) {
    for (std::size_t room : {std::size_t(0), std::size_t(3), text.size() * 4 + 8}) {
      wptSTRDetailStructTag d{};
      FuzzOutput out(room);
      // Counted: the copy of the text has no terminator behind it.
      std::vector<std::uint8_t> copy(text);
      wpSTRnCpyXlateDefault(dst, src, reinterpret_cast<char*>(out.data()), static_cast<std::uint32_t>(room),
                            reinterpret_cast<char*>(copy.data()), static_cast<std::uint32_t>(copy.size()), 1,
                            0x20, &d);
      out.CheckCanaries();
      if (!uncounted) continue;
      FuzzOutput out2(room);
      std::vector<std::uint8_t> copy2(terminated);
      wpSTRnCpyXlateDefault(dst, src, reinterpret_cast<char*>(out2.data()), static_cast<std::uint32_t>(room),
                            reinterpret_cast<char*>(copy2.data()), 0xFFFFFFFFu, 0, 2, &d);
      out2.CheckCanaries();
    }
  }
  return 0;
}

// libFuzzer driver for the translation engine and the converters through
// sessions of the built table library (../bin/krvcsx13.tlb from the test
// directory): the first byte picks a source charset, the rest is its text,
// translated to UCS-2 and to KMBCS into rooms with canaries behind them.
// Nothing may be read past the text or written past the room.  The one
// pass into UTF-8 writes what the translation into UCS-2 of what it took
// holds, in UTF-8, and the same again at once (through the direct values
// of the characters the first call entered, once the session's memo is
// made); the one pass out of UTF-8 (the text read as UTF-8, into the
// charset the first byte picks next) writes what the UTF-8 decoder and the
// translation from UCS-2 write for what it took.
#include <cstdlib>
#include <cstring>
#include <string>

#include "csxlatecopy.h"
#include "cssession.h"
#include "cstlb.h"
#include "fuzz_support.h"

namespace {

// The UTF-8 of UCS-2 units without surrogates (what the one pass takes).
std::vector<std::uint8_t> Utf8Of(const std::uint8_t* units, std::size_t bytes) {
  std::vector<std::uint8_t> u8;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const unsigned u = units[i] | (units[i + 1] << 8);
    if (u < 0x80) {
      u8.push_back(static_cast<std::uint8_t>(u));
    } else if (u < 0x800) {
      u8.push_back(static_cast<std::uint8_t>(0xC0 | (u >> 6)));
      u8.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
    } else {
      u8.push_back(static_cast<std::uint8_t>(0xE0 | (u >> 12)));
      u8.push_back(static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)));
      u8.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
    }
  }
  return u8;
}

constexpr CSID kAsn1 = CSID_ASN1;
constexpr std::size_t kAsn1Header = 5;  // tag byte and u32 length
constexpr CSID kSources[] = {CSID_EUCTW, CSID_ASN1, CSID_ISO2022JP, CSID_ISO2022_JPMB, CSID_EUCJP_JA, CSID_ISO2022KR, CSID_UTF7, CSID_UTF8, CSID_SJIS, CSID_KSC5601, CSID_BIG5, CSID_GB, CSID_KMBCS, CSID_T61, CSID_8859_1, CSID_KOI8R, CSID_ASCII};
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];
constexpr int kUtf8Index = 7;  // CSID_UTF8 in kSources
static_assert(kSources[kUtf8Index] == CSID_UTF8);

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
  for (std::size_t room : {std::size_t(0), std::size_t(3), text.size() * 3 + 8}) {
    FuzzOutput out(room);
    std::uint32_t consumed = 0, written = 0;
    wpSTRnXlateUtf8Prefix(s.ucs2, src, reinterpret_cast<char*>(out.data()), static_cast<std::uint32_t>(room),
                          reinterpret_cast<const char*>(text.data()), static_cast<std::uint32_t>(text.size()),
                          &consumed, &written);
    out.CheckCanaries();
    if (written > room || consumed > text.size()) std::abort();
    FuzzOutput again(room);
    std::uint32_t consumedAgain = 0, writtenAgain = 0;
    wpSTRnXlateUtf8Prefix(s.ucs2, src, reinterpret_cast<char*>(again.data()), static_cast<std::uint32_t>(room),
                          reinterpret_cast<const char*>(text.data()), static_cast<std::uint32_t>(text.size()),
                          &consumedAgain, &writtenAgain);
    again.CheckCanaries();
    if (consumedAgain != consumed || writtenAgain != written ||
        (written > 0 && std::memcmp(again.data(), out.data(), written) != 0))
      std::abort();
    if (consumed == 0) continue;
    std::vector<std::uint8_t> taken(text.begin(), text.begin() + consumed);
    std::vector<std::uint8_t> units(4 * taken.size() + 8);
    wptSTRDetailStructTag d{};
    if (wpSTRnCpyXlateDefault(s.ucs2, src, reinterpret_cast<char*>(units.data()), static_cast<std::uint32_t>(units.size()),
                              reinterpret_cast<char*>(taken.data()), consumed, 1, 0x20 | 0x04, &d) != 0 ||
        d.sourceBytes != consumed || Utf8Of(units.data(), d.outputBytes) != std::vector<std::uint8_t>(out.data(), out.data() + written))
      std::abort();
  }
  {
    // The text as UTF-8, into the charset of the next pick.
    const wpSTRSession dst = s.source[(data[0] / kSourceCount) % kSourceCount];
    for (std::size_t room : {std::size_t(0), std::size_t(3), text.size() * 4 + 8}) {
      FuzzOutput out(room);
      std::uint32_t consumed = 0, written = 0;
      wpSTRnXlateFromUtf8Prefix(dst, s.ucs2, reinterpret_cast<char*>(out.data()), static_cast<std::uint32_t>(room),
                                reinterpret_cast<const char*>(text.data()), static_cast<std::uint32_t>(text.size()),
                                &consumed, &written);
      out.CheckCanaries();
      if (written > room || consumed > text.size()) std::abort();
      if (consumed == 0) continue;
      std::vector<std::uint8_t> taken(text.begin(), text.begin() + consumed);
      std::vector<std::uint8_t> units(2 * taken.size() + 8);
      wptSTRDetailStructTag d{};
      if (wpSTRnCpyXlateDefault(s.ucs2, s.source[kUtf8Index], reinterpret_cast<char*>(units.data()),
                                static_cast<std::uint32_t>(units.size()), reinterpret_cast<char*>(taken.data()),
                                consumed, 1, 0x20 | 0x04, &d) != 0 ||
          d.sourceBytes != consumed)
        std::abort();
      std::vector<std::uint8_t> native(4 * taken.size() + 8);
      wptSTRDetailStructTag e{};
      if (wpSTRnCpyXlateDefault(dst, s.ucs2, reinterpret_cast<char*>(native.data()),
                                static_cast<std::uint32_t>(native.size()), reinterpret_cast<char*>(units.data()),
                                d.outputBytes, 1, 0x20 | 0x04, &e) != 0 ||
          e.sourceBytes != d.outputBytes || (e.resultFlags & 1) != 0 ||
          std::vector<std::uint8_t>(native.data(), native.data() + e.outputBytes) !=
              std::vector<std::uint8_t>(out.data(), out.data() + written))
        std::abort();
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

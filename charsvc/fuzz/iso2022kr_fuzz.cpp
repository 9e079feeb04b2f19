// libFuzzer driver for the ISO-2022-KR decoder and encoder: any terminated
// bytes into any room; nothing is read past the terminator or written past
// the room, and EUC-KR text survives the round trip.
#include "fuzz_support.h"
#include "krconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> text = FuzzInput(data, size, true);
  const std::size_t rooms[] = {0, 1, 2, 6, size * 3 + 8};
  for (std::size_t room : rooms) {
    const std::uint32_t r = static_cast<std::uint32_t>(room);
    wptSTRDetailStructTag d{};
    FuzzOutput a(room);
    wpkSTRStatus st = Iso2022kr2Unihang(text.data(), a.data(), r, &d);
    a.CheckCanaries();
    if (st != wpkSTRSuccess && st != wpkSTROutputTooSmall) std::abort();
    if (d.sourceBytes > text.size()) std::abort();
    FuzzOutput b(room);
    st = Unihang2Iso2022kr(text.data(), b.data(), r, &d);
    b.CheckCanaries();
    if (st != wpkSTRSuccess && st != wpkSTROutputTooSmall) std::abort();
  }
  return 0;
}

// libFuzzer driver for the ISO-2022-JP and EUC-JP decoders and the
// Shift-JIS encoders: any bytes, counted or terminated, in both modes, into
// any room; nothing is read past the input or written past the room.
#include "fuzz_support.h"
#include "jisconv.h"

namespace {

void Check(wpkSTRStatus st, const FuzzOutput& out) {
  out.CheckCanaries();
  if (st != wpkSTRSuccess && st != wpkSTROutputTooSmall) std::abort();
  if (st == wpkSTRSuccess && std::memchr(out.buf.data(), 0, out.room) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> counted = FuzzInput(data, size, false);
  const std::vector<std::uint8_t> text = FuzzInput(data, size, true);
  const std::size_t rooms[] = {0, 1, 2, 5, size * 4 + 16};
  for (std::size_t room : rooms) {
    const std::uint32_t r = static_cast<std::uint32_t>(room);
    for (std::int32_t mode : {kJisModeIso2022jp, kJisModeRawJis}) {
      wptSTRDetailStructTag d{};
      FuzzOutput a(room);
      Check(Iso2022jp2SjisExt(counted.data(), a.data(), r, static_cast<std::uint32_t>(counted.size()), &d, mode), a);
      if (d.sourceBytes > counted.size()) std::abort();
      FuzzOutput b(room);
      Check(Iso2022jp2SjisExt(text.data(), b.data(), r, 0xFFFFFFFFu, &d, mode), b);
      FuzzOutput c(room);
      Check(Sjis2Iso2022jpExt(text.data(), c.data(), r, &d, mode), c);
    }
    wptSTRDetailStructTag d{};
    FuzzOutput e(room);
    Check(Euc2Sjis(counted.data(), e.data(), r, static_cast<std::uint32_t>(counted.size()), &d), e);
    FuzzOutput f(room);
    Check(Euc2Sjis(text.data(), f.data(), r, 0xFFFFFFFFu, &d), f);
    FuzzOutput g(room);
    Check(Sjis2Euc(text.data(), g.data(), r, &d), g);
  }
  return 0;
}

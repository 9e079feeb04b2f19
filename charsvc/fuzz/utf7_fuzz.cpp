// libFuzzer driver for the UTF-7 decoder and encoder: any bytes, counted or
// terminated, into any room; the decoded text re-encodes and decodes back.
#include "fuzz_support.h"
#include "utfconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool terminated : {false, true}) {
    const std::vector<std::uint8_t> in = FuzzInput(data, size, terminated);
    const std::size_t rooms[] = {0, 1, 3, in.size() * 2 + 2};
    for (std::size_t room : rooms) {
      FuzzOutput out(room);
      const std::uint8_t* s = in.data();
      std::uint8_t* t = out.data();
      const int r = ConvertUTF7toUCS2(&s, terminated ? nullptr : in.data() + in.size(), &t, out.data() + room, terminated);
      out.CheckCanaries();
      if (r < 0 || r > 3 || s > in.data() + in.size()) std::abort();
      if (room < in.size() * 2 + 2) continue;
      if (r == kUtfTargetFull) std::abort();
      // Round trip of the decoded units (terminator mode would stop at a zero unit).
      const std::uint8_t* u = out.data();
      const std::size_t need = MeasureUCS2toUTF7(u, t, 1, 1, 0);
      FuzzOutput enc(need);
      std::uint8_t* e = enc.data();
      if (ConvertUCS2toUTF7(&u, t, &e, enc.data() + need, 1, 1, 0) != kUtfConverted) std::abort();
      enc.CheckCanaries();
      FuzzOutput dec(static_cast<std::size_t>(t - out.data()));
      const std::uint8_t* es = enc.data();
      std::uint8_t* d = dec.data();
      if (ConvertUTF7toUCS2(&es, e, &d, dec.data() + dec.room, 0) != kUtfConverted) std::abort();
      dec.CheckCanaries();
      if (static_cast<std::size_t>(d - dec.data()) != dec.room || std::memcmp(dec.data(), out.data(), dec.room) != 0)
        std::abort();
    }
  }
  return 0;
}

// libFuzzer driver for the UTF-8 decoder: any bytes, counted or terminated,
// into any room, never read past the input or write past the room, and the
// output always re-encodes.
#include "fuzz_support.h"
#include "utfconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool terminated : {false, true}) {
    const std::vector<std::uint8_t> in = FuzzInput(data, size, terminated);
    const std::size_t rooms[] = {0, 1, 3, in.size(), in.size() * 2 + 2};
    for (std::size_t room : rooms) {
      FuzzOutput out(room);
      const std::uint8_t* s = in.data();
      std::uint8_t* t = out.data();
      const int r = ConvertUTF8toUCS2(&s, terminated ? nullptr : in.data() + in.size(), &t, out.data() + room, terminated);
      out.CheckCanaries();
      if (r < 0 || r > 3 || s < in.data() || s > in.data() + in.size()) std::abort();
      if (room >= in.size() * 2 && r == kUtfTargetFull) std::abort();
      // What was decoded is well-formed UCS-2 for the encoder.
      const std::uint8_t* u = out.data();
      std::vector<std::uint8_t> back((static_cast<std::size_t>(t - out.data()) / 2) * 3 + 1);
      std::uint8_t* b = back.data();
      if (ConvertUCS2toUTF8(&u, t, &b, back.data() + back.size(), 0) != kUtfConverted) std::abort();
    }
    std::vector<std::uint32_t> ucs4(in.size() + 1);
    const std::uint8_t* s = in.data();
    std::uint32_t* t4 = ucs4.data();
    ConvertUTF8toUCS4(&s, in.data() + in.size(), &t4, ucs4.data() + ucs4.size());
    std::vector<std::uint16_t> utf16(in.size() + 1);
    s = in.data();
    std::uint16_t* t16 = utf16.data();
    ConvertUTF8toUTF16(&s, in.data() + in.size(), &t16, utf16.data() + utf16.size());
  }
  return 0;
}

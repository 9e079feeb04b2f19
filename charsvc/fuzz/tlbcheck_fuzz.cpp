// libFuzzer target: the table library file check, and lookups in every
// table of an image that passes it (which must then never read outside it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cslookup.h"
#include "tlb_check.h"
#include "tlb_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the image is caught.
  std::vector<std::uint8_t> image(data, data + size);
  if (!tlb::check_file(image.data(), image.size(), nullptr)) return 0;
  const std::size_t n = tlb::tlb_get_u16(image.data() + tlb::kFileCountOffset);
  const std::size_t h = std::size_t(tlb::tlb_get_u16(image.data() + tlb::kFileHeaderSize1Offset)) +
                        tlb::tlb_get_u16(image.data() + tlb::kFileHeaderSize2Offset);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t block = 0;
    if (!tlb::block_of_header(image.data(), image.size(), tlb::kFileHeadersOffset + i * h, &block)) return 0;
    const std::uint8_t* b = image.data() + block;
    std::vector<const std::uint8_t*> descs;
    if (tlb::tlb_get_u16(b + tlb::kHdrClass) == tlb::kClassXlate) {
      descs.push_back(b + tlb::kHdrFirstDescriptor);
      descs.push_back(b + tlb::tlb_get_u32(b + tlb::kHdrSecondDescOffset));
    } else {
      descs.push_back(b + tlb::kHdrDescriptor);
    }
    const std::uint32_t keys[] = {0, 0x41, 0x0180, 0x1010A6, 0x10889F, 0xFFFF, 0x12345678, 0xFFFFFFFF};
    for (const std::uint8_t* d : descs)
      for (std::uint32_t key : keys)
        for (std::uint32_t room : {0u, 1u, 2u, 4u, 16u}) {
          std::uint8_t out[16];
          std::uint32_t outSize = room, status = 0;
          const std::uint8_t src[4] = {0x41, 0x42, 0, 0};
          KNLINT_lookup_key(d, key, out, &outSize, &status, 1, room & 2, src, 2);
        }
  }
  return 0;
}

// tlbxlate: translates single characters through the library's lookup
// engine, for the table tests.  Reads "D KEY" lines (D 1: from the first
// charset of translation table N, 2: from the second; KEY hex, the key the
// table holds) and prints "D KEY VALUE" for each key the engine maps, VALUE
// the bytes it wrote (KMBCS in its full form, group bytes kept).
//
//   tlbxlate TLB_FILE N < keys
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cslookup.h"
#include "cssession.h"
#include "cstlb.h"

namespace {

constexpr std::uint32_t kRoom = 26;  // what the translation gives one character

int fail(const char* what, std::uint32_t status) {
  std::fprintf(stderr, "tlbxlate: %s (status 0x%X)\n", what, status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tlbxlate TLB_FILE N < keys\n");
    return 2;
  }
  const char* names[] = {argv[1], nullptr};
  if (wpkSTRStatus st = wpSTRSetTLBPath(names, kTLBSearchUserOnly)) return fail("no table library path", st);
  const std::uint8_t* first = nullptr;
  std::uint16_t count = 0, size = 0;
  std::uint32_t fh = 0;
  if (wpkSTRStatus st = wpSTRIGetTableHeaders(&first, &count, &size, &fh)) return fail("no table library", st);
  int n = std::atoi(argv[2]);
  if (n < 1 || n > count) return fail("no such table", 0);
  const std::uint8_t* block = nullptr;
  if (wpkSTRStatus st = wpSTRILoadTable(first + std::size_t(n - 1) * size, &block, &fh)) return fail("no block", st);
  CSID charsets[2];
  if (wpkSTRStatus st = KNL_get_table_xlate_charsets(block, &charsets[0], &charsets[1])) return fail("not a translation table", st);
  wpSTRSession sessions[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
    if (wpkSTRStatus st = wpSTROpenStrSession(&sessions[i], -2, nullptr, charsets[i])) return fail("no session", st);

  int d = 0;
  unsigned key = 0;
  while (std::scanf("%d %x", &d, &key) == 2) {
    if (d != 1 && d != 2) return fail("bad input", 0);
    const QNO_INFO* s = KNL_session(sessions[d - 1]);
    std::uint8_t src[8] = {};
    std::uint32_t len = 0;
    if (charsets[d - 1] == CSID_UCS2) {
      std::uint16_t unit = static_cast<std::uint16_t>(key);
      std::memcpy(src, &unit, 2);
      len = 2;
    } else {
      for (int b = 3; b >= 0; --b)
        if (len || (key >> (8 * b)) & 0xFF || b == 0) src[len++] = static_cast<std::uint8_t>(key >> (8 * b));
    }
    const std::uint8_t* p = src;
    std::uint8_t out[kRoom] = {};
    std::uint32_t outSize = kRoom, status = 0;
    std::uint32_t read = KNLINT_lookup(&p, kLkModeNoCombine, block, out, &outSize, &status, s, kLkXlateMode);
    if (status > kLkCombined || outSize == 0) continue;
    if (read != len) {
      std::printf("%d %X read %u of %u bytes\n", d, key, read, len);
      continue;
    }
    std::printf("%d %X ", d, key);
    for (std::uint32_t i = 0; i < outSize; ++i) std::printf("%02X", out[i]);
    std::printf("\n");
  }
  wpSTRCloseStrSession(sessions[0]);
  wpSTRCloseStrSession(sessions[1]);
  return 0;
}

// libFuzzer target: the text functions on arbitrary text of every kind of
// session (the first byte picks the session), which must never read past
// the terminator; KMBCS text is also read as a compose key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cscharlookup.h"
#include "cscomposekey.h"
#include "cslookup.h"
#include "cssession.h"
#include "cstext.h"
#include "fuzz_tables.h"

namespace {

constexpr CSID kCharsets[] = {CSID_UCS2, CSID_KMBCS, CSID_SJIS, CSID_BIG5, CSID_8859_1, CSID_EUCTW};
wpSTRSession g_sessions[std::size(kCharsets)];

// The sessions, over a table library with a property table for every
// charset.
bool set_up() {
  FuzzWithPropertyLibrary("cstext_fuzz", [] {
    for (std::size_t i = 0; i < std::size(kCharsets); ++i)
      if (wpSTROpenStrSession(&g_sessions[i], -2, nullptr, kCharsets[i]) != 0) std::abort();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 1) return 0;
  const std::size_t which = data[0] % std::size(kCharsets);
  const wpSTRSession s = g_sessions[which];
  // The text, terminated as its session needs, in a buffer of exact size.
  const bool ucs2 = kCharsets[which] == CSID_UCS2;
  std::vector<char> text(data + 1, data + size);
  if (ucs2 && text.size() % 2) text.pop_back();
  text.push_back(0);
  if (ucs2) text.push_back(0);
  const char* str = text.data();
  std::uint32_t chars = 0, bytes = 0;
  wpSTRLen(s, str, &chars);
  wpSTRLenBytes(s, str, &bytes);
  std::uint32_t walked = 0;
  for (const char* p = str; walked < chars; ++walked) {
    for (auto pred : {wpSTRIsalpha, wpSTRIsalnum, wpSTRIsdigit, wpSTRIslower, wpSTRIsupper, wpSTRIsspace, wpSTRIspunct,
                      wpSTRIsxdigit, wpSTRIscntrl, wpSTRIsascii, wpSTRIsforcebrk, wpSTRIsleadbyte, wpSTRIsopenpunct})
      pred(s, p);
    const char* next = p;
    wpSTRNext(s, &next);
    if (next == p) std::abort();  // a character that is no step
    const char* back = next;
    wpSTRPrevExt(s, str, &back);
    p = next;
  }
  const char* end = str;
  for (std::uint32_t i = 0; i < chars; ++i) wpSTRNext(s, &end);
  std::uint32_t nbytes = 0;
  wpSTRnLenBytes(s, str, chars, &nbytes);
  if (!ucs2 && nbytes != static_cast<std::uint32_t>(end - str)) std::abort();
  // One engine lookup per character through the property table.
  QNO_INFO* q = KNL_session(s);
  const std::uint8_t* table = KNL_table(q, 13);
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(str);
  const std::uint8_t* textEnd = reinterpret_cast<const std::uint8_t*>(str) + text.size() - (ucs2 ? 2 : 1);
  while (table && src < textEnd && (ucs2 ? (src[0] | src[1]) != 0 : src[0] != 0)) {
    std::uint8_t out[8];
    std::uint32_t room = sizeof out, status = 0;
    const std::uint8_t* before = src;
    KNLINT_lookup(&src, 0, table, out, &room, &status, q, 0);
    if (src == before) break;
    if (src > textEnd) std::abort();  // read past the terminator
  }
  if (kCharsets[which] == CSID_KMBCS) {
    // Each character's size and half pitch, and the whole text as a
    // compose key (a group and a code, or a key for the table).
    const std::uint8_t* k = reinterpret_cast<const std::uint8_t*>(str);
    std::uint8_t out[16];
    while (*k != 0) {
      const std::uint32_t n = KNLINT_sized2INT(k, q->optGroup);
      if (n == 0 || k + n > textEnd) std::abort();  // no step, or past the terminator
      const std::uint8_t* c = k;
      std::uint32_t room = sizeof out;
      KNLINT_tohalfpitch(q, &c, out, &room);
      if (c > textEnd) std::abort();
      k += n;
    }
    std::uint32_t room = sizeof out;
    KNL_compose_key(q, reinterpret_cast<const std::uint8_t*>(str), out, &room);
  }
  if (ucs2) {
    std::vector<std::uint8_t> block(64);
    std::vector<std::uint16_t> back(40);
    std::vector<std::uint16_t> units(text.size() / 2);
    std::memcpy(units.data(), text.data(), units.size() * 2);
    const std::uint16_t* u = units.data();
    for (int guard = 0; guard < 10000; ++guard) {
      std::uint16_t count = 0, flags = 0;
      wpSTRRunLenEncode(block.data(), &u, static_cast<std::uint32_t>(block.size()), &count, &flags);
      wpSTRRunLenDecode(back.data(), block.data(), count, flags);
      if (*u == 0) break;
    }
  }
  return 0;
}

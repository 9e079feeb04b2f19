// Translation through a middle session (see csxlatethrough.h).
#include "csxlatethrough.h"

#include <cstdlib>
#include <cstring>

#include "csxlate.h"
#include "csxlatecopy.h"
#include "csxlatefn.h"

namespace {

// The UCS-2 text of a header string fits here; a longer text takes the heap.
constexpr std::uint32_t kStackMidBytes = 2048;
// UCS-2 bytes per source byte at first (two per character, and room for
// the values of more than one unit); a text that needs more is translated
// again into the room its first translation counted.
constexpr std::uint32_t kMidBytesPerByte = 4;
constexpr std::uint32_t kMidTerminator = 2;
constexpr int kMidAttempts = 4;

// The bytes of a terminated text in the session's charset (a two-byte NUL
// for UCS-2).
std::uint32_t TextBytes(const QNO_INFO* s, const std::uint8_t* text) {
  std::uint32_t n = 0;
  if (s->charset == CSID_UCS2) {
    while (text[n] != 0 || text[n + 1] != 0) n += 2;
    return n;
  }
  return static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text)));
}

// The two translations, src into mid into dst, both in the string form,
// terminated.  The UCS-2 text goes into a buffer on the stack when it fits.
// A retry after a UCS-2 text too long reads the source as the first try
// left it, which reads the same: bit 7 set after a shift and a swapped
// byte-order mark turned stay so.
wpkSTRStatus TwoPasses(QNO_INFO* dst, QNO_INFO* mid, QNO_INFO* src, std::uint8_t* out, std::uint32_t outSize,
                       std::uint8_t* source, std::uint32_t* outBytes) {
  std::uint8_t stackMid[kStackMidBytes];
  std::uint64_t room = std::uint64_t{TextBytes(src, source)} * kMidBytesPerByte + kMidTerminator;
  std::uint8_t* heap = nullptr;
  wpkSTRStatus st = wpkSTROutputTooSmall;
  bool midFits = false;
  for (int attempt = 0; attempt < kMidAttempts && st == wpkSTROutputTooSmall; ++attempt) {
    std::uint8_t* midText = stackMid;
    if (room > kStackMidBytes) {
      std::free(heap);
      heap = room > UINT32_MAX ? nullptr : static_cast<std::uint8_t*>(std::malloc(room));
      if (heap == nullptr) return wpkSTROutOfMemory;
      midText = heap;
    }
    wptSTRDetailStructTag d{};
    st = KNL_nCpyXlateDefault(mid, src, midText, static_cast<std::uint32_t>(room), source, kToNul, 0,
                              kXlateTerminate, &d);
    if (st == wpkSTRSuccess) {
      midFits = true;
      wptSTRDetailStructTag d2{};
      st = KNL_nCpyXlateDefault(dst, mid, out, outSize, midText, kToNul, 0, kXlateTerminate, &d2);
      *outBytes = d2.outputBytes;
      break;
    }
    // The count covers the whole UCS-2 text; never less than twice the room.
    const std::uint64_t counted = std::uint64_t{d.outputBytes} + kMidTerminator;
    room = counted > 2 * room ? counted : 2 * room;
  }
  std::free(heap);
  // A UCS-2 text that still did not fit its counted room: the count was wrong.
  return st == wpkSTROutputTooSmall && !midFits ? wpkSTRFailure : st;
}

// The one pass that can take the leading text, if any: into UTF-8 when
// dst writes UTF-8 from UCS-2 by the UTF-8 converter (the engine or the
// Japanese converter reading src into mid), out of UTF-8 when mid reads it
// by the UTF-8 converter (the engine writing dst's charset from mid).
// Three sessions, neither end UCS-2.  Attaches the two translation tables
// as the two passes would; a table that fails is left to them to report.
enum class OnePass { kNone, kIntoUtf8, kOutOfUtf8 };

OnePass OnePassOf(QNO_INFO* dst, QNO_INFO* mid, QNO_INFO* src) {
  if (dst == mid || dst == src || mid == src || dst->charset == CSID_UCS2 || src->charset == CSID_UCS2)
    return OnePass::kNone;
  if (dst->charset != CSID_UTF8 && src->charset != CSID_UTF8) return OnePass::kNone;
  if (wpSTRISetupXlateTables(src, mid, 1) != wpkSTRSuccess || wpSTRISetupXlateTables(mid, dst, 1) != wpkSTRSuccess)
    return OnePass::kNone;
  const wptSTRCallbackBlockTag* toMid = mid->callbacks;
  const wptSTRCallbackBlockTag* toDst = dst->callbacks;
  if (dst->charset == CSID_UTF8)
    return toDst != nullptr && toDst->xlate == &wpSTRIXlateFNUTF8 ? OnePass::kIntoUtf8 : OnePass::kNone;
  return toMid != nullptr && toMid->xlate == &wpSTRIXlateFNUTF8 ? OnePass::kOutOfUtf8 : OnePass::kNone;
}

}  // namespace

wpkSTRStatus KNL_CpyXlateThrough(QNO_INFO* dst, QNO_INFO* mid, QNO_INFO* src, std::uint8_t* out,
                                 std::uint32_t outSize, std::uint8_t* source, std::uint32_t* outBytes) {
  if (outBytes == nullptr) return wpkSTRFailure;
  *outBytes = 0;
  if (dst == nullptr || mid == nullptr || src == nullptr || source == nullptr || mid->charset != CSID_UCS2)
    return wpkSTRFailure;
  std::uint32_t consumed = 0, written = 0;
  const OnePass one = out != nullptr && outSize > 0 ? OnePassOf(dst, mid, src) : OnePass::kNone;
  if (one != OnePass::kNone) {
    // The one-byte NUL of dst's charset is kept room for, as the second
    // pass keeps it; the one passes take a counted source.
    const std::uint32_t length = TextBytes(src, source);
    char* o = reinterpret_cast<char*>(out);
    const char* text = reinterpret_cast<const char*>(source);
    const wpkSTRStatus st =
        one == OnePass::kIntoUtf8
            ? wpSTRnXlateUtf8Prefix(mid->handle, src->handle, o, outSize - 1, text, length, &consumed, &written)
            : wpSTRnXlateFromUtf8Prefix(dst->handle, mid->handle, o, outSize - 1, text, length, &consumed, &written);
    if (st != wpkSTRSuccess) return st;
    if (consumed == length) {
      out[written] = 0;
      *outBytes = written;
      return wpkSTRSuccess;
    }
  }
  // The rest from the first character the one pass did not take.
  std::uint32_t rest = 0;
  const wpkSTRStatus st = TwoPasses(dst, mid, src, out == nullptr ? nullptr : out + written, outSize - written,
                                    source + consumed, &rest);
  *outBytes = written + rest;
  return st;
}

wpkSTRStatus wpSTRCpyXlateThrough(wpSTRSession dst, wpSTRSession mid, wpSTRSession src, char* out,
                                  std::uint32_t outSize, char* source, std::uint32_t* outBytes) {
  return KNL_CpyXlateThrough(KNL_session(dst), KNL_session(mid), KNL_session(src), reinterpret_cast<std::uint8_t*>(out),
                             outSize, reinterpret_cast<std::uint8_t*>(source), outBytes);
}

// The UTF-7 and UTF-8 translate functions: whole translations between
// those charsets and UCS-2 by the routines of utfconv.h.
#include <cstdint>

#include "csxlate.h"
#include "csxlatefn.h"
#include "utfconv.h"

namespace {

enum class Utf { k7, k8 };

wpkSTRStatus XlateUtf(Utf utf, QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,
                      std::uint8_t** source, std::uint32_t length, std::uint32_t flags,
                      wptSTRDetailStructTag* detail) {
  if (dst == nullptr || src == nullptr || source == nullptr || *source == nullptr) return wpkSTRFailure;
  const CSID charset = utf == Utf::k7 ? CSID_UTF7 : CSID_UTF8;
  const bool decode = src->charset == charset;
  // A length of -1 is never a count, whatever the flags (0x20 also means
  // KMBCS to ISO-2022 switching to the engine).
  const bool counted = (flags & kXlateCounted) != 0 && length != kToNul;
  const std::uint8_t* s = *source;
  const std::uint8_t* sourceEnd = counted ? s + length : nullptr;
  const bool terminate = (flags & kXlateTerminate) != 0;
  const std::uint32_t termSize = decode ? 2 : 1;
  // Room for the terminator is kept back from the text.
  std::uint8_t* targetEnd = nullptr;
  if (room != kRoomUnbounded) {
    const std::uint32_t text = terminate ? (room > termSize ? room - termSize : 0) : room;
    targetEnd = out + text;
  }
  const int stopAtNul = counted ? 0 : 1;
  std::uint8_t* t = out;
  int r;
  if (decode)
    r = utf == Utf::k7 ? ConvertUTF7toUCS2(&s, sourceEnd, &t, targetEnd, stopAtNul)
                       : ConvertUTF8toUCS2(&s, sourceEnd, &t, targetEnd, stopAtNul);
  else
    r = utf == Utf::k7 ? ConvertUCS2toUTF7(&s, sourceEnd, &t, targetEnd, 1, 1, stopAtNul)
                       : ConvertUCS2toUTF8(&s, sourceEnd, &t, targetEnd, stopAtNul);
  std::uint32_t written = static_cast<std::uint32_t>(t - out);
  std::uint32_t consumed = static_cast<std::uint32_t>(s - *source);
  std::uint32_t produced = written;
  if (r == kUtfTargetFull) {
    // The counts cover the whole translation, so that a caller can size
    // its buffer from them.
    const std::uint8_t* all = *source;
    if (decode)
      produced = 2 * static_cast<std::uint32_t>(utf == Utf::k7 ? MeasureUTF7toUCS2(all, sourceEnd, stopAtNul)
                                                               : MeasureUTF8toUCS2(all, sourceEnd, stopAtNul));
    else
      produced = static_cast<std::uint32_t>(utf == Utf::k7 ? MeasureUCS2toUTF7(all, sourceEnd, 1, 1, stopAtNul)
                                                           : MeasureUCS2toUTF8(all, sourceEnd, stopAtNul));
  }
  if (terminate && out != nullptr && (room == kRoomUnbounded || room >= termSize)) {
    t[0] = 0;
    if (termSize == 2) t[1] = 0;
  }
  *source += consumed;
  if (detail != nullptr) {
    detail->resultFlags = 0;
    detail->sourceBytes += consumed;
    detail->outputBytes += produced;
    detail->sourceChars += decode ? consumed : consumed / 2;
    detail->translatedChars += decode ? produced / 2 : produced;
  }
  return r == kUtfTargetFull ? wpkSTROutputTooSmall : wpkSTRSuccess;
}

}  // namespace

WPSTR_XLATE_FN(wpSTRIXlateFNUTF7) {
  (void)binaryForm;
  (void)param;
  return XlateUtf(Utf::k7, dst, src, out, room, source, length, flags, detail);
}

WPSTR_XLATE_FN(wpSTRIXlateFNUTF8) {
  (void)binaryForm;
  (void)param;
  return XlateUtf(Utf::k8, dst, src, out, room, source, length, flags, detail);
}

// Copy with translation (see csxlatecopy.h).
#include "csxlatecopy.h"

#include "csxlate.h"
#include "jisdirect.h"
#include "tlb_format.h"

namespace {
constexpr wpkSTRStatus kEngineFailure = 1;  // what wpSTRnCpyXlateDefault reports for other engine failures
}

// Sets up the pair's table, then hands the text to the destination's converter or, when there is
// none, to the engine. Both get kRoomUnbounded, so nothing here bounds what is written to out.
wpkSTRStatus KNL_nCpyXlate(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint8_t* source,
                           std::uint32_t length, std::uint16_t flags) {
  if (dst == nullptr || src == nullptr || out == nullptr || source == nullptr) return wpkSTRFailure;
  const wpkSTRStatus st = wpSTRISetupXlateTables(src, dst, 1);
  if (st != wpkSTRSuccess) return st;
  // Without kXlateTerminate the engine is asked to zero-fill: a count of 10 whose NUL comes after
  // 4 characters still fills the whole count. The two flags exclude each other only in this
  // direction, as a caller may pass both.
  if ((flags & kXlateTerminate) == 0) flags |= kXlateFillZeros;
  const wptSTRCallbackBlockTag* cb = dst->callbacks;
  if (cb != nullptr && cb->xlate != nullptr) {
    wptSTRDetailStructTag detail{};
    // The converter takes the address of the source pointer; a local copy keeps any change to it
    // away from this function's own argument.
    std::uint8_t* p = source;
    return cb->xlate(dst, src, out, kRoomUnbounded, &p, length, 0, flags, &detail, cb->xlateParam);
  }
  // A converter's status goes back unchanged above, but each engine failure becomes wpkSTRFailure
  // here. No detail is passed, so the counts are not available to callers of this form.
  return KNL_xlate_string(source, length, src, out, kRoomUnbounded, flags, dst, nullptr) == wpkSTRSuccess ? wpkSTRSuccess
                                                                                                     : wpkSTRFailure;
}

wpkSTRStatus KNL_nCpyXlateDefault(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t outSize,
                                  std::uint8_t* source, std::uint32_t length, std::int32_t binary,
                                  std::uint16_t flags, wptSTRDetailStructTag* detail) {
  if (dst == nullptr || src == nullptr || source == nullptr) return wpkSTRFailure;
  const wpkSTRStatus st = wpSTRISetupXlateTables(src, dst, 1);
  if (st != wpkSTRSuccess) return st;
  const wptSTRCallbackBlockTag* cb = dst->callbacks;
  // 0x8000 is the top bit of the 16-bit flags, so the comparison holds exactly when that bit is
  // clear. A converter that needs the table for its own destination sets the bit; without it the
  // call would come straight back to the converter.
  if (cb != nullptr && cb->xlate != nullptr && flags < kXlateToEngine) {
    std::uint8_t* p = source;
    return cb->xlate(dst, src, out, outSize, &p, length, binary != 0 ? 1 : 0, flags, detail, cb->xlateParam);
  }
  // The routing bit ends here: 0x8002 reaches the engine as 0x0002.
  const std::uint16_t engineFlags = flags & static_cast<std::uint16_t>(~kXlateToEngine);
  const wpkSTRStatus r = binary != 0 ? KNL_b_xlate_string(source, length, src, out, outSize, engineFlags, dst, detail)
                                     : KNL_xlate_string(source, length, src, out, outSize, engineFlags, dst, detail);
  // The cut-output status passes through because the detail's counts then tell the caller how much
  // room the whole output needs.
  if (r == wpkSTRSuccess || r == wpkSTROutputTooSmall) return r;
  return kEngineFailure;
}

wpkSTRStatus wpSTRnCpyXlate(wpSTRSession dst, wpSTRSession src, char* out, char* source, std::uint32_t length,
                            std::uint16_t flags) {
  return KNL_nCpyXlate(KNL_session(dst), KNL_session(src), reinterpret_cast<std::uint8_t*>(out),
                       reinterpret_cast<std::uint8_t*>(source), length, flags);
}

wpkSTRStatus wpSTRCpyXlate(wpSTRSession dst, wpSTRSession src, char* out, char* source, std::uint16_t flags) {
  // kXlateTerminate is added to the caller's flags, which also keeps KNL_nCpyXlate from adding the
  // zero fill, for which an open length has no count.
  return wpSTRnCpyXlate(dst, src, out, source, kToNul, static_cast<std::uint16_t>(flags | kXlateTerminate));
}

wpkSTRStatus wpSTRnCpyXlateDefault(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                                   char* source, std::uint32_t length, std::int32_t binary, std::uint16_t flags,
                                   wptSTRDetailStructTag* detail) {
  return KNL_nCpyXlateDefault(KNL_session(dst), KNL_session(src), reinterpret_cast<std::uint8_t*>(out), outSize,
                              reinterpret_cast<std::uint8_t*>(source), length, binary, flags, detail);
}

namespace {

// The common start of both one passes: the counts zeroed, the arguments
// checked (the session on the UTF-8 side is the UCS-2 one) and the pair's
// tables set up; *d and *s get the sessions.
wpkSTRStatus StartPrefix(wpSTRSession dst, wpSTRSession src, const char* out, const char* source,
                         std::uint32_t* consumed, std::uint32_t* written, bool utf8IsDst, QNO_INFO** d,
                         QNO_INFO** s) {
  // The two count pointers are checked first because they are written next. Later failures then
  // leave both counts at 0, so a caller never reads stale progress.
  if (consumed == nullptr || written == nullptr) return wpkSTRFailure;
  *consumed = 0;
  *written = 0;
  *d = KNL_session(dst);
  *s = KNL_session(src);
  if (*d == nullptr || *s == nullptr || out == nullptr || source == nullptr) return wpkSTRFailure;
  // Into UTF-8 the destination must be the UCS-2 session, from UTF-8 the source: UTF-8 has no
  // session of its own in these passes and stands in for the UCS-2 side.
  if ((utf8IsDst ? *d : *s)->charset != CSID_UCS2) return wpkSTRFailure;
  return wpSTRISetupXlateTables(*s, *d, 1);
}

}  // namespace

wpkSTRStatus wpSTRnXlateUtf8Prefix(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                                   const char* source, std::uint32_t length, std::uint32_t* consumed,
                                   std::uint32_t* written) {
  QNO_INFO* d = nullptr;
  QNO_INFO* s = nullptr;
  const wpkSTRStatus st = StartPrefix(dst, src, out, source, consumed, written, true, &d, &s);
  if (st != wpkSTRSuccess) return st;
  const wptSTRCallbackBlockTag* cb = d->callbacks;
  // A code converter translates into dst: the Japanese ones take their
  // common text in one pass too.
  if (cb != nullptr && cb->xlate != nullptr)
    return KNLINT_jis_utf8_prefix(d, s, reinterpret_cast<const std::uint8_t*>(source), length,
                                  reinterpret_cast<std::uint8_t*>(out), outSize, consumed, written);
  return KNL_b_xlate_utf8_prefix(reinterpret_cast<const std::uint8_t*>(source), length, s,
                                 reinterpret_cast<std::uint8_t*>(out), outSize, d, consumed, written);
}

wpkSTRStatus wpSTRnXlateFromUtf8Prefix(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                                       const char* source, std::uint32_t length, std::uint32_t* consumed,
                                       std::uint32_t* written) {
  QNO_INFO* d = nullptr;
  QNO_INFO* s = nullptr;
  const wpkSTRStatus st = StartPrefix(dst, src, out, source, consumed, written, false, &d, &s);
  if (st != wpkSTRSuccess) return st;
  const wptSTRCallbackBlockTag* cb = d->callbacks;
  // Success with both counts still 0 tells the caller that nothing was taken and the whole text
  // goes through the two passes.
  if (cb != nullptr && cb->xlate != nullptr) return wpkSTRSuccess;  // a code converter translates into dst
  return KNL_b_xlate_from_utf8_prefix(reinterpret_cast<const std::uint8_t*>(source), length, s,
                                      reinterpret_cast<std::uint8_t*>(out), outSize, d, consumed, written);
}

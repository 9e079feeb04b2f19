// Copy with translation between buffers and files (see csxlateext.h).
#include "csxlateext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "csfile.h"
#include "cstext.h"
#include "csxlate.h"

namespace {

// The zeroed slack also ends a text that has no NUL of its own, for one-byte and two-byte units
// alike.
constexpr std::uint32_t kFileSlack = 8;   // bytes allocated beyond a source file or a copied source
constexpr std::uint32_t kGrowSlack = 4;   // bytes allocated beyond the reported output
// One retry is enough to size the buffer from a measured length, since the counts of a cut first
// run cover the whole output.
constexpr int kAttempts = 2;

// First output size for n source units.
std::uint32_t GetNewSize(std::uint32_t n, CSID srcCs, CSID dstCs) {
  // Rounds up to an even byte count, 7 to 8, in 64 bits so that the sum before the cast cannot
  // wrap.
  auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>((v + 1) & ~std::uint64_t(1)); };
  // About one and a half bytes per source unit plus a margin: 12 units give (36 + 7) / 2 = 21,
  // rounded to 22. The estimates need not be the worst case, because a library buffer that proves
  // too small is grown after the first attempt.
  if (dstCs == CSID_KMBCS || dstCs == CSID_KMBCS_VAR) return even((3ull * n + 6 + 1) / 2);
  if (srcCs == CSID_UCS2) return even(std::uint64_t(n) + 2);
  // Two bytes for each source unit and 4 more, which leaves room for the two-byte terminator: 5
  // units give 14.
  if (dstCs == CSID_UCS2) return static_cast<std::uint32_t>(2ull * n + 4);
  return static_cast<std::uint32_t>(2ull * n + 20);
}

// Reads a whole file into a new buffer (8 bytes of zeros beyond it).
wpkSTRStatus ReadSourceFile(const char* name, char** text, std::uint32_t* size, std::uint32_t* bits) {
  std::FILE* f = nullptr;
  if (name == nullptr || wpFILEOpen(name, "rb", &f) != kFILEOk) {
    *bits |= kExtSourceFileFailed;
    return wpkSTRReadFailed;
  }
  std::uint32_t n = 0;
  wpkSTRStatus st = wpkSTRSuccess;
  // The upper limit keeps the size plus the slack within 32 bits. An empty file is accepted and
  // yields a buffer of zeros.
  if (wpFILESize(f, &n) != kFILEOk || n > 0xFFFFFFFFu - kFileSlack) {
    *bits |= kExtSourceFileFailed;
    st = wpkSTRReadFailed;
  } else if ((*text = static_cast<char*>(std::calloc(std::size_t(n) + kFileSlack, 1))) == nullptr) {
    *bits |= kExtSourceFileFailed | kExtNoOutputMemory;
    st = wpkSTROutOfMemory;
  } else if (n > 0 && wpFILERead(f, *text, n) != kFILEOk) {
    *bits |= kExtSourceFileFailed;
    // The buffer is released and the pointer cleared here because the caller returns at once on
    // failure and frees nothing.
    std::free(*text);
    *text = nullptr;
    st = wpkSTRReadFailed;
  }
  wpFILEClose(f);
  *size = n;
  return st;
}

// A copy of a caller's source, for the translation writes its source (bit
// 7 after an ISO-2022 shift, UCS-2 after a byte-swapped mark).  It holds
// what the translation may read: length bytes (characters in the string
// form), up to and with the first NUL when the translation stops there (an
// ASN.1 string: as far as its header says, since its length holds zero
// bytes), and zero bytes behind.
wpkSTRStatus CopySource(wpSTRSession srcHandle, const QNO_INFO* src, const char* source, std::uint32_t length,
                        bool stringForm, bool stopsAtNul, char** copy) {
  // The largest 64-bit value means no limit; a source without a count is then bounded only by its
  // NUL or its ASN.1 header.
  std::uint64_t limit = UINT64_MAX;
  if (length != kToNul) {
    std::uint32_t bytes = length;
    // In the string form length counts characters, which may take several bytes each, so the
    // source session's charset decides how many bytes to copy.
    if (stringForm && wpSTRnLenBytes(srcHandle, source, length, &bytes) != wpkSTRSuccess) return wpkSTRFailure;
    limit = bytes;
  }
  std::uint64_t extent = limit;
  if (src->charset == CSID_ASN1) {
    constexpr std::uint32_t kAsn1Header = 5;  // tag byte, u32 text length
    // A count that ends within the header is copied as it is, without reading the text length.
    // Otherwise the copy ends at the header's length or the count, whichever is smaller: a text
    // length of 20 under a limit of 100 copies 25 bytes.
    extent = limit < kAsn1Header ? limit : kAsn1Header;
    if (limit > kAsn1Header) {
      std::uint32_t text = 0;
      // The length field starts at an odd offset, so it is copied out rather than read through a
      // cast pointer; its bytes are taken in the machine's own order.
      std::memcpy(&text, source + 1, sizeof text);
      extent = std::min<std::uint64_t>(limit, std::uint64_t(kAsn1Header) + text);
    }
  } else if (stopsAtNul) {
    // A UCS-2 NUL is two zero bytes on a unit boundary. In 41 00 00 42 the two middle zeros belong
    // to different units and do not end the text.
    const std::uint64_t unit = src->charset == CSID_UCS2 ? 2 : 1;
    std::uint64_t i = 0;
    while (i + unit <= limit && !(source[i] == 0 && (unit == 1 || source[i + 1] == 0))) i += unit;
    // When a NUL was found it is copied too. Otherwise the whole limit is copied, including an odd
    // last byte: a UCS-2 limit of 5 without a NUL stops the scan at 4 and still copies 5.
    extent = i + unit <= limit ? i + unit : limit;
  }
  if (extent > 0xFFFFFFFFu - kFileSlack) return wpkSTROutOfMemory;
  *copy = static_cast<char*>(std::calloc(std::size_t(extent) + kFileSlack, 1));
  if (*copy == nullptr) return wpkSTROutOfMemory;
  std::memcpy(*copy, source, std::size_t(extent));
  return wpkSTRSuccess;
}

// The translation through UCS-2 when no table joins the two charsets.
wpkSTRStatus ViaUnicode(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize, const char* source,
                        std::uint32_t* length, const wptSTRXlateExtControlTag* control, wpSTRXlateFN* fallback,
                        wpkSTRXlateExtReturnTag* ret) {
  // Runs wpSTRCpyXlateExt twice, source to UCS-2 and UCS-2 to destination, through a temporary
  // session and an intermediate buffer that are both released here.
  wpSTRSession ucs2 = 0;
  wpkSTRStatus st = wpSTROpenStrSession(&ucs2, -2, nullptr, CSID_UCS2);
  if (st != wpkSTRSuccess) return st;
  wptSTRXlateExtControlTag first = *control;
  // The first leg always writes to a library buffer, so options about the caller's output are
  // removed and left to the second leg. kExtNoUnicodeDetour makes a leg without a table fail
  // instead of starting another detour.
  first.flags = (control->flags & ~(kExtFillZeros | kExtKeepSize | kExtOutputFile)) | kExtLibraryBuffer | kExtNoUnicodeDetour;
  wpkSTRXlateExtReturnTag mid{};
  std::uint32_t len = *length;
  st = wpSTRCpyXlateExt(ucs2, src, nullptr, 0, source, &len, &first, fallback, &mid);
  // wpSTRCpyXlateExt reports memory trouble in the status bits even when it returns success, so
  // the bit is checked before the intermediate text is used.
  if (st == wpkSTRSuccess && (mid.status & kExtNoOutputMemory) != 0) st = wpkSTROutOfMemory;
  if (st == wpkSTRSuccess) {
    wptSTRXlateExtControlTag second = *control;
    // The first leg has already read the source file; with the flag left on, the second would read
    // it again instead of the intermediate text.
    second.flags = (control->flags & ~kExtSourceFile) | kExtNoUnicodeDetour;
    // The binary form counts bytes: a character count there would cut the
    // intermediate text short.
    const bool bytes = (control->flags & kExtDetourBytes) != 0 || (control->flags & kExtStringForm) == 0;
    // Three characters without a terminator are 6 bytes of UCS-2: the binary form needs the 6, the
    // string form the 3.
    std::uint32_t midLength = bytes ? mid.outputBytes : mid.translatedChars;
    st = wpSTRCpyXlateExt(dst, ucs2, out, outSize, mid.buffer, &midLength, &second, fallback, ret);
    // The second leg clears ret and counts the UCS-2 text as its source. The caller's own source
    // counts and the first leg's losses are therefore put in after it returns.
    ret->sourceBytes = mid.sourceBytes;
    ret->sourceChars = mid.sourceChars;
    ret->status |= mid.status & (kXlateDropped | kXlateSecondary | kXlateSubstituted);
  }
  wpSTRMemFree(mid.buffer);
  wpSTRCloseStrSession(ucs2);
  return st;
}

}  // namespace

// Works in a fixed order: table, source text, output buffer, fallback, translation with one retry,
// then delivery to a file, a library buffer or the caller's buffer. fileText owns the private
// source text throughout and must be freed on every exit after it is set. *length is only read;
// the results go to ret.
wpkSTRStatus wpSTRCpyXlateExt(wpSTRSession dstHandle, wpSTRSession srcHandle, char* out, std::uint32_t outSize,
                              const char* source, std::uint32_t* length, wptSTRXlateExtControlTag* control,
                              wpSTRXlateFN* fallback, wpkSTRXlateExtReturnTag* ret) {
  if (ret == nullptr || control == nullptr || length == nullptr) return wpkSTRFailure;
  // Cleared before anything can fail, since the steps below only add bits to ret->status.
  std::memset(ret, 0, sizeof *ret);
  QNO_INFO* dst = KNL_session(dstHandle);
  QNO_INFO* src = KNL_session(srcHandle);
  if (dst == nullptr || src == nullptr) return wpkSTRFailure;
  const std::uint32_t flags = control->flags;

  wpkSTRStatus st = wpSTRISetupXlateTables(src, dst, 1);
  if (st != wpkSTRSuccess) {
    // The legs of a detour carry the flag, so a missing table there returns its own status and the
    // recursion stays one level deep.
    if ((flags & kExtNoUnicodeDetour) == 0)
      st = ViaUnicode(dstHandle, srcHandle, out, outSize, source, length, control, fallback, ret);
    return st == wpkSTROutputTooSmall ? wpkSTRSuccess : st;
  }
  // Source length and engine flags.
  std::uint32_t len = *length;
  std::uint16_t engineFlags = 0;
  if ((flags & kExtNoUnicodeDetour) != 0) engineFlags |= kXlateSwitch2022;
  // Substitution has the opposite sense in the two layers: callers ask for it here, while the
  // engine does it unless told not to.
  if ((flags & kExtSubstitute) == 0) engineFlags |= kXlateNoSubst;
  char* fileText = nullptr;
  if ((flags & kExtSourceFile) != 0) {
    st = ReadSourceFile(control->sourceFile, &fileText, &len, &ret->status);
    if (st != wpkSTRSuccess) return st;
    source = fileText;
  }
  if (source == nullptr) {
    std::free(fileText);
    return wpkSTRFailure;
  }
  if ((flags & kExtCounted) != 0) {
    // Under kExtCounted a zero length means an empty text, which succeeds with zero counts and no
    // buffer. Without the flag, zero means up to the NUL.
    if (len == 0) {
      std::free(fileText);
      return wpkSTRSuccess;
    }
  } else {
    // An empty file takes this path as well, and the zero slack behind its buffer supplies the
    // NUL.
    if (len == 0) len = kToNul;
    // Zero fill wins over termination when both could apply; with kExtNoTerminator and no fill,
    // neither engine flag is set.
    if ((flags & kExtFillZeros) != 0) engineFlags |= kXlateFillZeros;
    else if ((flags & kExtNoTerminator) == 0) engineFlags |= kXlateTerminate;
  }
  const bool terminated = (engineFlags & kXlateTerminate) != 0;
  const std::uint32_t termSize = dst->charset == CSID_UCS2 ? 2 : 1;
  // A caller's text is translated from a copy (the file's text is ours
  // already).
  if (fileText == nullptr) {
    const bool stopsAtNul = len == kToNul || (engineFlags & (kXlateTerminate | kXlateFillZeros)) != 0;
    // The copy goes into fileText, so file text and copied text have a single owner and the same
    // cleanup.
    st = CopySource(srcHandle, src, source, len, (flags & kExtStringForm) != 0, stopsAtNul, &fileText);
    if (st != wpkSTRSuccess) return st;
  }
  char* text = fileText;

  // The output buffer.
  char* buf = out;
  std::uint32_t size = outSize;
  bool owned = false, temporary = false;
  // The library provides the block for every file output, and for a library buffer when the caller
  // gives no size. A nonzero outSize serves as the first size of a file's block.
  if ((outSize == 0 && (flags & kExtLibraryBuffer) != 0) || (flags & kExtOutputFile) != 0) {
    if (size == 0) size = GetNewSize(len == kToNul ? static_cast<std::uint32_t>(std::strlen(text)) : len, src->charset, dst->charset);
    void* block = nullptr;
    // A caller's existing block is resized rather than replaced, so it must be one that
    // wpSTRMemRealloc can take.
    if ((flags & kExtOutputFile) == 0 && out != nullptr) {
      block = out;
      st = wpSTRMemRealloc(&block, size);
    } else {
      st = wpSTRMemAllocate(size, 0, &block);
      // Without kExtLibraryBuffer the block only holds the text on its way to the file and is
      // freed before returning.
      temporary = (flags & kExtLibraryBuffer) == 0;
    }
    if (st != wpkSTRSuccess) {
      ret->status |= kExtNoOutputMemory | ((flags & kExtOutputFile) != 0 ? kExtOutputFileFailed : 0);
      std::free(fileText);
      return wpkSTROutOfMemory;
    }
    buf = static_cast<char*>(block);
    owned = true;
  }
  // With 0x200 a caller's buffer is the library's to grow as well.
  if ((flags & kExtLibraryBuffer) != 0) owned = true;
  // A plain caller's buffer is never reallocated; its output is cut at outSize instead.
  const bool mayGrow = owned;

  // The fallback stays installed on the destination session across both attempts and is removed
  // under the same condition at the end, so the session does not keep the caller's function after
  // this call.
  if ((flags & kExtUserFallback) != 0 && fallback != nullptr && *fallback != nullptr) {
    st = KNL_set_callback(dst, kCBUserFallback, reinterpret_cast<const void*>(*fallback), 0);
    if (st != wpkSTRSuccess) {
      ret->status |= kExtFallbackFailed;
      if (temporary) wpSTRMemFree(buf);
      std::free(fileText);
      return st;
    }
  }

  wptSTRDetailStructTag detail{};
  wpkSTRStatus result = wpkSTRSuccess;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The detail is cleared for each attempt so that the final counts describe the last run alone.
    detail = wptSTRDetailStructTag{};
    const wptSTRCallbackBlockTag* cb = dst->callbacks;
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(text);
    std::uint8_t* o = reinterpret_cast<std::uint8_t*>(buf);
    if (cb != nullptr && cb->xlate != nullptr)
      // A converter reads a counted source only as far as its count when
      // told so; without the flag it would read on to a NUL.
      result = cb->xlate(dst, src, o, size, &p, len, (flags & kExtStringForm) == 0 ? 1 : 0,
                         static_cast<std::uint16_t>(engineFlags | ((flags & kExtCounted) != 0 ? kXlateCounted : 0)),
                         &detail, cb->xlateParam);
    else if ((flags & kExtStringForm) != 0)
      result = KNL_xlate_string(p, len, src, o, size, engineFlags, dst, &detail);
    else
      result = KNL_b_xlate_string(p, len, src, o, size, engineFlags, dst, &detail);
    if (result != wpkSTROutputTooSmall) break;
    if (!mayGrow) {
      // The cut text stays in the caller's buffer and the function returns success; this bit is
      // how the caller learns that the output is incomplete.
      ret->status |= kExtNoOutputMemory;
      break;
    }
    if (attempt + 1 == kAttempts) break;
    void* block = buf;
    // The measured output, the terminator and a small slack: 100 bytes of UCS-2 ask for 100 + 2 +
    // 4 = 106.
    size = detail.outputBytes + termSize + kGrowSlack;
    if (wpSTRMemRealloc(&block, size) != wpkSTRSuccess) {
      ret->status |= kExtNoOutputMemory;
      result = wpkSTROutOfMemory;
      break;
    }
    buf = static_cast<char*>(block);
  }

  ret->sourceBytes = detail.sourceBytes;
  // The detail's count leaves the terminator out, so it is added for a complete output: 6 bytes of
  // UCS-2 text are reported as 8. The file write below uses this count and so writes the
  // terminator too.
  ret->outputBytes = detail.outputBytes + (terminated && result == wpkSTRSuccess ? termSize : 0);
  ret->sourceChars = detail.sourceChars;
  ret->translatedChars = detail.translatedChars;
  ret->status |= detail.resultFlags & (kXlateDropped | kXlateSecondary | kXlateSubstituted);

  if (result == wpkSTRSuccess && (flags & kExtOutputFile) != 0) {
    std::FILE* f = nullptr;
    bool ok = control->outputFile != nullptr && wpFILEOpen(control->outputFile, "wb", &f) == kFILEOk;
    if (ok) {
      ok = wpFILEWrite(f, buf, ret->outputBytes) == kFILEOk;
      // The close stands before the && so that it runs even after a failed write, and a failed
      // close also counts as a failed output.
      ok = wpFILEClose(f) == kFILEOk && ok;
    }
    if (!ok) {
      ret->status |= kExtOutputFileFailed;
      result = wpkSTRWriteFailed;
    }
  }
  if ((flags & kExtLibraryBuffer) != 0 && (flags & kExtOutputFile) == 0 && owned) {
    std::uint32_t keep = size;
    // The block keeps the caller's size or the output's, whichever is larger: outSize 200 with 50
    // bytes written keeps 200, with 300 written keeps 300. It is only ever shrunk to that size,
    // never enlarged.
    if ((flags & kExtKeepSize) != 0) keep = outSize > ret->outputBytes ? outSize : ret->outputBytes;
    if (keep > 0 && keep < size) {
      void* block = buf;
      if (wpSTRMemRealloc(&block, keep) == wpkSTRSuccess) buf = static_cast<char*>(block);
      else ret->status |= kExtNoOutputMemory;
    }
    // The flag is withheld after memory trouble, but the pointer is stored either way.
    if ((ret->status & kExtNoOutputMemory) == 0) ret->status |= kExtBufferHandedBack;
    ret->buffer = buf;
  } else if (temporary || (owned && (flags & kExtOutputFile) != 0)) {
    wpSTRMemFree(buf);
  }
  if ((flags & kExtUserFallback) != 0 && fallback != nullptr && *fallback != nullptr)
    KNL_set_callback(dst, kCBUserFallback, nullptr, 0);
  std::free(fileText);
  return result == wpkSTROutputTooSmall ? wpkSTRSuccess : result;
}

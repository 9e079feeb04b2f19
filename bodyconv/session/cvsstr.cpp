// String helpers of the library over the character set services.
#include "cvsstr.h"

#include <cstdio>
#include <cstring>

#include "cslinebrk.h"
#include "cvscolorcode.h"
#include "cssentence.h"
#include "cssession.h"
#include "csxlateext.h"
#include "cstext.h"

namespace {

constexpr std::uint32_t kStrStatusIgnored = 0x605;

// Moves *p over up to n characters of the session's text; it stops at the
// terminator, so a window larger than the text never leaves the text.
wpkCVSResult AdvanceChars(std::uint32_t strSession, std::uint32_t n, const char** p) {
  const char* at = *p;
  std::uint16_t nul = 0;
  // A terminator of two bytes selects this branch. Both bytes must be zero to stop, since a unit
  // such as 0x0100 has one zero byte. With n = 5 over the two units "ab", the pointer moves 4
  // bytes and rests on the terminator. A surrogate pair counts as two characters.
  if (at && wpSTRSizeofNull(strSession, &nul) == wpkSTRSuccess && nul == 2) {
    // A UCS-2 session: a character is a unit, the terminator a zero unit.
    for (std::uint32_t i = 0; i < n && (at[0] != 0 || at[1] != 0); ++i) at += 2;
    *p = at;
    return wpkCVSOK;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* before = at;
    wpkCVSResult r = cvsStrMapError(wpSTRNext(strSession, &at));
    if (r != wpkCVSOK) return r;
    // A pointer that did not move means the end of the text, so the rest of n is dropped. On an
    // error above, *p keeps its old place.
    if (at == before) break;
  }
  *p = at;
  return wpkCVSOK;
}

// The result of a search that moved *p when it found its place; not found
// advances *p by n characters instead.
wpkCVSResult FoundOrAdvance(wpkSTRStatus status, std::uint32_t strSession, std::uint32_t n, const char** p) {
  // Not found thus turns into success with *p at the end of the window or at the terminator,
  // whichever comes first. The caller cannot tell from the result whether a place was found.
  if (status == wpkSTRNotFound) return AdvanceChars(strSession, n, p);
  return cvsStrMapError(status);
}

}  // namespace

wpkCVSResult cvsStrMapError(std::uint32_t status) {
  if (status == wpkSTRSuccess || status == kStrStatusIgnored) return wpkCVSOK;
  // Missing tables keep their own code, 14, because callers retry on it; other failures become 1.
  // Statuses of yes-or-no queries go through cvsStrMapPropError instead.
  return status == wpkSTRNoTable ? wpkCVSNoCharsetTables : wpkCVSFailed;
}

wpkCVSResult cvsStrMapPropError(std::uint32_t status, std::uint16_t* isTrue) {
  if (!isTrue) return wpkCVSFailed;
  // *isTrue is written only for these two statuses. The ignored status also returns success but
  // leaves it alone, so callers set it beforehand, as the word search below does.
  if (status == wpkSTRTrue || status == wpkSTRSuccess) {
    *isTrue = status == wpkSTRTrue ? 1 : 0;
    return wpkCVSOK;
  }
  return cvsStrMapError(status);
}

wpkCVSResult cvsStrCharSetHubGet(std::uint32_t strSession, std::uint16_t* hub) {
  if (!hub) return wpkCVSFailed;
  wptSTRTableListTag* list = nullptr;
  wpkCVSResult r = cvsStrMapError(wpSTRGetTableList(strSession, kTableListXlate, &list));
  // The list ends at an entry with handle 0, so a first handle of 0 means that no translation
  // table is there.
  if (r == wpkCVSOK && (!list || list[0].handle == 0)) r = wpkCVSNoCharsetTables;
  if (r == wpkCVSOK) {
    wptSTRTableInfoTag info{};
    r = cvsStrMapError(wpSTRGetTableInfo(strSession, list[0].handle, &info));
    // Only the first table is examined. If its own charset is UCS-2 or KMBCS, that is the hub;
    // otherwise the charset on the table's other side is taken.
    if (r == wpkCVSOK)
      *hub = static_cast<std::uint16_t>(info.charset == CSID_UCS2 || info.charset == CSID_KMBCS ? info.charset
                                                                                                  : info.secondCharset);
  }
  if (list) wpSTRFreeTableList(list);
  return r;
}

std::uint32_t cvsStrNulSize(std::uint32_t strSession) {
  std::uint16_t size = 1;
  // The size is set back to 1 because a failed call may have changed it.
  if (wpSTRSizeofNull(strSession, &size) != wpkSTRSuccess) size = 1;
  return size;
}

wpkCVSResult cvsStrMeasureBounded(std::uint32_t strSession, const void* text, std::uint32_t maxBytes,
                                  std::uint32_t* bytes) {
  if (!text || !bytes) return wpkCVSFailed;
  const auto* p = static_cast<const unsigned char*>(text);
  std::uint32_t unit = cvsStrNulSize(strSession);
  // Stepping by whole units keeps two zero bytes of neighbouring units from passing for a
  // terminator. UCS-2 "Hi" is 48 00 69 00 00 00: the scan looks at 0, 2 and 4 and gives 4 bytes.
  // With maxBytes 5 the unit at 4 no longer fits, and the result is 10.
  for (std::uint32_t at = 0; at + unit <= maxBytes; at += unit) {
    if (p[at] == 0 && (unit == 1 || p[at + 1] == 0)) {
      *bytes = at;
      return wpkCVSOK;
    }
  }
  return wpkCVSBadSize;
}

wpkCVSResult cvsStrXlateCounted(std::uint32_t dst, std::uint32_t src, const void* source, std::uint32_t length,
                                void* out, std::uint32_t outSize, std::uint32_t* outBytes) {
  if (!source || !out || !outBytes) return wpkCVSFailed;
  *outBytes = 0;
  if (length == 0) return wpkCVSOK;
  // Within one charset the bytes are copied unchanged. As with a translation, no terminator is
  // added; cvsStrXlateText does that.
  if (dst == src) {
    if (length > outSize) return wpkCVSOutOfMemory;
    std::memcpy(out, source, length);
    *outBytes = length;
    return wpkCVSOK;
  }
  wptSTRXlateExtControlTag control{kExtCounted | kExtSubstitute | kExtDetourBytes, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  // The translation takes the count by address, so it gets a copy.
  std::uint32_t n = length;
  wpkCVSResult r = cvsStrMapError(wpSTRCpyXlateExt(dst, src, static_cast<char*>(out), outSize,
                                                   static_cast<const char*>(source), &n, &control, nullptr, &ret));
  if (r != wpkCVSOK) return r;
  // Output that does not fit is reported in the return block, not only through the status tested
  // above. It becomes 24, with *outBytes still 0 although part of the text may already be in the
  // buffer.
  if ((ret.status & kExtNoOutputMemory) || ret.outputBytes > outSize) return wpkCVSOutOfMemory;
  *outBytes = ret.outputBytes;
  return wpkCVSOK;
}

wpkCVSResult cvsStrXlateText(std::uint32_t dst, std::uint32_t src, const void* text, std::uint32_t maxBytes,
                             void* out, std::uint32_t outSize) {
  std::uint32_t length = 0;
  wpkCVSResult r = cvsStrMeasureBounded(src, text, maxBytes, &length);
  if (r != wpkCVSOK) return r;
  std::uint32_t nul = cvsStrNulSize(dst);
  if (!out || outSize < nul) return wpkCVSOutOfMemory;
  std::uint32_t written = 0;
  // The room for the terminator is held back, so the memset below cannot run past the buffer. With
  // outSize 10 and a UCS-2 target, 8 bytes are left for text and 2 for the terminator.
  r = cvsStrXlateCounted(dst, src, text, length, out, outSize - nul, &written);
  if (r != wpkCVSOK) return r;
  std::memset(static_cast<char*>(out) + written, 0, nul);
  return wpkCVSOK;
}

wpkCVSResult cvsStrLineBrk(std::uint32_t strSession, const char** p, std::uint16_t* found) {
  if (!p || !*p || !found) return wpkCVSFailed;
  *found = 0;
  wpkSTRStatus st = wpSTRLineBrk(strSession, p);
  // A text without a break is a success with *found 0; unlike the counted searches below, nothing
  // is advanced here in that case.
  if (st == wpkSTRNotFound) return wpkCVSOK;
  if (st == wpkSTRSuccess) *found = 1;
  return cvsStrMapError(st);
}

wpkCVSResult cvsStrnLineBrkExt(std::uint32_t strSession, std::uint32_t n, const char** p) {
  if (!p || !*p) return wpkCVSFailed;
  return FoundOrAdvance(wpSTRnLineBrkExt(strSession, p, n), strSession, n, p);
}

wpkCVSResult cvsStrnNextSentence(std::uint32_t strSession, std::uint32_t n, const char** p) {
  if (!p || !*p) return wpkCVSFailed;
  // Without the counted flag n does not bound the search.
  return FoundOrAdvance(wpSTRnNextSentence(strSession, p, n, 0), strSession, n, p);
}

wpkCVSResult cvsStrnFindNextWordExt(std::uint32_t strSession, std::uint32_t n, std::uint16_t colour,
                                    const char16_t** p, std::uint32_t* length, std::uint32_t* width) {
  if (length) *length = 0;
  if (width) *width = 0;
  if (!p || !*p || !length) return wpkCVSFailed;
  const char16_t* text = *p;
  // Only the value 1 turns colour handling on; any other value leaves colour sequences as ordinary
  // text.
  const bool colourOn = colour == 1;
  auto isSpace = [&](std::uint32_t i, bool* space) {
    std::uint16_t yes = 0;
    wpkCVSResult r = cvsStrMapPropError(wpSTRIsspace(strSession, reinterpret_cast<const char*>(text + i)), &yes);
    *space = yes != 0;
    return r;
  };
  std::uint32_t start = 0;
  // Skips white space and, with colour on, pen colour sequences before the word. For "  ab c" with
  // n = 6 this stops at 2, the next loop ends at 4, and the result is length 2 with *p moved by 2.
  while (start < n && text[start] != 0) {
    bool space = false;
    if (wpkCVSResult r = isSpace(start, &space); r != wpkCVSOK) return r;
    if (space) {
      ++start;
    } else if (colourOn && cvsColorIsPenColor(text + start, n - start) != 0) {
      start += kColorEscLength;
    } else {
      break;
    }
  }
  std::uint32_t end = start;
  // Only white space, the terminator or n ends the word. A colour sequence inside it stays part of
  // it and counts in the length, which is why the width measurement below is told about colour.
  while (end < n && text[end] != 0) {
    bool space = false;
    if (wpkCVSResult r = isSpace(end, &space); r != wpkCVSOK) return r;
    if (space) break;
    ++end;
  }
  // With no word left the call succeeds with length 0 and *p unmoved, which is how a caller's loop
  // can see the end.
  if (end == start) return wpkCVSOK;
  std::uint32_t columns = 0;
  if (width) {
    // Measured before *length and *p are set, so a failure here leaves the position unchanged and
    // the length 0.
    if (wpkCVSResult r = cvsColorDisplayWidth(strSession, text + start, end - start, colourOn, &columns);
        r != wpkCVSOK)
      return r;
    *width = columns;
  }
  *length = end - start;
  *p = text + start;
  return wpkCVSOK;
}

wpkCVSResult cvsStrIntToA(std::int32_t value, std::uint16_t size, char* buffer) {
  if (!buffer || size == 0) return wpkCVSFailed;
  int n = std::snprintf(buffer, size, "%ld", static_cast<long>(value));
  // snprintf returns the length the full text needs, without the NUL. The value 123 with size 3
  // gives n = 3, so the cut text is dropped and the buffer left empty. The longest value,
  // -2147483648, needs a size of 12.
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return wpkCVSFailed;
  }
  return wpkCVSOK;
}

wpkCVSResult cvsStrLongToA(std::int32_t value, std::uint16_t size, char* buffer) {
  return cvsStrIntToA(value, size, buffer);
}

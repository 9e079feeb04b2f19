// The writer's records in charsets: converted text records, popups, the
// descriptor marker and the file icon.  A failure releases the output, as
// a failure of the byte output does.
#include "cdwriter.h"

#include <cstring>
#include <new>
#include <vector>

#include "cdmarker.h"
#include "cdxlate.h"
#include "cstext.h"
#include "ods.h"

namespace {

// Text bytes of one text record at most.
constexpr std::uint32_t kMaxTextRecordText = 0xFFFFu - sizeof(RT_TEXT);
// A hotspot's data has to fit one record with its fixed part, because the record's length is 16
// bits; longer data is refused, not split as text is.
constexpr std::uint32_t kMaxHotspotData = 0xFFFFu - sizeof(RT_HOTSPOT_BEGIN);

// The failed flag makes later calls of the public writer functions return wpkCVSFailed at once.
// The code is handed back so that callers can write return Fail(w, r).
wpkCVSResult Fail(cvsCDWriterCore* w, wpkCVSResult r) {
  cvsCDSinkDiscard(&w->sink);
  w->sink.failed = true;
  return r;
}

// Bytes in the charset of `src` into that of `dst`, appended.
wpkCVSResult Convert(wpSTRSession dst, wpSTRSession src, const void* p, std::size_t n, std::string* out) {
  // The string services take a 32-bit count, and the cast below would silently shorten a larger
  // one.
  if (n > 0xFFFFFFFFu) return wpkCVSOutOfRange;
  // Equal sessions mean the same charset, so the bytes are appended unchanged and unchecked.
  if (dst == src) {
    out->append(static_cast<const char*>(p), n);
    return wpkCVSOK;
  }
  // A separate buffer keeps *out as it was when the translation fails.
  std::vector<std::uint8_t> converted;
  wpkCVSResult r = cvsStrXlateCounted(dst, src, p, static_cast<std::uint32_t>(n), &converted);
  if (r == wpkCVSOK) out->append(converted.begin(), converted.end());
  return r;
}

// The terminator's width depends on the charset, for example two zero bytes in UCS-2, so it is
// asked for and not assumed to be one byte.
wpkCVSResult Nul(wpSTRSession session, std::string* out) {
  std::uint16_t size = 0;
  if (wpSTRSizeofNull(session, &size) != 0 || size == 0) return wpkCVSFailed;
  out->assign(size, '\0');
  return wpkCVSOK;
}

// Where to end a piece of at most `limit` bytes of text in the rich-text
// charset: after the last whole character that fits.
std::size_t PieceEnd(wpSTRSession richText, const std::string& text, std::size_t from, std::size_t limit) {
  if (text.size() - from <= limit) return text.size();
  // Terminated copy, so that stepping never passes the buffer.
  std::string window = text.substr(from, limit + 4);
  window.append(4, '\0');
  const char* start = window.c_str();
  const char* p = start;
  std::size_t end = 0;
  // Each pass records the last character boundary not beyond the limit. With limit 5 and two-byte
  // characters p stands at 0, 2 and 4, then 6 ends the loop, and the piece is 4 bytes.
  while (static_cast<std::size_t>(p - start) <= limit) {
    end = static_cast<std::size_t>(p - start);
    const char* before = p;
    if (wpSTRNext(richText, &p) != 0) break;
    if (p == before) ++p;  // a NUL inside the text is a character of one byte
  }
  // Without any boundary after the start the piece is cut at the limit, so that the loop in
  // PutTextRecords still moves forward.
  return from + (end ? end : limit);
}

// Empty text still gives one record. With a fixed part of 8 bytes, 70000 bytes of single-byte text
// become pieces of 65527 and 4473 bytes; the limit keeps the cast to 16 bits lossless.
wpkCVSResult PutTextRecords(cvsCDWriterCore* w, std::uint32_t fontId, const std::string& converted) {
  if (converted.empty()) return cvsCDSinkText(&w->sink, fontId, nullptr, 0);
  for (std::size_t at = 0; at < converted.size();) {
    std::size_t end = PieceEnd(w->richText, converted, at, kMaxTextRecordText);
    if (wpkCVSResult r = cvsCDSinkText(&w->sink, fontId, converted.data() + at, static_cast<std::uint16_t>(end - at));
        r != wpkCVSOK)
      return r;
    at = end;
  }
  return wpkCVSOK;
}

// Leaves the hotspot open: the caller writes its contents and then calls cvsCDSinkHotspotEnd.
wpkCVSResult PutHotspot(cvsCDWriterCore* w, std::uint16_t type, std::uint32_t flags, const std::string& data) {
  if (data.size() > kMaxHotspotData) return Fail(w, wpkCVSOutOfRange);
  return cvsCDSinkHotspotBegin(&w->sink, type, flags, data.data(), static_cast<std::uint16_t>(data.size()));
}

bool IsTextOrFax(std::uint32_t type) { return type == 10 || type == 13 || type == 14 || type == 20; }

}  // namespace

// Does not touch the writer, so a caller that has one must pass a failure to Fail itself. Running
// out of memory leaves as an exception, for the caller's try block.
wpkCVSResult cvsCDSessionText(wpSTRSession session, const char* text, std::string* out) {
  out->clear();
  if (!text) return wpkCVSOK;
  std::uint32_t bytes = 0;  // with the terminator
  std::uint16_t nul = 0;
  // The length includes the terminator: "abc" in a single-byte charset measures 4, less 1 leaves
  // 3. A length below the terminator's would wrap around in the subtraction.
  if (wpSTRLenBytes(session, text, &bytes) != 0 || wpSTRSizeofNull(session, &nul) != 0 || bytes < nul)
    return wpkCVSFailed;
  out->assign(text, bytes - nul);
  return wpkCVSOK;
}

// The whole text is converted before the first record is written, since the conversion can change
// its length and only the converted bytes can be cut to fit.
wpkCVSResult cvsCDWriterText(cvsCDWriterCore* w, std::uint32_t fontId, const void* text, std::uint32_t length,
                             wpSTRSession textSession) {
  if (!w || w->sink.failed) return wpkCVSFailed;
  try {
    std::string converted;
    if (text && length)
      if (wpkCVSResult r = Convert(w->richText, textSession, text, length, &converted); r != wpkCVSOK)
        return Fail(w, r);
    return PutTextRecords(w, fontId, converted);
  } catch (const std::bad_alloc&) {
    return Fail(w, wpkCVSOutOfMemory);
  }
}

// All texts are gathered and converted before anything is written, so a conversion failure never
// leaves a half-written marker behind.
wpkCVSResult cvsCDWriterDescMarker(cvsCDWriterCore* w, const cvsCDDescMarkerInput& desc,
                                   std::span<const std::uint8_t> textIcon, std::span<const std::uint8_t> otherIcon) {
  if (!w || w->sink.failed) return wpkCVSFailed;
  try {
    std::string nul, title, displayName, fileName, description, data;
    wpkCVSResult r = Nul(w->app, &nul);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, desc.title, &title);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, desc.displayName, &displayName);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, desc.fileName, &fileName);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, desc.description, &description);
    if (r != wpkCVSOK) return Fail(w, r);
    // In the application charset: the visible text, the signature, the
    // four numbers and the four texts, each followed by a NUL.
    data = title + w->endOfLine + description + nul;
    std::string ascii[5];
    ascii[0] = "|BPDesc|";
    // Fills slots 1 to 4, behind the signature in slot 0.
    if ((r = cvsCDDescNumberTexts(desc.type, desc.reserved, desc.charset, desc.reserved2, ascii + 1)) != wpkCVSOK)
      return Fail(w, r);
    for (const std::string& a : ascii) {
      if ((r = Convert(w->app, w->ascii, a.data(), a.size(), &data)) != wpkCVSOK) return Fail(w, r);
      data += nul;
    }
    for (const std::string* t : {&title, &displayName, &fileName, &description}) data += *t + nul;
    std::string converted;
    // The conversion is counted, so the NULs between the fields are translated along with the text
    // and do not end it.
    if ((r = Convert(w->richText, w->app, data.data(), data.size(), &converted)) != wpkCVSOK) return Fail(w, r);

    const bool textPart = IsTextOrFax(desc.type);
    std::span<const std::uint8_t> icon = textPart ? textIcon : otherIcon;
    // From here on failures come from the byte output or from PutHotspot, which have already
    // released the output, so they are returned without Fail.
    if (textPart && (r = cvsCDSinkParagraph(&w->sink)) != wpkCVSOK) return r;
    if ((r = PutHotspot(w, RT_HOTSPOT_POPUP, kPopupMarkerFlags, converted)) != wpkCVSOK) return r;
    if ((r = cvsCDSinkText(&w->sink, kMarkerFontId, nullptr, 0)) != wpkCVSOK) return r;
    if ((r = cvsCDSinkWrite(&w->sink, icon.data(), static_cast<std::uint32_t>(icon.size()), true)) != wpkCVSOK)
      return r;
    if ((r = cvsCDSinkHotspotEnd(&w->sink)) != wpkCVSOK) return r;
    return cvsCDSinkText(&w->sink, kMarkerFontId, nullptr, 0);
  } catch (const std::bad_alloc&) {
    return Fail(w, wpkCVSOutOfMemory);
  }
}

wpkCVSResult cvsCDWriterFileIcon(cvsCDWriterCore* w, const char* displayName, const char* fileName,
                                 const void* icon, std::uint32_t iconLength, const char* label) {
  if (!w || w->sink.failed) return wpkCVSFailed;
  // A missing argument is refused before anything is written and leaves the writer usable. A null
  // label is allowed and counts as empty.
  if (!displayName || !fileName || !icon) return wpkCVSNullPointer;
  try {
    std::string display, file, labelText, nul, data;
    wpkCVSResult r = cvsCDSessionText(w->app, displayName, &display);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, fileName, &file);
    if (r == wpkCVSOK) r = cvsCDSessionText(w->app, label, &labelText);
    // In the rich-text charset, unlike in the marker, because here the terminators are added after
    // the conversion.
    if (r == wpkCVSOK) r = Nul(w->richText, &nul);
    if (r == wpkCVSOK) r = Convert(w->richText, w->app, file.data(), file.size(), &data);
    if (r != wpkCVSOK) return Fail(w, r);
    data += nul;
    if ((r = Convert(w->richText, w->app, display.data(), display.size(), &data)) != wpkCVSOK) return Fail(w, r);
    data += nul;
    if ((r = PutHotspot(w, RT_HOTSPOT_FILE, kFileIconFlags, data)) != wpkCVSOK) return r;
    if ((r = cvsCDSinkWrite(&w->sink, icon, iconLength, true)) != wpkCVSOK) return r;
    // Joined in the application charset and converted as one text: label "File: " and name "a.txt"
    // show as "File: a.txt".
    std::string shown = labelText + display;
    if ((r = cvsCDWriterText(w, kMarkerFontId, shown.data(), static_cast<std::uint32_t>(shown.size()), w->app)) !=
        wpkCVSOK)
      return r;
    if ((r = cvsCDSinkHotspotEnd(&w->sink)) != wpkCVSOK) return r;
    return cvsCDSinkText(&w->sink, kMarkerFontId, nullptr, 0);
  } catch (const std::bad_alloc&) {
    return Fail(w, wpkCVSOutOfMemory);
  }
}

// Both texts are counted, not terminated. An empty popup still opens a hotspot, with no data, and
// an empty text still puts a record inside it.
wpkCVSResult cvsCDWriterPopupText(cvsCDWriterCore* w, const void* text, std::uint16_t textLength,
                                  wpSTRSession textSession, const void* popup, std::uint16_t popupLength,
                                  wpSTRSession popupSession, std::uint32_t fontId) {
  if (!w || w->sink.failed) return wpkCVSFailed;
  try {
    std::string data;
    if (popup && popupLength)
      if (wpkCVSResult r = Convert(w->richText, popupSession, popup, popupLength, &data); r != wpkCVSOK)
        return Fail(w, r);
    wpkCVSResult r = PutHotspot(w, RT_HOTSPOT_POPUP, kPopupTextFlags, data);
    // A null text must not carry a length, so it is forced to 0.
    if (r == wpkCVSOK) r = cvsCDWriterText(w, fontId, text, text ? textLength : 0, textSession);
    if (r == wpkCVSOK) r = cvsCDSinkHotspotEnd(&w->sink);
    return r;
  } catch (const std::bad_alloc&) {
    return Fail(w, wpkCVSOutOfMemory);
  }
}

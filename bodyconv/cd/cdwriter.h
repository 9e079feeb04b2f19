// The rich-text writer's record output in charsets: text records whose
// text is converted into the rich-text charset (several records when the
// converted text passes the u16 length limit), popup hotspots, the
// "|BPDesc|" descriptor marker and the attachment file icon, on top of the
// byte output.  The writer object of a session owns one of these.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cdsink.h"
#include "csdefs.h"

struct cvsCDWriterCore {
  cvsCDSink sink;
  wpSTRSession app = 0;       // the application charset
  wpSTRSession richText = 0;  // the charset of the records
  wpSTRSession ascii = 0;     // US-ASCII, for the numbers of a marker
  std::string endOfLine;      // in the application charset, without terminator
};

// A body-part descriptor as the marker carries it: texts NUL-terminated in
// the application charset, or null.
struct cvsCDDescMarkerInput {
  std::uint32_t type = 10;
  std::uint16_t reserved = 0;
  std::uint16_t charset = CSID_ASCII;
  std::uint32_t reserved2 = 0;
  const char* title = nullptr;
  const char* displayName = nullptr;
  const char* fileName = nullptr;
  const char* description = nullptr;
};

// A text record of `fontId` whose `length` bytes of text in the charset of
// `textSession` are converted into the rich-text charset; the fixed part
// alone when there is no text; several records of the same font when the
// converted text does not fit one.
wpkCVSResult cvsCDWriterText(cvsCDWriterCore* w, std::uint32_t fontId, const void* text, std::uint32_t length,
                             wpSTRSession textSession);

// The descriptor marker: a paragraph for text and fax parts (with
// `textIcon`), none for other parts (with `otherIcon`); a popup hotspot
// whose data carries the visible text, the signature and the descriptor's
// fields; empty text records around the icon's bytes.
wpkCVSResult cvsCDWriterDescMarker(cvsCDWriterCore* w, const cvsCDDescMarkerInput& desc,
                                   std::span<const std::uint8_t> textIcon, std::span<const std::uint8_t> otherIcon);

// The file icon of an attachment: a file hotspot whose data holds the file
// name and the display name, the icon's bytes, and a text record of
// `label` followed by the display name.  Names and label are
// NUL-terminated in the application charset.
wpkCVSResult cvsCDWriterFileIcon(cvsCDWriterCore* w, const char* displayName, const char* fileName,
                                 const void* icon, std::uint32_t iconLength, const char* label);

// A popup hotspot whose data is `popup` (in the charset of `popupSession`)
// around a text record of `text` (in the charset of `textSession`).
wpkCVSResult cvsCDWriterPopupText(cvsCDWriterCore* w, const void* text, std::uint16_t textLength,
                                  wpSTRSession textSession, const void* popup, std::uint16_t popupLength,
                                  wpSTRSession popupSession, std::uint32_t fontId);

// The text of a NUL-terminated string of the session's charset, without
// its terminator (empty for null).
wpkCVSResult cvsCDSessionText(wpSTRSession session, const char* text, std::string* out);

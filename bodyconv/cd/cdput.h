// The rich-text writer object of a session: a per-call object that
// collects output in a growing buffer or a work file and ends as an
// internal buffer-file descriptor; the records it writes (paragraphs,
// paragraph definitions and references, text runs, popups), the
// "|BPDesc|" descriptor marker and the attachment file icon; and the
// default paragraph definition.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"

// Output kinds of a writer.
inline constexpr std::uint32_t kCDPutMemory = 1;
inline constexpr std::uint32_t kCDPutMemoryThenFile = 2;  // a work file once memory runs out
inline constexpr std::uint32_t kCDPutFile = 3;
// Modes: 1 begins a rich-text output with its data-type word when the
// configuration asks for it.
inline constexpr std::uint32_t kCDPutModeRaw = 0;
inline constexpr std::uint32_t kCDPutModeRichText = 1;
// The first paragraph-definition id free for callers.
inline constexpr std::uint16_t kCDFirstAvailablePABID = 4;
// Bytes of the paragraph attribute record.
inline constexpr std::uint32_t kCDPABDefSize = 72;

// Opens a writer of `kind` (1 memory, 2 memory then a work file, 3 a work
// file of `workFileType`); 3 for a 0 session, 1 for another kind or a null
// output.
wpkCVSResult cvsCDPutBegin(std::uint32_t hSession, std::uint32_t kind, std::uint32_t workFileType, std::uint32_t mode,
                           std::uint32_t* hWriter);
// Finishes the output into *result (kind 0 with the bytes, kind 1 with the
// work file's name in the application charset; an empty output has no
// data) and destroys the writer.  A writer that failed gives 1 and no
// result.
wpkCVSResult cvsCDPutEnd(std::uint32_t hWriter, cvsBFDesc* result);
// Ends the writer of a conversion whose result so far is `r`: *result
// gets the output only when `r` and the end succeeded; otherwise the
// output is freed (a work file deleted).  The first failure is returned.
wpkCVSResult cvsCDPutFinish(std::uint32_t hSession, std::uint32_t hWriter, wpkCVSResult r, cvsBFDesc* result);
// Appends raw bytes, without a pad byte; 1 for null data.
wpkCVSResult cvsCDPutData(std::uint32_t hWriter, const void* data, std::uint32_t length);
wpkCVSResult cvsCDPutParagraph(std::uint32_t hWriter);
wpkCVSResult cvsCDPutPABRef(std::uint32_t hWriter, std::uint16_t id);
// Sets the signature and length in the caller's 72-byte record and writes
// it; 1 for null.
wpkCVSResult cvsCDPutPABDef(std::uint32_t hWriter, void* pabdef);
// A text record: `length` bytes of text in `charset` converted into the
// rich-text charset; no text for length 0 or null text; 1 for a null font.
wpkCVSResult cvsCDPutText(std::uint32_t hWriter, const std::uint32_t* fontId, const void* text, std::uint16_t length,
                          std::uint16_t charset);
// The descriptor marker of a body part; nothing for a null descriptor.
wpkCVSResult cvsCDPutDesc(std::uint32_t hWriter, const cvsBPDesc* desc);
// The file icon of an attachment (names NUL-terminated in the application
// charset); 6 for a null name or icon.
wpkCVSResult cvsCDPutFileIcon(std::uint32_t hWriter, const char* displayName, const char* fileName, const void* icon,
                              std::uint32_t iconLength);
// A popup hotspot whose data is `popup` around a text record of `text`.
wpkCVSResult cvsCDPutPopupText(std::uint32_t hWriter, const void* text, std::uint16_t textLength,
                               std::uint16_t textCharset, const void* popup, std::uint16_t popupLength,
                               std::uint16_t popupCharset, const std::uint32_t* fontId);
// Not supported: 11.
wpkCVSResult cvsCDPutOLEIcon();
// The first paragraph-definition id free for callers; 1 for null.
wpkCVSResult cvsCDPutGetFirstAvailablePABID(std::uint16_t* id);
// The default paragraph definition (id 1, the configured left and
// first-line margins) into the caller's 72 bytes; 1 for null.
wpkCVSResult cvsCDPutSetDefaultPABDef(std::uint32_t hSession, void* pabdef);

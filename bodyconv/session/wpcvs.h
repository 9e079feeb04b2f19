// The exported conversion API of libbodyconv as its callers see it: the
// records that cross the library boundary (buffer-file descriptor BFDesc,
// body-part descriptor BPDesc, body-part list BodyPartList), the body-part
// types, the configuration selectors, and the session, object and
// configuration calls.  Every result object is a handle the caller locks
// for its read-only view, unlocks and frees with wpCVSObjectFree.
#pragma once

#include <cstdint>

#include "cvsexport.h"
#include "cvsresult.h"

extern "C" {

// A body in memory (kind 0: data bytes, size = their count) or in a file
// (kind 1: data = NUL-terminated path, size = the path's bytes with the NUL).
inline constexpr std::uint16_t kBFDescMemory = 0;
inline constexpr std::uint16_t kBFDescFile = 1;
struct BFDesc {
  std::uint16_t kind;
  std::uint32_t size;
  void* data;
};

// Body-part types (BPDescType).
enum : std::uint32_t {
  kBPTypeAttachedFile = 1,
  kBPTypePlainText = 10,
  kBPTypeColorRuns = 11,
  kBPTypeColorRunHeader = 12,
  kBPTypeEnrichedText = 13,
  kBPTypeOtherText = 14,
  kBPTypeFax = 20,
  kBPTypePCX = 30,
  kBPTypeTIFF = 31,
};
inline constexpr std::uint16_t kBPCharsetNone = 0xFFFF;

// What a body part is; texts NUL-terminated in the application charset.
struct BPDesc {
  std::uint32_t type;
  std::uint16_t reserved1;
  std::uint16_t charset;
  std::uint32_t reserved2;
  char* title;
  char* description;
  char* displayName;
  char* fileName;
};

struct BodyPartListEntry {
  std::uint16_t partNumber;
  BFDesc* data;  // null when the part has no data
  BPDesc* desc;
};

struct BodyPartList {
  std::uint16_t parts;
  std::uint16_t entries;
  BodyPartListEntry* entry;  // null when there are none
};

// Configuration selectors (wpkCVSSEL...).
enum : std::uint32_t {
  wpkCVSSELVersion = 1,
  wpkCVSSELSoftwareVersion = 2,
  wpkCVSSELCharSetQFormat = 3,
  wpkCVSSELCharSetRichText = 4,
  wpkCVSSELCharSetApp = 5,
  wpkCVSSELAll = 6,
  wpkCVSSELTextLenMax = 7,
  wpkCVSSELEOLString = 8,
  wpkCVSSELColorSupport = 9,
  wpkCVSSELRichTextSupport = 10,
  wpkCVSSELPghDefMargins = 11,
  wpkCVSSELFontPlainText = 12,
  wpkCVSSELFontRichText = 13,
  wpkCVSSELStyleAsColor = 14,
  wpkCVSSELStyleAsText = 15,
  wpkCVSSELColorAsStyle = 16,
  wpkCVSSELDelStrikeOut = 17,
  wpkCVSSELIncludeDataType = 18,
  wpkCVSSELMemRWTimeout = 19,
  wpkCVSSELWorkPath = 20,
  wpkCVSSELCountry = 21,
  wpkCVSSELLanguage = 22,
  wpkCVSSELPlainTextSupport = 23,
};

// The rich-text font of selector 13 (16 bytes with padding).
struct wpCVSFont {
  std::uint32_t face;
  std::uint32_t style;
  std::uint32_t color;
  std::uint8_t pointSize;
};

// Opens a session; *hSession is written only on success (14: the charset
// tables cannot be reached; callers retry).
CVS_EXPORT wpkCVSResult wpCVSOpenSession(std::uint32_t* hSession);
// Closes the session and everything it owns.
CVS_EXPORT wpkCVSResult wpCVSCloseSession(std::uint32_t hSession);
// Locks a client object for its view (*view null on failure); the view
// stays valid until the last unlock.
CVS_EXPORT wpkCVSResult wpCVSObjectLock(std::uint32_t hObject, void** view);
// Releases one client lock (27 when not locked).
CVS_EXPORT wpkCVSResult wpCVSObjectUnlock(std::uint32_t hObject);
// Frees a client object with everything it owns (26 while locked).
CVS_EXPORT wpkCVSResult wpCVSObjectFree(std::uint32_t hObject);
// Copies one configuration value into the buffer (`size` at least the
// selector's size; texts in the application charset).
CVS_EXPORT wpkCVSResult wpCVSQueryConfig(std::uint32_t hSession, std::uint32_t selector, std::uint16_t size, void* buffer);
// Sets one value; a failing set leaves the stored value as it was.
CVS_EXPORT wpkCVSResult wpCVSSetConfig(std::uint32_t hSession, std::uint32_t selector, std::uint16_t size, const void* value);
// Restores one value, or every value with selector 6, from the defaults.
CVS_EXPORT wpkCVSResult wpCVSSetDefaultConfig(std::uint32_t hSession, std::uint32_t selector);
// Renders a rich-text body into a body-part list object (text parts in
// `outputCharset`, attachments and images in their places); *hBodyPartList
// is 0 on failure.  7 for unknown flag bits, 11 for 0x010, 0x020, 0x040;
// 6 for a null body, body data or result.
CVS_EXPORT wpkCVSResult wpCVSRenderRichTextBody(std::uint32_t hSession, BFDesc* richText, std::uint16_t outputCharset,
                                     std::uint32_t flags, std::uint32_t* hBodyPartList);
// Converts a text body part (type 10 plain, 13 enriched, in the charset
// the descriptor gives) into rich text: *hBFDesc a new buffer-file
// descriptor object, written only on success.  Mode 0x1 gives a work-file
// result, 0x2 leaves out the descriptor marker.  Colour runs (or null) are
// read with colour support 2.  3 for a 0 session; 6 for a null text,
// descriptor or result; 7 for a mode above 3; 9 for another type.
CVS_EXPORT wpkCVSResult wpCVSConvertTextToRichText(std::uint32_t hSession, const BFDesc* text, const BFDesc* colourRuns,
                                        const BPDesc* desc, std::uint16_t mode, std::uint32_t* hBFDesc);
// Flags of the image operations: 1 the result in a work file, 2 no
// body-part marker before it.
// The rich text of an attachment's file icon for `desc` (type 1): the
// imported `icon` image, or the library's own icon when it is null; a new
// buffer-file object in *hBFDesc.  2 for a 0 session; 6 for a null desc,
// result or icon data; 7 for flags above 3; 9 for another type.
CVS_EXPORT wpkCVSResult wpCVSEmbedFileIcon(std::uint32_t hSession, const BFDesc* icon, const BPDesc* desc, std::uint16_t flags,
                                std::uint32_t* hBFDesc);
// A fax image (desc type 20) imported into rich-text records, as above.
CVS_EXPORT wpkCVSResult wpCVSConvertFAXToRichText(std::uint32_t hSession, const BFDesc* image, const BPDesc* desc,
                                       std::uint16_t flags, std::uint32_t* hBFDesc);
// A PCX or TIFF image (desc type 30 or 31) imported into rich-text records.
CVS_EXPORT wpkCVSResult wpCVSConvertImageToRichText(std::uint32_t hSession, const BFDesc* image, const BPDesc* desc,
                                         std::uint16_t flags, std::uint32_t* hBFDesc);
// Placeholders: do nothing and return 0.
CVS_EXPORT wpkCVSResult wpCVSEncapsulateItem();
CVS_EXPORT wpkCVSResult wpCVSUnencapsulateItem();
CVS_EXPORT wpkCVSResult wpCVSIsItemEncapsulated();

}  // extern "C"

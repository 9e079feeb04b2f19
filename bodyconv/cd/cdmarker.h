// Body-part markers in rich text: the table of markers (style name,
// visible text, id), the tests of a style-name record and of a text
// against it, the fields of a "|BPDesc|" descriptor marker read from its
// UCS-2 text, and the descriptor marker's data built from the fields of a
// body-part descriptor.  Texts here are UCS-2 (host order) unless a
// function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cvsresult.h"

inline constexpr std::uint32_t kMarkerBPDesc = 1;
inline constexpr std::uint32_t kMarkerBPAttr = 2;
inline constexpr std::uint32_t kMarkerFileItem = 100;
inline constexpr std::uint32_t kMarkerFaxItem = 101;
inline constexpr std::uint32_t kMarkerTextItem = 102;
inline constexpr std::uint32_t kMarkerGraphicItem = 103;
inline constexpr std::uint32_t kMarkerForwardItem = 104;

struct cvsBodyPartMarker {
  const char16_t* styleName;
  const char16_t* visibleText;
  std::uint32_t id;
};
// The markers in the order they are tried.
extern const cvsBodyPartMarker aMarkers[];
extern const std::size_t kMarkerCount;

// The signature that follows the visible text of a descriptor marker.
inline constexpr char16_t kBPDescSignature[] = u"|BPDesc|";
// Font id of the texts around markers and icons.
inline constexpr std::uint32_t kMarkerFontId = 0x0A000001;
// Hotspot types and flags of the records the writer makes.
inline constexpr std::uint32_t kPopupMarkerFlags = 0x0D;
inline constexpr std::uint32_t kFileIconFlags = 9;
inline constexpr std::uint32_t kPopupTextFlags = 5;

// Tests a style-name record in the reader's form (the UCS-2 name at offset
// 10, `length` bytes readable) against the markers' style names: 1 when
// `record` is null, 8 when it is no style-name record.  *isMarker is 1 and
// *markerId the marker's id on the first match.
wpkCVSResult cvsCDMarkerOfStyleName(const void* record, std::uint32_t length, std::uint16_t* isMarker,
                                    std::uint32_t* markerId);

// *isMarker is 1 when the marker `markerId` exists and the `length` bytes
// of `text` begin with its visible text; 1 for a null text or result.
wpkCVSResult cvsCDMarkerSignature(const void* text, std::uint32_t length, std::uint32_t markerId,
                                  std::uint16_t* isMarker);

// The fields of a descriptor marker.
struct cvsCDDescFields {
  std::int32_t type = 0;
  std::int32_t reserved = 0;
  std::int32_t charset = 0;
  std::int32_t reserved2 = 0;
  std::u16string title, displayName, fileName, description;
};

// Reads the eight NUL-terminated fields that follow the "|BPDesc|"
// signature and its terminator (`length` bytes of UCS-2): the four numbers
// in decimal, then title, display name, file name and description.  False
// when a field does not end inside the text.
bool cvsCDParseDescFields(const void* text, std::uint32_t length, cvsCDDescFields* fields);

// The decimal number at the start of a UCS-2 text, as the C library reads
// ASCII text: leading blanks, a sign, digits; 0 when there are none.
std::int32_t cvsCDDecimalOf(const std::u16string& text);

// The four numbers of a descriptor marker as ASCII decimal text: type,
// reserved word, charset as a signed 16-bit value (0xFFFF is -1), the
// second reserved field as a signed 32-bit value.
wpkCVSResult cvsCDDescNumberTexts(std::uint32_t type, std::uint16_t reserved, std::uint16_t charset,
                                  std::uint32_t reserved2, std::string out[4]);

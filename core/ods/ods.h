// Record conversion between the stored (canonical) form and the host form
// (layouts in rtrecords.h), by core type number; and the table of record
// kinds behind it, which the dump and the rich-text walkers also read.
#pragma once

#include "rtrecords.h"

// Core types.
inline constexpr WORD ODS_FILEOBJECT = 58;
inline constexpr WORD ODS_RT_FIELD = 68;
inline constexpr WORD ODS_RT_SPECIAL_TEXT = 72;
inline constexpr WORD ODS_RT_PARAGRAPH = 109;
inline constexpr WORD ODS_RT_PABDEF = 110;
inline constexpr WORD ODS_RT_PABREF = 111;
inline constexpr WORD ODS_RT_TEXT = 113;
inline constexpr WORD ODS_RT_GRAPHIC = 156;
inline constexpr WORD ODS_RT_TIFF_IMAGE = 159;
inline constexpr WORD ODS_RT_BITMAP_HEADER = 162;
inline constexpr WORD ODS_RT_BITMAP_SEGMENT = 163;
inline constexpr WORD ODS_RT_COLOR_TABLE = 164;
inline constexpr WORD ODS_RT_PATTERN_TABLE = 165;
inline constexpr WORD ODS_RT_TABLE_BEGIN = 176;
inline constexpr WORD ODS_RT_TABLE_CELL = 177;
inline constexpr WORD ODS_RT_TABLE_END = 178;
inline constexpr WORD ODS_RT_STYLE_NAME = 188;
inline constexpr WORD ODS_RT_HOTSPOT_BEGIN = 230;
inline constexpr WORD ODS_RT_HOTSPOT_END = 231;

// Canonical length of the fixed part of a core type; 0 for a type the
// conversion does not know.
WORD ODSLength(WORD type);

// Host length of the fixed part of a core type; 0 for an unknown type.
WORD ODSHostLength(WORD type);

// Converts `count` consecutive canonical fixed parts of `type` at *source
// into host form at `dest` (ODSHostLength bytes each) and moves *source past
// them.  The caller guarantees ODSLength(type) * count readable bytes.  An
// unknown type converts nothing and leaves *source where it was.
void ODSReadMemory(void** source, WORD type, void* dest, WORD count);

// Converts `count` host fixed parts of `type` at `source` into canonical
// form at *dest (ODSLength bytes each) and moves *dest past them.  An unknown
// type writes nothing.
void ODSWriteMemory(void** dest, WORD type, const void* source, WORD count);

// --- the table of record kinds ---------------------------------------------------

enum class RTHeader : BYTE { None, Byte, Word, Long };

// How the dump shows a field of a host record: an unsigned number of
// Width bytes, or (Width 0) a NUL-terminated text of Size bytes.
struct ODS_FIELD {
  const char* Name;
  WORD Offset;
  BYTE Width;
  BYTE Size;
};

// What follows a record's fixed part.
enum class RTTail : BYTE {
  Bytes,        // opaque bytes
  Text,         // text bytes, not terminated
  CountedData,  // DataLength bytes (hotspot data; may hold NULs)
};

struct ODS_KIND {
  WORD Type;            // core type
  WORD Key;             // signature of the record (0 for a type without header)
  RTHeader Header;
  WORD HostLength;      // host fixed part, header included
  const char* Name;     // for people reading dumps
  const ODS_FIELD* Fields;  // ended by a field with a null name; may be null
  RTTail Tail;
};

// The kind of a core type, or null.
const ODS_KIND* ODSKindOfType(WORD type);
// The kind of a record key (signature word of long and word headers,
// signature byte of byte headers), or null.
const ODS_KIND* ODSKindOfKey(WORD key);
// Every kind, for walking the table: *count entries.
const ODS_KIND* ODSKinds(std::size_t* count);

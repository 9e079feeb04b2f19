// The table of record kinds (core type, key, header, host length, fields
// shown by the dump) and the one converter that reads it.
#include <cstring>
#include <iterator>

#include "ods.h"

namespace {

// Describes each record kind in one constant row and converts fixed parts between stored and host
// form from that row alone. The length functions and both converters find their row by core type,
// while a walker holding only a record key looks it up by key. The forms differ only for
// long-header kinds, so the other kinds are copied byte for byte. HostLength decides how much is
// copied and how far the pointers move, so a wrong length in a row shifts everything converted
// after it.
#define F(rec, field, width) {#field, static_cast<WORD>(offsetof(rec, field)), width, 0}
// Width 0 marks a text field, and Size then bounds it: RT_STYLE_NAME's Name gives offset 10 and
// size 36. Size is a BYTE initialised in braces, so an array over 255 bytes does not compile. Both
// macros turn the member's name into the shown name, so renaming a member changes the dump.
#define T(rec, field) {#field, static_cast<WORD>(offsetof(rec, field)), 0, sizeof(rec::field)}
// Field lists carry no count, so a list without this null name at its end would be read past its
// array.
constexpr ODS_FIELD kEnd{nullptr, 0, 0, 0};

constexpr ODS_FIELD kPabRef[] = {F(RT_PABREF, PABID, 2), kEnd};
// Tabs gives the number of stops only; the Tab array itself has no entry, as a field describes one
// number or one text.
constexpr ODS_FIELD kPabDef[] = {
    F(RT_PABDEF, PABID, 2),       F(RT_PABDEF, Justification, 2), F(RT_PABDEF, LineSpacing, 2),
    F(RT_PABDEF, SpacingBefore, 2), F(RT_PABDEF, SpacingAfter, 2), F(RT_PABDEF, LeftMargin, 2),
    F(RT_PABDEF, RightMargin, 2), F(RT_PABDEF, FirstLineLeftMargin, 2), F(RT_PABDEF, Tabs, 2),
    F(RT_PABDEF, Flags, 1),       kEnd};
constexpr ODS_FIELD kText[] = {F(RT_TEXT, FontID, 4), kEnd};
constexpr ODS_FIELD kField[] = {F(RT_FIELD, FontID, 4), F(RT_FIELD, Choices, 2), F(RT_FIELD, Flags, 2), kEnd};
// Offsets are those of the host form: Width is at 8 here but at 6 in a stored record, so a list
// fits only a converted record.
constexpr ODS_FIELD kBitmapHeader[] = {
    F(RT_BITMAP_HEADER, Width, 2),        F(RT_BITMAP_HEADER, Height, 2),
    F(RT_BITMAP_HEADER, BitsPerPixel, 2), F(RT_BITMAP_HEADER, SamplesPerPixel, 2),
    F(RT_BITMAP_HEADER, ColorEntries, 2), F(RT_BITMAP_HEADER, PatternEntries, 2), kEnd};
constexpr ODS_FIELD kBitmapSegment[] = {F(RT_BITMAP_SEGMENT, Lines, 2), F(RT_BITMAP_SEGMENT, DataSize, 2), kEnd};
constexpr ODS_FIELD kTableBegin[] = {
    F(RT_TABLE_BEGIN, LeftMargin, 2),    F(RT_TABLE_BEGIN, HorizSpace, 2),   F(RT_TABLE_BEGIN, VertSpace, 2),
    F(RT_TABLE_BEGIN, AltHorizSpace, 2), F(RT_TABLE_BEGIN, AltVertSpace, 2), F(RT_TABLE_BEGIN, Flags, 2), kEnd};
constexpr ODS_FIELD kTableCell[] = {
    F(RT_TABLE_CELL, Row, 1),       F(RT_TABLE_CELL, Column, 1), F(RT_TABLE_CELL, LeftEdge, 2),
    F(RT_TABLE_CELL, RightEdge, 2), F(RT_TABLE_CELL, Width, 2),  F(RT_TABLE_CELL, Borders, 1), kEnd};
constexpr ODS_FIELD kStyleName[] = {F(RT_STYLE_NAME, Flags, 4), F(RT_STYLE_NAME, PABID, 2), T(RT_STYLE_NAME, Name),
                                    kEnd};
// Flags is at offset 8, not 6, because the DWORD is aligned after Type; offsetof picks up such
// gaps.
constexpr ODS_FIELD kHotspotBegin[] = {F(RT_HOTSPOT_BEGIN, Type, 2), F(RT_HOTSPOT_BEGIN, Flags, 4),
                                       F(RT_HOTSPOT_BEGIN, DataLength, 2), kEnd};
constexpr ODS_FIELD kFileObject[] = {
    F(FILEOBJECT, ObjectType, 2), F(FILEOBJECT, ObjectID, 4),       F(FILEOBJECT, FileNameLength, 2),
    F(FILEOBJECT, HostType, 2),   F(FILEOBJECT, CompressionType, 2), F(FILEOBJECT, FileAttributes, 2),
    F(FILEOBJECT, Flags, 2),      F(FILEOBJECT, FileSize, 4),       kEnd};
#undef F
#undef T

using H = RTHeader;
using Tail = RTTail;

// Kinds whose records nobody here interprets carry their header and opaque
// bytes; their host lengths are the whole layout there is.
constexpr ODS_KIND kKinds[] = {
    {ODS_FILEOBJECT, 0, H::None, sizeof(FILEOBJECT), "FILEOBJECT", kFileObject, Tail::Bytes},
    {ODS_RT_PARAGRAPH, RTSIG_PARAGRAPH, H::Byte, sizeof(RT_PARAGRAPH), "PARAGRAPH", nullptr, Tail::Bytes},
    {ODS_RT_PABREF, RTSIG_PABREF, H::Byte, sizeof(RT_PABREF), "PABREF", kPabRef, Tail::Bytes},
    {114, 0x86, H::Byte, 24, "RECORD_86", nullptr, Tail::Bytes},
    {ODS_RT_TIFF_IMAGE, RTSIG_TIFF_IMAGE, H::Long, sizeof(RT_TIFF_IMAGE), "TIFF_IMAGE", nullptr, Tail::Bytes},
    {ODS_RT_BITMAP_HEADER, RTSIG_BITMAP_HEADER, H::Long, sizeof(RT_BITMAP_HEADER), "BITMAP_HEADER", kBitmapHeader,
     Tail::Bytes},
    {ODS_RT_BITMAP_SEGMENT, RTSIG_BITMAP_SEGMENT, H::Long, sizeof(RT_BITMAP_SEGMENT), "BITMAP_SEGMENT",
     kBitmapSegment, Tail::Bytes},
    {ODS_RT_COLOR_TABLE, RTSIG_COLOR_TABLE, H::Long, sizeof(RT_COLOR_TABLE), "COLOR_TABLE", nullptr, Tail::Bytes},
    {ODS_RT_PATTERN_TABLE, RTSIG_PATTERN_TABLE, H::Long, sizeof(RT_PATTERN_TABLE), "PATTERN_TABLE", nullptr,
     Tail::Bytes},
    {166, 0x99, H::Byte, 32, "RECORD_99", nullptr, Tail::Bytes},
    {171, 0x9A, H::Byte, 12, "RECORD_9A", nullptr, Tail::Bytes},
    {172, 0x9B, H::Byte, 12, "RECORD_9B", nullptr, Tail::Bytes},
    {173, 0x9C, H::Byte, 12, "RECORD_9C", nullptr, Tail::Bytes},
    {170, 0x9D, H::Byte, 20, "RECORD_9D", nullptr, Tail::Bytes},
    {167, 0x9E, H::Byte, 28, "RECORD_9E", nullptr, Tail::Bytes},
    {168, 0x9F, H::Byte, 28, "RECORD_9F", nullptr, Tail::Bytes},
    {169, 0xA0, H::Byte, 20, "RECORD_A0", nullptr, Tail::Bytes},
    {ODS_RT_TABLE_BEGIN, RTSIG_TABLE_BEGIN, H::Byte, sizeof(RT_TABLE_BEGIN), "TABLE_BEGIN", kTableBegin,
     Tail::Bytes},
    {ODS_RT_TABLE_CELL, RTSIG_TABLE_CELL, H::Byte, sizeof(RT_TABLE_CELL), "TABLE_CELL", kTableCell, Tail::Bytes},
    {ODS_RT_TABLE_END, RTSIG_TABLE_END, H::Byte, sizeof(RT_TABLE_END), "TABLE_END", nullptr, Tail::Bytes},
    {ODS_RT_STYLE_NAME, RTSIG_STYLE_NAME, H::Byte, sizeof(RT_STYLE_NAME), "STYLE_NAME", kStyleName, Tail::Bytes},
    {ODS_RT_HOTSPOT_END, RTSIG_HOTSPOT_END, H::Byte, sizeof(RT_HOTSPOT_END), "HOTSPOT_END", nullptr, Tail::Bytes},
    {ODS_RT_PABDEF, RTSIG_PABDEF, H::Word, sizeof(RT_PABDEF), "PABDEF", kPabDef, Tail::Bytes},
    {112, 0xFF84, H::Word, 36, "RECORD_FF84", nullptr, Tail::Bytes},
    {ODS_RT_TEXT, RTSIG_TEXT, H::Word, sizeof(RT_TEXT), "TEXT", kText, Tail::Text},
    {115, 0xFF87, H::Word, 14, "RECORD_FF87", nullptr, Tail::Bytes},
    {116, 0xFF88, H::Word, 16, "RECORD_FF88", nullptr, Tail::Bytes},
    {118, 0xFF8A, H::Word, 40, "RECORD_FF8A", nullptr, Tail::Bytes},
    {119, 0xFF8B, H::Word, 6, "RECORD_FF8B", nullptr, Tail::Bytes},
    {117, 0xFF8E, H::Word, 48, "RECORD_FF8E", nullptr, Tail::Bytes},
    {ODS_RT_FIELD, RTSIG_FIELD, H::Word, sizeof(RT_FIELD), "FIELD", kField, Tail::Bytes},
    {ODS_RT_SPECIAL_TEXT, RTSIG_SPECIAL_TEXT, H::Word, sizeof(RT_SPECIAL_TEXT), "SPECIAL_TEXT", nullptr, Tail::Text},
    {97, 0xFF92, H::Word, 44, "RECORD_FF92", nullptr, Tail::Bytes},
    {ODS_RT_GRAPHIC, RTSIG_GRAPHIC, H::Word, sizeof(RT_GRAPHIC), "GRAPHIC", nullptr, Tail::Bytes},
    {174, 0xFFA1, H::Word, 288, "RECORD_FFA1", nullptr, Tail::Bytes},
    {175, 0xFFA2, H::Word, 8, "RECORD_FFA2", nullptr, Tail::Bytes},
    {218, 0xFFA7, H::Word, 20, "RECORD_FFA7", nullptr, Tail::Bytes},
    {219, 0xFFA8, H::Word, 8, "RECORD_FFA8", nullptr, Tail::Bytes},
    {ODS_RT_HOTSPOT_BEGIN, RTSIG_HOTSPOT_BEGIN, H::Word, sizeof(RT_HOTSPOT_BEGIN), "HOTSPOT_BEGIN", kHotspotBegin,
     Tail::CountedData},
    {237, 0xFFAB, H::Word, 16, "RECORD_FFAB", nullptr, Tail::Bytes},
};

// A long header shrinks from 8 bytes to 6 as its pad word is dropped, so a bitmap header of 40
// host bytes takes 38 stored ones. The other headers have the same size in both forms.
constexpr WORD CanonicalLength(const ODS_KIND& k) {
  return k.Header == RTHeader::Long ? static_cast<WORD>(k.HostLength - sizeof(LSIG) + LSIG_CANONICAL_LENGTH)
                                    : k.HostLength;
}

}  // namespace

const ODS_KIND* ODSKinds(std::size_t* count) {
  *count = std::size(kKinds);
  return kKinds;
}

// Scans the rows in order and returns the first match, so a second row with the same core type
// would never be found.
const ODS_KIND* ODSKindOfType(WORD type) {
  for (const ODS_KIND& k : kKinds)
    if (k.Type == type) return &k;
  return nullptr;
}

// Rows without a header are skipped, since their key 0 would otherwise match a record whose
// signature word is 0. The key alone does not prove the header form: a long header with signature
// 0x0083 finds the byte-header kind PABREF, so callers must compare Header too.
const ODS_KIND* ODSKindOfKey(WORD key) {
  for (const ODS_KIND& k : kKinds)
    if (k.Header != RTHeader::None && k.Key == key) return &k;
  return nullptr;
}

WORD ODSLength(WORD type) {
  const ODS_KIND* k = ODSKindOfType(type);
  return k ? CanonicalLength(*k) : 0;
}

WORD ODSHostLength(WORD type) {
  const ODS_KIND* k = ODSKindOfType(type);
  return k ? k->HostLength : 0;
}

// Neither pointer needs alignment, as every access goes through memcpy. *source is stored back
// only after the loop, so an early return or a count of 0 leaves it in place.
void ODSReadMemory(void** source, WORD type, void* dest, WORD count) {
  const ODS_KIND* k = ODSKindOfType(type);
  if (!k || !source || !dest) return;
  const BYTE* s = static_cast<const BYTE*>(*source);
  BYTE* d = static_cast<BYTE*>(dest);
  for (WORD i = 0; i < count; ++i) {
    if (k->Header == RTHeader::Long) {
      // Canonical: signature word, then the length right behind it.
      LSIG h{};
      // The two members are read separately because the stored length sits at offset 2, while the
      // host struct has it at 4.
      std::memcpy(&h.Signature, s, sizeof h.Signature);
      std::memcpy(&h.Length, s + sizeof h.Signature, sizeof h.Length);
      std::memcpy(d, &h, sizeof h);
      // Copies what follows the header, from offset 6 to offset 8. That is 32 bytes for a bitmap
      // header and none for a colour table, which is all header.
      std::memcpy(d + sizeof h, s + LSIG_CANONICAL_LENGTH, k->HostLength - sizeof h);
    } else {
      std::memcpy(d, s, k->HostLength);
    }
    // The two sides advance by different steps for long headers, for example 38 and 40 bytes per
    // bitmap header.
    s += CanonicalLength(*k);
    d += k->HostLength;
  }
  *source = const_cast<BYTE*>(s);
}

// The reverse of ODSReadMemory: the caller provides ODSLength(type) * count writable bytes at
// *dest. Header values are copied as they stand, so they must be filled in beforehand.
void ODSWriteMemory(void** dest, WORD type, const void* source, WORD count) {
  const ODS_KIND* k = ODSKindOfType(type);
  if (!k || !dest || !source) return;
  const BYTE* s = static_cast<const BYTE*>(source);
  BYTE* d = static_cast<BYTE*>(*dest);
  for (WORD i = 0; i < count; ++i) {
    if (k->Header == RTHeader::Long) {
      LSIG h;
      std::memcpy(&h, s, sizeof h);
      // Writing the members one by one leaves out the host pad word, whose content therefore never
      // reaches the stored form.
      std::memcpy(d, &h.Signature, sizeof h.Signature);
      std::memcpy(d + sizeof h.Signature, &h.Length, sizeof h.Length);
      std::memcpy(d + LSIG_CANONICAL_LENGTH, s + sizeof h, k->HostLength - sizeof h);
    } else {
      std::memcpy(d, s, k->HostLength);
    }
    s += k->HostLength;
    d += CanonicalLength(*k);
  }
  *dest = d;
}

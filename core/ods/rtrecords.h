// Rich-text records in their host form: the record headers, the signature
// of every record kind and the host layout of the records whose fields are
// read by name.  This is the one place where these layouts are written down.
//
// A rich-text value is a stream of records, each starting at an even offset
// (a record of odd length is followed by one pad byte 0).  A record starts
// with its header; the key of a record is decided by the high byte of its
// first little-endian word:
//   0x00  long header: WORD signature, DWORD length  (6 bytes canonical)
//   0xFF  word header: WORD signature, WORD length
//   else  byte header: BYTE signature, BYTE length
// The length is the whole record's, header included.  A long header's key
// is its signature word (high byte 0), so a byte-signature kind whose record
// would pass 254 bytes (the image records) takes a long header.
//
// Host form: the structures below in natural alignment.  The canonical
// (stored) form is the same bytes, little-endian, except the long header,
// which is 8 bytes in host form (a pad word after the signature) and 6 on
// disk.  Bytes of a record not named here are carried unchanged.
#pragma once

#include <bit>
#include <cstddef>

#include "tavorn_types.h"

static_assert(std::endian::native == std::endian::little,
              "host records are read in place: the host must be little-endian like the stored form");

struct BSIG {
  BYTE Signature;
  BYTE Length;
};
struct WSIG {
  WORD Signature;
  WORD Length;
};
struct LSIG {
  WORD Signature;
  DWORD Length;
};
static_assert(sizeof(BSIG) == 2 && sizeof(WSIG) == 4 && sizeof(LSIG) == 8);
inline constexpr WORD LSIG_CANONICAL_LENGTH = 6;

// Signatures (record keys).
inline constexpr WORD RTSIG_PARAGRAPH = 0x81;
inline constexpr WORD RTSIG_PABREF = 0x83;
inline constexpr WORD RTSIG_TIFF_IMAGE = 0x94;
inline constexpr WORD RTSIG_BITMAP_HEADER = 0x95;
inline constexpr WORD RTSIG_BITMAP_SEGMENT = 0x96;
inline constexpr WORD RTSIG_COLOR_TABLE = 0x97;
inline constexpr WORD RTSIG_PATTERN_TABLE = 0x98;
inline constexpr WORD RTSIG_TABLE_BEGIN = 0xA3;
inline constexpr WORD RTSIG_TABLE_CELL = 0xA4;
inline constexpr WORD RTSIG_TABLE_END = 0xA5;
inline constexpr WORD RTSIG_STYLE_NAME = 0xA6;
inline constexpr WORD RTSIG_HOTSPOT_END = 0xAA;
inline constexpr WORD RTSIG_PABDEF = 0xFF82;
inline constexpr WORD RTSIG_TEXT = 0xFF85;
inline constexpr WORD RTSIG_FIELD = 0xFF8F;
inline constexpr WORD RTSIG_SPECIAL_TEXT = 0xFF91;
inline constexpr WORD RTSIG_GRAPHIC = 0xFF93;
inline constexpr WORD RTSIG_HOTSPOT_BEGIN = 0xFFA9;

// Font id of text records: byte 0 face, byte 1 attributes (0x01 bold,
// 0x02 italic, 0x04 underline, 0x08 struck-out, 0x10 lowered, 0x20 raised),
// byte 2 colour (0 to 14), byte 3 point size.
using FONTID = DWORD;

// 0x81: starts a paragraph.
struct RT_PARAGRAPH {
  BSIG Header;
};
// 0x83: the paragraph definition the paragraph uses.
struct RT_PABREF {
  BSIG Header;
  WORD PABID;
};
// 0xFF82: paragraph definition (attributes of the paragraphs that refer to it).
inline constexpr WORD RT_MAX_TABS = 20;
inline constexpr BYTE RT_PAB_HIDDEN = 0x10;      // flags: paragraph hidden
inline constexpr BYTE RT_PAB_HIDDEN_ALSO = 0x20; // flags: paragraph hidden as well
struct RT_PABDEF {
  WSIG Header;
  WORD PABID;
  WORD Justification;  // 0 left, 1 right, 2 full, 3 centred, 4 no wrapping
  WORD LineSpacing;    // blank lines after every line
  WORD SpacingBefore;  // blank lines before the paragraph
  WORD SpacingAfter;   // blank lines after the paragraph
  WORD LeftMargin;     // twips
  WORD RightMargin;    // twips
  WORD FirstLineLeftMargin; // twips
  WORD Tabs;           // number of tab stops
  SWORD Tab[RT_MAX_TABS]; // twips; only positive values count
  BYTE Flags;
  BYTE Reserved[9];
};
// 0xFF85: a text run; the text (not terminated) follows the fixed part.
struct RT_TEXT {
  WSIG Header;
  FONTID FontID;
};
// 0xFF8F: a field of choices; its choice data follows the fixed part.
struct RT_FIELD {
  WSIG Header;
  FONTID FontID;
  WORD Choices;
  WORD Flags;
};
// 0xFF91: a NUL-terminated text follows the fixed part.
struct RT_SPECIAL_TEXT {
  WSIG Header;
  WORD Reserved;
};
// 0xFF93: a graphic; its metafile bytes follow the fixed part.
struct RT_GRAPHIC {
  WSIG Header;
  BYTE Reserved[16];
};
// 0x94: a TIFF image; the image file bytes follow the fixed part.
struct RT_TIFF_IMAGE {
  LSIG Header;
  DWORD Reserved;
};
// 0x95: header of a bitmap sent in segments.
struct RT_BITMAP_HEADER {
  LSIG Header;
  WORD Width;         // pixels
  WORD Height;        // lines
  WORD BitsPerPixel;
  WORD SamplesPerPixel;
  WORD ColorEntries;  // entries of the colour table that follows, 0 none
  WORD PatternEntries; // entries of the pattern table that follows, 0 none
  BYTE Reserved[20];
};
// 0x96: a segment of compressed bitmap lines, which follow the fixed part.
struct RT_BITMAP_SEGMENT {
  LSIG Header;
  WORD Lines;
  WORD DataSize;      // compressed bytes
  BYTE Reserved[8];
};
// 0x97: colour table; 3-byte entries (red, green, blue) follow.
struct RT_COLOR_TABLE {
  LSIG Header;
};
// 0x98: pattern table; 24-byte entries follow.
struct RT_PATTERN_TABLE {
  LSIG Header;
};
// 0xA3: a table begins.
inline constexpr WORD RT_TABLE_PROPORTIONAL = 0x0001;
inline constexpr WORD RT_TABLE_ALT_SPACING = 0x0002;
struct RT_TABLE_BEGIN {
  BSIG Header;
  WORD LeftMargin;     // twips
  WORD HorizSpace;     // between cells, twips
  WORD VertSpace;      // between rows, twips
  WORD AltHorizSpace;
  WORD AltVertSpace;
  WORD Flags;
};
// 0xA4: a table cell begins; the cell's records follow it.
struct RT_TABLE_CELL {
  BSIG Header;
  BYTE Row;
  BYTE Column;
  WORD LeftEdge;       // twips
  WORD RightEdge;      // twips
  WORD Width;          // share of the available width, 28800 = all
  BYTE Borders;        // two bits each: left, right, top, bottom
  BYTE Reserved1;
  BYTE Reserved2[8];
};
// 0xA5: the table ends.
struct RT_TABLE_END {
  BSIG Header;
  BYTE Reserved[4];
};
// 0xA6: names the style of a paragraph definition.
inline constexpr WORD RT_STYLE_NAME_SIZE = 36;
struct RT_STYLE_NAME {
  BSIG Header;
  WORD Reserved1;
  DWORD Flags;
  WORD PABID;
  char Name[RT_STYLE_NAME_SIZE]; // NUL-terminated unless full
  WORD Reserved2;
};
// 0xFFA9: a hotspot begins; DataLength bytes of data follow the fixed part.
inline constexpr WORD RT_HOTSPOT_POPUP = 1;
inline constexpr WORD RT_HOTSPOT_FILE = 4;
struct RT_HOTSPOT_BEGIN {
  WSIG Header;
  WORD Type;
  DWORD Flags;
  WORD DataLength;
  WORD Reserved;
};
// 0xAA: the hotspot ends.
struct RT_HOTSPOT_END {
  BSIG Header;
};

// Host lengths of the fixed parts.
static_assert(sizeof(RT_PARAGRAPH) == 2 && sizeof(RT_PABREF) == 4 && sizeof(RT_PABDEF) == 72);
static_assert(sizeof(RT_TEXT) == 8 && sizeof(RT_FIELD) == 12 && sizeof(RT_SPECIAL_TEXT) == 6);
static_assert(sizeof(RT_GRAPHIC) == 20 && sizeof(RT_TIFF_IMAGE) == 12 && sizeof(RT_BITMAP_HEADER) == 40);
static_assert(sizeof(RT_BITMAP_SEGMENT) == 20 && sizeof(RT_COLOR_TABLE) == 8 && sizeof(RT_PATTERN_TABLE) == 8);
static_assert(sizeof(RT_TABLE_BEGIN) == 14 && sizeof(RT_TABLE_CELL) == 20 && sizeof(RT_TABLE_END) == 6);
static_assert(sizeof(RT_STYLE_NAME) == 48 && sizeof(RT_HOTSPOT_BEGIN) == 16 && sizeof(RT_HOTSPOT_END) == 2);
// Host offsets that readers of these records rely on.
static_assert(offsetof(RT_PABDEF, LeftMargin) == 14 && offsetof(RT_PABDEF, Tab) == 22 &&
              offsetof(RT_PABDEF, Flags) == 62);
static_assert(offsetof(RT_STYLE_NAME, Flags) == 4 && offsetof(RT_STYLE_NAME, PABID) == 8 &&
              offsetof(RT_STYLE_NAME, Name) == 10);
static_assert(offsetof(RT_HOTSPOT_BEGIN, Flags) == 8 && offsetof(RT_HOTSPOT_BEGIN, DataLength) == 12);
static_assert(offsetof(RT_TABLE_CELL, Borders) == 10 && offsetof(RT_FIELD, Choices) == 8);

// The file object of a "$FILE" value, after its type word; the file name
// (FileNameLength bytes) follows it.
struct FILEOBJECT {
  WORD ObjectType;
  DWORD ObjectID;
  WORD FileNameLength;
  WORD HostType;
  WORD CompressionType;
  WORD FileAttributes;
  WORD Flags;
  DWORD FileSize;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
};
static_assert(sizeof(FILEOBJECT) == 40 && offsetof(FILEOBJECT, ObjectID) == 4 &&
              offsetof(FILEOBJECT, FileSize) == 20 && offsetof(FILEOBJECT, FileCreated) == 24);

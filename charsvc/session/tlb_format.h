// The binary format of the table library file krvcsx13.tlb, shared by its
// writer (tlbgen), its strict reader (tlbdump) and libcharsvc.
//
// All numbers are little-endian; the file is read in place from a mapping,
// so every multi-byte field may sit at any address: read and write them with
// tlb_get_u16/tlb_get_u32/tlb_put_u16/tlb_put_u32, never through a cast.
// The packed structs below document the layouts (and serve a writer on a
// little-endian host); the offset constants are what a reader uses.
//
// File:
//   0    32 bytes     free (not read)
//   32   u16          magic 0x3454 ("T4") or 0x5434
//   34   u16          number of tables N
//   36   u16, u16     header size H = first + second
//   40   8 bytes      free (not read)
//   48   N x H        table headers, in file order
//   48 + N*H  N x 8   index: entry n-1 = {u32 offset of block n from the file
//                     start, u32 free}
//   anywhere          table blocks
//
// A table header and the start of every table block share one layout
// (TlbTableHeader); a header in the list carries at offset 322 "#" and the
// decimal 1-based number of its block, terminated.
//
// A block's lookup descriptor sits at 108 (every class but 1); a translation
// table (class 1) has two: at 148 for translating from its first charset and
// at the u32 offset stored at 144 (from the block start) for translating
// from its second charset.  A descriptor points with a u16 (from the
// descriptor) to its first subtable; a subtable points with u16 offsets (from
// its own start) to its data and to the next subtable.  So each subtable
// header plus its data fits in 64 KiB: 20 header bytes, at most 65,515 data
// bytes, then the next header.
//
// Entries of a sorted-search subtable begin with their key, big-endian, in
// key-width bytes; the value follows.  Values (entries of arrays, values of
// ranges) are stored in the subtable's entry kind: multi-byte numbers of
// kinds 0x82/0x84/0xA2 little-endian, byte strings (kinds 0x01, 0x25,
// 0x43-0x45, 0x81) in text order.
//
// Country and language lists are parallel lists of 3-character entries (two
// letters and a separator, conventionally ','; the last entry's separator
// may be the terminator), terminated inside their 24 bytes; "**" = any.
//
// What the library checks once when it maps the file (and tlbdump --check
// checks alike); a file that fails any of it is not used at all:
//   - the file holds the 48-byte file header with the magic, H >= 329, and
//     the N headers and the index lie inside the file;
//   - every header: the magic, a class 1..18, its name (and for class 1 the
//     second name) and both lists terminated, "#n" at 322 with 1 <= n <= N;
//   - every block: inside the file with room for its header and
//     descriptor(s), the magic and the same class as its header; class 1:
//     the second descriptor inside the block's file part;
//   - every descriptor's chain: each subtable header inside the file, next
//     offset 0 or >= 20 (so the chain only moves forward), and its data
//     inside the file: direct array low <= high and (high - low + 1) entries
//     of the entry kind's size; sorted search key width 1..4 (or an even
//     width for u16 sequences), entry size > key width, count entries;
//     ranges one value of the entry kind's size (computed: 0 bytes for kind
//     0); a subtable of an unknown type ends the check of its chain (the
//     engine reports it when reached);
//   - class 4: the collation parameters pass coll_params_valid().
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tlb {

// ---------------------------------------------------------------- file --

inline constexpr char kFileName[] = "krvcsx13.tlb";

inline constexpr std::uint16_t kMagic = 0x3454;        // "T4"
inline constexpr std::uint16_t kMagicSwapped = 0x5434; // accepted alike
constexpr bool is_magic(std::uint16_t m) { return m == kMagic || m == kMagicSwapped; }

inline constexpr std::size_t kFileMagicOffset = 32;
inline constexpr std::size_t kFileCountOffset = 34;
inline constexpr std::size_t kFileHeaderSize1Offset = 36;
inline constexpr std::size_t kFileHeaderSize2Offset = 38;
inline constexpr std::size_t kFileHeadersOffset = 48;   // first table header
inline constexpr std::size_t kIndexEntrySize = 8;       // u32 offset, u32 free

#pragma pack(push, 1)
struct TlbFileHeader {
  std::uint8_t free0[32];
  std::uint16_t magic;
  std::uint16_t table_count;
  std::uint16_t header_size1;
  std::uint16_t header_size2;
  std::uint8_t free40[8];
};
struct TlbIndexEntry {
  std::uint32_t block_offset;  // from the file start
  std::uint32_t free;
};
#pragma pack(pop)
static_assert(sizeof(TlbFileHeader) == kFileHeadersOffset);
static_assert(offsetof(TlbFileHeader, magic) == kFileMagicOffset);
static_assert(offsetof(TlbFileHeader, table_count) == kFileCountOffset);
static_assert(offsetof(TlbFileHeader, header_size1) == kFileHeaderSize1Offset);
static_assert(offsetof(TlbFileHeader, header_size2) == kFileHeaderSize2Offset);
static_assert(sizeof(TlbIndexEntry) == kIndexEntrySize);

// Offset of the index: right after the N headers of H bytes.
constexpr std::size_t index_offset(std::size_t n, std::size_t h) { return kFileHeadersOffset + n * h; }

// ---------------------------------------------------- table header/block --

inline constexpr std::size_t kNameSize = 32;      // terminated inside
inline constexpr std::size_t kLocaleListSize = 24; // terminated inside
inline constexpr std::size_t kLocaleEntrySize = 3; // 2 letters + separator
inline constexpr char kAnyLocale[] = "**";

inline constexpr std::size_t kHdrMagic = 0;
inline constexpr std::size_t kHdrName = 2;
inline constexpr std::size_t kHdrCharset = 34;
inline constexpr std::size_t kHdrClass = 36;
inline constexpr std::size_t kHdrRevision = 38;
inline constexpr std::size_t kHdrCountries = 40;
inline constexpr std::size_t kHdrLanguages = 64;
inline constexpr std::size_t kHdrAsciiThrough = 88;   // class 1 only
inline constexpr std::size_t kHdrCollParams = 89;     // 14 bytes, 89..102
inline constexpr std::size_t kCollParamsSize = 14;
inline constexpr std::size_t kHdrConverterSet = 104;
inline constexpr std::size_t kHdrConverterParam = 106;
inline constexpr std::size_t kHdrDescriptor = 108;    // every class but 1
inline constexpr std::size_t kHdrSecondName = 108;    // class 1
inline constexpr std::size_t kHdrSecondCharset = 140; // class 1
inline constexpr std::size_t kHdrSecondDescOffset = 144; // class 1: u32 from block start
inline constexpr std::size_t kHdrFirstDescriptor = 148;  // class 1
inline constexpr std::size_t kHdrBlockRef = 322;      // header list only: "#n"

// Room for "#" + up to 5 digits + terminator after the block reference.
inline constexpr std::size_t kBlockRefRoom = 7;
inline constexpr std::size_t kMinHeaderSize = kHdrBlockRef + kBlockRefRoom;
// The header size tlbgen writes (two parts summed): 336 = 322 + 14.
inline constexpr std::uint16_t kHeaderSize = 336;
static_assert(kHeaderSize >= kMinHeaderSize);

// Bytes a block must hold before the data of its first descriptor.
inline constexpr std::size_t kBlockMinSizeOther = kHdrDescriptor + 4;
inline constexpr std::size_t kBlockMinSizeXlate = kHdrFirstDescriptor + 4;

// Charset values in headers are the registry's ids; CSID_ANY: the table
// fits any charset.

// Table classes: the session slot a table fills.
enum TableClass : std::uint16_t {
  kClassXlate = 1,          // translation between two charsets
  kClassLeadByte = 2,       // lead bytes of a double-byte charset
  kClassNonSpacing = 3,     // UCS-2 combining marks
  kClassCollation = 4,
  kClassContraction = 5,
  kClassComposeKeys = 6,
  kClassToHalfPitch = 7,
  kClassToFullPitch = 8,
  kClassToUpper = 9,
  kClassToLower = 10,
  kClass11 = 11,
  kClass12 = 12,
  kClassProperties = 13,
  kClassSecondaryXlate = 14,
  kClassStripAccents = 15,
  kClassExpansion = 16,
  kClass17 = 17,
  kClass18 = 18,
};
inline constexpr std::uint16_t kClassMin = 1;
inline constexpr std::uint16_t kClassMax = 18;

// Collation parameters: header bytes 89..102 (index = byte - 89).
//   89,90,92..95  bit numbers 1..16 of the single-bit masks m1,m2,m3..m6
//   91            bit 0 flag A; bit 1 clear = flag B
//   96,97         weight mask m7 = (0xFFFFFFFF << [96]) >> [97]; each < 32
//   98,99,100     high bytes of the ranges r1, r2, r3 (0 = default)
//   101           free
//   102           extra bits of c4 (non-zero also sets x = 3, y = 0xC0)
enum CollParam : std::size_t {
  kCollM1Bit = 0,    // byte 89
  kCollM2Bit = 1,    // byte 90
  kCollFlags = 2,    // byte 91
  kCollM3Bit = 3,    // byte 92
  kCollM4Bit = 4,    // byte 93
  kCollM5Bit = 5,    // byte 94
  kCollM6Bit = 6,    // byte 95
  kCollWeightShl = 7,  // byte 96
  kCollWeightShr = 8,  // byte 97
  kCollRange1 = 9,   // byte 98
  kCollRange2 = 10,  // byte 99
  kCollRange3 = 11,  // byte 100
  kCollFree = 12,    // byte 101
  kCollExtra = 13,   // byte 102
};
inline constexpr std::uint8_t kCollFlagA = 0x01;
inline constexpr std::uint8_t kCollFlagNotB = 0x02;
inline constexpr std::uint8_t kCollMaxBit = 16;    // masks are cut to 16 bits
inline constexpr std::uint8_t kCollMaxShift = 31;
// A collation table's chain opens with its fast array: a direct array of
// the u32 weights of the keys 0..kCollFastArrayHigh (in a KMBCS table the
// bytes 0x80-0xFF carry the weights of group 1's characters, as bare bytes
// of a KMBCS session are).
inline constexpr std::uint32_t kCollFastArrayHigh = 0xFF;

// True when the 14 collation parameter bytes of a class-4 table are usable:
// every bit number 1..16, both shifts below 32.
constexpr bool coll_params_valid(const std::uint8_t* p) {
  for (std::size_t i : {kCollM1Bit, kCollM2Bit, kCollM3Bit, kCollM4Bit, kCollM5Bit, kCollM6Bit})
    if (p[i] == 0 || p[i] > kCollMaxBit) return false;
  return p[kCollWeightShl] <= kCollMaxShift && p[kCollWeightShr] <= kCollMaxShift;
}

#pragma pack(push, 1)
struct TlbLookupDescriptor {
  std::uint8_t output_kind;   // OutputKind; low 5 bits = output size
  std::uint8_t action;        // NotFoundAction
  std::uint16_t first_subtable;  // from the descriptor's start; 0 = no subtable
};

// Fields common to every table header and block (0..107).
struct TlbTableHeaderCommon {
  std::uint16_t magic;
  char name[kNameSize];
  std::uint16_t charset;
  std::uint16_t table_class;
  std::uint16_t revision;
  char countries[kLocaleListSize];
  char languages[kLocaleListSize];
  std::uint8_t ascii_through;   // class 1: ASCII goes through the table too
  std::uint8_t coll_params[kCollParamsSize];
  std::uint8_t free103;
  std::uint16_t converter_set;
  std::uint16_t converter_param;
};

// Start of a block of every class but 1.
struct TlbTableHeader {
  TlbTableHeaderCommon common;
  TlbLookupDescriptor descriptor;   // at 108
};

// Start of a translation table's block (class 1).
struct TlbXlateHeader {
  TlbTableHeaderCommon common;
  char second_name[kNameSize];      // 108: name of the reverse direction
  std::uint16_t second_charset;     // 140
  std::uint16_t free142;
  std::uint32_t second_descriptor;  // 144: from the block start
  TlbLookupDescriptor first_descriptor;  // 148
};
#pragma pack(pop)
static_assert(sizeof(TlbLookupDescriptor) == 4);
static_assert(sizeof(TlbTableHeaderCommon) == kHdrDescriptor);
static_assert(offsetof(TlbTableHeaderCommon, name) == kHdrName);
static_assert(offsetof(TlbTableHeaderCommon, charset) == kHdrCharset);
static_assert(offsetof(TlbTableHeaderCommon, table_class) == kHdrClass);
static_assert(offsetof(TlbTableHeaderCommon, revision) == kHdrRevision);
static_assert(offsetof(TlbTableHeaderCommon, countries) == kHdrCountries);
static_assert(offsetof(TlbTableHeaderCommon, languages) == kHdrLanguages);
static_assert(offsetof(TlbTableHeaderCommon, ascii_through) == kHdrAsciiThrough);
static_assert(offsetof(TlbTableHeaderCommon, coll_params) == kHdrCollParams);
static_assert(offsetof(TlbTableHeaderCommon, converter_set) == kHdrConverterSet);
static_assert(offsetof(TlbTableHeaderCommon, converter_param) == kHdrConverterParam);
static_assert(offsetof(TlbTableHeader, descriptor) == kHdrDescriptor);
static_assert(offsetof(TlbXlateHeader, second_name) == kHdrSecondName);
static_assert(offsetof(TlbXlateHeader, second_charset) == kHdrSecondCharset);
static_assert(offsetof(TlbXlateHeader, second_descriptor) == kHdrSecondDescOffset);
static_assert(offsetof(TlbXlateHeader, first_descriptor) == kHdrFirstDescriptor);
static_assert(sizeof(TlbTableHeader) == kBlockMinSizeOther);
static_assert(sizeof(TlbXlateHeader) == kBlockMinSizeXlate);

// ------------------------------------------------------------- lookups --

inline constexpr std::size_t kDescOutputKind = 0;
inline constexpr std::size_t kDescAction = 1;
inline constexpr std::size_t kDescFirstSubtable = 2;
inline constexpr std::size_t kDescriptorSize = 4;

// Output kinds (descriptor) and entry kinds (subtable); low 5 bits = size.
enum OutputKind : std::uint8_t {
  kOutBytes = 0x01,        // entry bytes up to its size, zero bytes left out
  kOut2Bytes = 0x02,       // 2 bytes
  kOut4Bytes = 0x04,       // 4 bytes
  kOutEntryKind = 0x24,    // take the subtable's entry kind
  kOutString = 0x25,       // bytes up to the size or first zero; empty = 1 zero byte, size 0
  kOutKmbcs1 = 0x43,       // 1..3 KMBCS characters, shortest form
  kOutKmbcs2 = 0x44,
  kOutKmbcs3 = 0x45,
  kOutExact = 0x81,        // exactly the entry size in bytes
  kOutU16 = 0x82,          // a u16
  kOutU32 = 0x84,          // a u32 (entry kind 0xA2: the u16 into the high half)
  kEntryU16High = 0xA2,    // entry kind: a u16 that kind 0x84 shifts up
};
inline constexpr std::uint8_t kKindSizeMask = 0x1F;
constexpr std::uint8_t kind_size(std::uint8_t kind) { return kind & kKindSizeMask; }

// What the engine does with a key no subtable holds.
enum NotFoundAction : std::uint8_t {
  kActUnmapped = 0,     // status 0xFFFF, size 0 (also any action above 7)
  kActCopySource = 1,   // copy the source bytes read
  kActU16Zero = 2,      // u16 0, size 1
  kActU16One = 3,       // u16 1, size 1
  kActZero1 = 4,        // one zero byte
  kActZero2 = 5,        // two zero bytes
  kActZero4 = 6,        // four zero bytes
  kActMarkedCode = 7,   // a marked u32 code, status 0xFFFF
};
inline constexpr std::uint8_t kActMax = 7;

// ----------------------------------------------------------- subtables --

inline constexpr std::size_t kSubType = 0;
inline constexpr std::size_t kSubEntryKind = 1;
inline constexpr std::size_t kSubNext = 2;       // u16 from the subtable; 0 ends
inline constexpr std::size_t kSubData = 4;       // u16 from the subtable
inline constexpr std::size_t kSubCount = 6;      // sorted search: entries
inline constexpr std::size_t kSubLow = 8;        // array/ranges: lowest key
inline constexpr std::size_t kSubKeyWidth = 8;   // sorted search: key bytes
inline constexpr std::size_t kSubHigh = 12;      // array/ranges: highest key
inline constexpr std::size_t kSubEntrySize = 12; // sorted search: entry bytes
inline constexpr std::size_t kSubOperation = 16; // computed range: operation
inline constexpr std::size_t kSubtableHeaderSize = 20;
inline constexpr std::size_t kMaxSubtableData = 0xFFFF - kSubtableHeaderSize; // 65,515

enum SubtableType : std::uint8_t {
  kSubDirectArray = 0,   // entry at data + (key - low) * entry size
  kSubSortedSearch = 1,  // binary search on big-endian keys
  kSubRangeValue = 2,    // one value for low..high
  kSubRangeComputed = 3, // value computed from the key and a base
  kSubSkip = 4,          // holds nothing
};
inline constexpr std::uint8_t kSubTypeMax = 4;

// Operations of a computed range (value from key k and base b).
enum RangeOperation : std::uint8_t {
  kOpHighToPair = 1,     // bits 8..15 >= 0x20 (or TAB/CR/LF): k << 16, else (k & 0xFF) << 16
  kOpAdd = 2,            // k + b
  kOpSub = 3,            // k - b
  kOpMul = 4,            // k * b
  kOpDiv = 5,            // k / b
  kOpShl = 6,            // k << b
  kOpShr = 7,            // k >> b
  kOpAnd = 8,            // k & b
  kOpOr = 9,             // k | b
  kOpGroupPair = 10,     // bits 8..15 zero: k |= b << 8; then (b << 16) | k
  kOpStripGroup = 11,    // k & 0xFFFF when (k & 0xFF00) > 0x2000, else k & 0xFF; kind 1
  kOpBaseHigh = 13,      // (b << 24) | ((k & 0xFFFF) << 8)
  kOpShiftAdd = 14,      // (k << 16) + b
  kOpShiftSub = 15,      // (k << 16) - b
};

#pragma pack(push, 1)
struct TlbSubtableHeader {
  std::uint8_t type;            // SubtableType
  std::uint8_t entry_kind;      // OutputKind of the stored values
  std::uint16_t next;           // from this subtable; 0 ends the chain
  std::uint16_t data;           // from this subtable
  std::uint16_t count;          // sorted search: number of entries
  std::uint32_t low_or_key_width;
  std::uint32_t high_or_entry_size;
  std::uint8_t operation;       // computed range
  std::uint8_t free17[3];
};
#pragma pack(pop)
static_assert(sizeof(TlbSubtableHeader) == kSubtableHeaderSize);
static_assert(offsetof(TlbSubtableHeader, entry_kind) == kSubEntryKind);
static_assert(offsetof(TlbSubtableHeader, next) == kSubNext);
static_assert(offsetof(TlbSubtableHeader, data) == kSubData);
static_assert(offsetof(TlbSubtableHeader, count) == kSubCount);
static_assert(offsetof(TlbSubtableHeader, low_or_key_width) == kSubLow);
static_assert(offsetof(TlbSubtableHeader, high_or_entry_size) == kSubHigh);
static_assert(offsetof(TlbSubtableHeader, operation) == kSubOperation);

// Keys of a sorted search are 1..4 bytes wide; a key of a combining
// sequence is searched as zero-ended u16 units (width given as 2 per unit).
inline constexpr std::uint32_t kMaxKeyWidth = 4;
inline constexpr std::uint32_t kMaxSequenceUnits = 6;
inline constexpr std::uint32_t kMaxSequenceKeyWidth = 2 * kMaxSequenceUnits;

// --------------------------------------------------- little-endian access --

inline std::uint16_t tlb_get_u16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t tlb_get_u32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline void tlb_put_u16(void* p, std::uint16_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void tlb_put_u32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace tlb

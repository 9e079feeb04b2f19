// Macintosh files of the inbound conversion: the readers of the decoded
// layouts (the BinHex 4.0 stream, AppleSingle and the AppleDouble header
// file) and the attachment that holds both forks in one object of the
// mailbox with the Finder type and creator in its "$FILE" item.  The
// readers take decoded temporary files and check every fork against what
// was decoded, so a hostile header never reads or allocates past the file.
#pragma once

#include <cstdio>

#include "ic.h"

struct BPDesc;

// ---- statuses ----------------------------------------------------------------------
inline constexpr STATUS IC_STS_MAC_APPLES_OPEN = TXT_APPLESINGLE_FILE_OPENED.number;
inline constexpr STATUS IC_STS_MAC_APPLED_HDR_OPEN = TXT_APPLEDOUBLE_HEADER_FILE_OPENED.number;
inline constexpr STATUS IC_STS_MAC_APPLED_DATA_OPEN = TXT_APPLEDOUBLE_DATA_FILE_OPENED.number;
inline constexpr STATUS IC_STS_MAC_BINHEX_OPEN = TXT_BINHEX_DECODED_FILE_OPENED.number;
inline constexpr STATUS IC_STS_MAC_READ = TXT_NOTHING_CAN_READ_MACINTOSH.number;  // header, entry or fork
inline constexpr STATUS IC_STS_MAC_ITEM = 1;  // the "$FILE" value cannot be made or appended

// ---- limits ------------------------------------------------------------------------
inline constexpr DWORD IC_MAC_BINHEX_HDR = 21;      // BinHex header bytes after the name
inline constexpr DWORD IC_MAC_AS_HDR = 26;          // AppleSingle/AppleDouble header with the entry count
inline constexpr DWORD IC_MAC_AS_DESC = 12;         // one entry descriptor
inline constexpr DWORD IC_MAC_NAME_ENTRY = 255;     // bytes of a file name entry read
inline constexpr DWORD IC_MAC_DATES_ENTRY = 16;     // the file dates entry: four dates
inline constexpr DWORD IC_MAC_FINDER_ENTRY = 8;     // of the Finder info: type and creator
inline constexpr DWORD IC_MAC_COPY_CHUNK = 16384;   // bytes copied into the object at a time
inline constexpr DWORD IC_MAC_OBJECT_MAX = 0x7FFFFFF0u;  // the largest object of the store
inline constexpr DWORD IC_MAC_ITEM_MEM = 0x4000;    // memory type of the "$FILE" value block

// Entry ids of AppleSingle and AppleDouble.
enum : DWORD { MAC_ENTRY_DATA = 1, MAC_ENTRY_RSRC = 2, MAC_ENTRY_NAME = 3, MAC_ENTRY_DATES = 8,
               MAC_ENTRY_FINDER = 9 };

// The five entries of an AppleSingle or AppleDouble header file that the
// attachment uses: offset and length of each, and whether it was present
// (when an id occurs more than once the last descriptor wins).
struct MacEntryInfo {
  DWORD dataOffset, dataLength;
  DWORD rsrcOffset, rsrcLength;
  DWORD nameOffset, nameLength;
  DWORD datesOffset, datesLength;
  DWORD finderOffset, finderLength;
  DWORD hasData, hasRsrc, hasName, hasDates, hasFinder;
};

// What the attachment needs of a Macintosh file, read from its header.
struct MacFileInfo {
  char name[IC_MAC_NAME_ENTRY + 1];  // the Macintosh name as stored, empty when there is none
  BYTE type[4];
  BYTE creator[4];
  DWORD dataOffset, dataLength;      // the data fork in the data file
  DWORD rsrcOffset, rsrcLength;      // the resource fork in the header file
  int hasDates;
  LONG created, modified;            // seconds from 2000-01-01 00:00 GMT
};

// Big-endian numbers of the layouts in host order.
DWORD swapl(const BYTE* p);
WORD swaps(const BYTE* p);

// The size of an open file; false when it cannot be had.
bool MacFileSize(std::FILE* file, DWORD* size);
// Reads `length` bytes at `offset` of the file into `buffer`: TXT_NOTHING_CAN_READ_MACINTOSH when
// they are not all there.
STATUS MacGetDataEntry(void* buffer, DWORD offset, DWORD length, std::FILE* file);
// The header of a decoded BinHex stream (name, type, creator, both fork
// lengths): TXT_NOTHING_CAN_READ_MACINTOSH when the header is short or the forks with their CRCs
// run past the end of the file.
STATUS MacGetBinHexInfo(std::FILE* file, MacFileInfo* info);
// The entry descriptors of an AppleSingle or AppleDouble header file:
// TXT_NOTHING_CAN_READ_MACINTOSH when the header or a descriptor cannot be read or a used entry
// runs past the end of the file.
STATUS MacGetEntryDescInfo(int task, std::FILE* file, MacEntryInfo* entries);
// Name, dates and Finder type and creator of the header file into the
// record (forks left to the caller); entries longer than their field are
// read up to the field.  TXT_NOTHING_CAN_READ_MACINTOSH when an entry cannot be read.
STATUS MacGetEntryFileInfo(std::FILE* file, const MacEntryInfo* entries, MacFileInfo* info);
// The label and the attachment file name (buffers of IC_NAME_MAX + 1) of a
// Macintosh file: the Macintosh name, else the part's name parameter
// (`partName`, may be null), reduced to a safe last path element; the file
// name is that name, "." and the attachment number.  Without a usable name
// both are "att" and the number.
int MacGetNames(const char* macName, const char* partName, int number, char* display, char* file);
// The TIMEDATE of signed seconds from 2000-01-01 00:00 GMT.
void CVTMac2DateTime(TIMEDATE* out, LONG seconds);
// Copies `length` bytes of the file at `fileOffset` into the object at
// `objectOffset`, IC_MAC_COPY_CHUNK bytes at a time: TXT_NOTHING_CAN_READ_MACINTOSH when the file
// ends early, else the store's status.
STATUS MacFileToObject(HANDLE db, DWORD object, std::FILE* file, DWORD fileOffset, DWORD objectOffset,
                       DWORD length);
// Stores the data fork (from `dataFile`) followed by the resource fork
// (from `rsrcFile`) as one new object of `db`; on failure no object is left.
STATUS MacForksToObject(HANDLE db, const MacFileInfo* info, std::FILE* dataFile, std::FILE* rsrcFile,
                        DWORD* object);
// Appends the "$FILE" item of the Macintosh layout (host type Macintosh,
// creator, type, fork lengths; 66 + name length bytes) naming the object
// and `fileName` to `note`.  The object is freed when the item cannot be
// made or appended, which gives 1.
STATUS MacAppendFileItem(HANDLE db, HANDLE note, const MacFileInfo* info, DWORD object, const char* fileName);

// The kinds of Macintosh files an attachment is made of.
enum class MacKind { BinHex, AppleSingle, AppleDouble };
// A Macintosh attachment: the file (or, for AppleDouble, the header file
// `path` and the data file `dataPath`) read, its icon labelled with the
// name in "Body" (`desc` gets the title, label and file name) and its
// "$FILE" item written.  An AppleDouble whose header part is missing (null
// or empty `path`) or unreadable is attached without its entries, one
// whose data part is missing with an empty data fork; without either, TXT_APPLEDOUBLE_DATA_FILE_OPENED.  `partName` is the part's name parameter (may be
// null), `number` the attachment number.
STATUS MacAttachFile(int task, MacKind kind, HANDLE mailbox, HANDLE note, const char* path, const char* dataPath,
                     const char* partName, int number, const char* title, BPDesc* desc);
// The attachments of the machines: the part's name parameter, the
// attachment number and (BinHex in a plain body: "mac-binhex40 file
// attachment") the part's Content-Type as title taken from the message.
STATUS MacAttachBinHex(int task, HANDLE mailbox, HANDLE note, const char* path, BPDesc* desc);
STATUS MacAttachAppleSingle(int task, HANDLE mailbox, HANDLE note, const char* path, BPDesc* desc);
STATUS MacAttachAppleDouble(int task, HANDLE mailbox, HANDLE note, const char* hdrPath, const char* dataPath,
                            BPDesc* desc);

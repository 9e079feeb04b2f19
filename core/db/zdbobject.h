// Objects and file attachments.  An object is a byte array stored in a
// database by id; a "$FILE" item (TYPE_OBJECT) refers to one.  Attachment
// names are stored as given and never used as paths by the store.
//
// The "$FILE" value: the type word, the file object (FILEOBJECT, core type
// ODS_FILEOBJECT, converted with ODSReadMemory and ODSWriteMemory), then the
// file name.  Offsets from the start of the value, type word first:
//   0 WORD 3 (TYPE_OBJECT)    2 WORD object type 0      4 WORD 0
//   6 DWORD object id        10 WORD file name length L
//  12 WORD host type (0 ordinary file, 0x0200 Macintosh)
//  14 WORD compression 0     16 WORD file attributes    18 WORD flags
//  20 WORD 0                 22 DWORD file size
//  26 TIMEDATE created       34 TIMEDATE modified       42 name (L bytes)
// Macintosh files go on after the name with: DWORD creator, DWORD file type,
// DWORD data fork length, DWORD resource fork length, WORD 0, WORD 0,
// DWORD 0 (66 + L bytes in all); their object holds the data fork then the
// resource fork.  Multi-byte fields are little-endian.
#pragma once

#include "rtrecords.h"
#include "zdbtypes.h"

inline constexpr WORD ZDB_FILE_FIXED_LEN = 42;   // value bytes before the name
inline constexpr WORD ZDB_FILE_MAC_EXTRA = 24;   // Macintosh bytes after the name
inline constexpr WORD HOST_MSDOS = 0x0000;
inline constexpr WORD HOST_MAC = 0x0200;
inline constexpr WORD HOST_UNKNOWN = 0x0300;
inline constexpr WORD HOST_HPFS = 0x0400;

// The fields of a "$FILE" value, decoded: the file object's, then the name
// and the Macintosh information.
struct ZDBFILEINFO : FILEOBJECT {
  const char* FileName; // points into the value
  // Macintosh files only (HostType HOST_MAC with the extra bytes present):
  BOOL HasMacInfo;
  BYTE Creator[4];
  BYTE FileType[4];
  DWORD DataForkLength;
  DWORD ResourceForkLength;
};
// Decodes a "$FILE" value (`value` points at its type word).
STATUS ZDBFileInfoRead(const void* value, DWORD valueLen, ZDBFILEINFO* retInfo);

// Objects.  `objClass` and `privileges` are stored.
STATUS ZDBDbAllocObject(HANDLE db, DWORD size, WORD objClass, WORD privileges,
                        DWORD* retObjectId);
// Writes `length` bytes of the memory block `hBuffer` (os layer) at `offset`.
STATUS ZDBDbWriteObject(HANDLE db, DWORD objectId, HANDLE hBuffer, DWORD offset, DWORD length);
// Reads `length` bytes at `offset` into a new memory block (*rethBuffer).
STATUS ZDBDbReadObject(HANDLE db, DWORD objectId, DWORD offset, DWORD length,
                       HANDLE* rethBuffer);
STATUS ZDBDbGetObjectSize(HANDLE db, DWORD objectId, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges);
STATUS ZDBDbFreeObject(HANDLE db, DWORD objectId);

// Attaches the file `path` under the name `fileName` as an item `itemName`
// (host type HOST_MSDOS, its size and times).  `encoding` is accepted.
STATUS ZDBNoteAttachFile(HANDLE note, const char* itemName, WORD itemNameLen,
                         const char* path, const char* fileName, WORD encoding);
// Attaches a Macintosh file (host type HOST_MAC) under the name `fileName`
// as an item `itemName`: its data fork from the file `dataPath` and its
// resource fork from `resourcePath` (null: none) in one object, with the
// Macintosh fields (creator, file type, both fork lengths) after the name.
// The times are the later modification time of the two files.
// `encoding` is accepted.
STATUS ZDBNoteAttachMacFile(HANDLE note, const char* itemName, WORD itemNameLen, const char* dataPath,
                            const char* resourcePath, const char* fileName, const BYTE fileType[4],
                            const BYTE creator[4], WORD encoding);
// Appends a summary "$FILE" item `itemName` that refers to an object the
// caller allocated in the note's database (fileObject->ObjectID) under the
// name `fileName` (`fileNameLen` bytes), with the file object's other
// fields as given (its ObjectType and FileNameLength are set here).
STATUS ZDBNoteAttachObject(HANDLE note, const char* itemName, WORD itemNameLen, const FILEOBJECT* fileObject,
                           const char* fileName, WORD fileNameLen);
// Writes the object of the "$FILE" item `item` into the file `path`
// (created mode 0600, replaced when present).  `decryptionKey` must be null.
STATUS ZDBNoteExtractFile(HANDLE note, BLOCKID item, const char* path, const void* decryptionKey);
// As ZDBNoteExtractFile; with EXTRACT_MACBINARY a Macintosh attachment is
// written in MacBinary II form (128-byte header, data fork and resource fork
// each padded to a multiple of 128 bytes).
inline constexpr WORD EXTRACT_MACBINARY = 0x0010;
STATUS ZDBNoteExtractFileExt(HANDLE note, BLOCKID item, const char* path,
                             const void* decryptionKey, WORD flags);

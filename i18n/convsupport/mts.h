// The MIME type and charset tables: the file types (MIME type, subtype,
// extension and description per file-type id) and the charsets (names and
// charset id) that the administrator keeps as documents of "mtatbls.zdb",
// in the views "$MTAFileID" and "$MTACharSet".  A task loads both once
// with MTSInit into an MTSHandle it owns and frees them with MTSClose; the
// charset table makes charset names canonical and gives their ids, the
// file-type table labels attachments.
//
// Every function returns a STATUS: 0 or one of the MTS statuses below.
#pragma once

#include <cstddef>

#include "strtable.h"
#include "tavorn_types.h"

// The database and its views.
inline constexpr const char* MTS_DATABASE = "mtatbls.zdb";
inline constexpr const char* MTS_VIEW_FILEID = "$MTAFileID";
inline constexpr const char* MTS_VIEW_CHARSET = "$MTACharSet";

// MTSInit flags.
inline constexpr WORD MTS_FILEIDS = 1;
inline constexpr WORD MTS_CHARSETS = 2;

// Statuses.
inline constexpr STATUS ERR_MTS_DB_OPEN = TXT_MIME_TABLE_DATABASE_OPENED.number;  // database not opened
inline constexpr STATUS ERR_MTS_FILEIDS_READ = TXT_FILE_TYPE_TABLE_READ.number;  // file-type table not read
inline constexpr STATUS ERR_MTS_CHARSETS_READ = TXT_CHARSET_TABLE_READ.number;  // charset table not read
inline constexpr STATUS ERR_MTS_BAD_ARGS = TXT_INVALID_ARGUMENTS_MIME_TABLES.number;
inline constexpr STATUS ERR_MTS_BAD_VIEW = TXT_UNKNOWN_MIME_TABLE_VIEW.number;  // unknown view name
inline constexpr STATUS ERR_MTS_FILEIDS_MEMORY = TXT_NO_MEMORY_FILE_TYPE.number;
inline constexpr STATUS ERR_MTS_FILEID_OPEN = TXT_FILE_TYPE_DOCUMENT_OPENED.number;  // file-type document not opened
inline constexpr STATUS ERR_MTS_FILEID_VALUE = TXT_FILETYPE_NO_ID.number;
inline constexpr STATUS ERR_MTS_FILEID_DESCRIPTION = TXT_FILETYPE_BAD_DESCRIPTION.number;
inline constexpr STATUS ERR_MTS_FILE_NOT_FOUND = TXT_FILETYPE_NOT_FOUND.number;  // a file name was given
inline constexpr STATUS ERR_MTS_FILE_NOT_FOUND_NONAME = TXT_FILETYPE_NOT_FOUND_NO_NAME.number;
inline constexpr STATUS ERR_MTS_FILEID_TYPE = TXT_FILETYPE_NO_MIME_TYPE.number;
inline constexpr STATUS ERR_MTS_FILEID_SUBTYPE = TXT_FILETYPE_BAD_SUBTYPE.number;
inline constexpr STATUS ERR_MTS_FILEID_EXTENSION = TXT_FILETYPE_BAD_EXTENSION.number;
inline constexpr STATUS ERR_MTS_CHARSETS_MEMORY = TXT_NO_MEMORY_CHARSET_TABLE.number;  // charset table or names
inline constexpr STATUS ERR_MTS_CHARSET_OPEN = TXT_CHARSET_DOCUMENT_OPENED.number;  // charset document not opened
inline constexpr STATUS ERR_MTS_CHARSET_VALUE = TXT_CHARSET_NO_ID.number;
inline constexpr STATUS ERR_MTS_CHARSET_NAMES = TXT_CHARSET_NO_NAMES.number;
inline constexpr STATUS ERR_MTS_CHARSET_INTREG = TXT_CHARSET_DOCUMENT_NO_INTERNAL.number;
inline constexpr STATUS ERR_MTS_CHARSET_TYPE = TXT_CHARSET_NO_TYPE.number;
inline constexpr STATUS ERR_MTS_CHARSET_UNKNOWN = TXT_UNKNOWN_CHARSET_NAME.number;
inline constexpr STATUS ERR_MTS_NULL_HANDLE = 10;  // MTSClose without a handle

// Memory types of the tables.
inline constexpr WORD MTS_MEMTYPE_FILEIDS = 46879;
inline constexpr WORD MTS_MEMTYPE_CHARSETS = 46880;
inline constexpr WORD MTS_MEMTYPE_NAMES = 46881;

// Field sizes (with the NUL).
inline constexpr std::size_t MTS_TYPE_SIZE = 32;
inline constexpr std::size_t MTS_SUBTYPE_SIZE = 32;
inline constexpr std::size_t MTS_EXTENSION_SIZE = 16;
inline constexpr std::size_t MTS_DESCRIPTION_SIZE = 32;
inline constexpr std::size_t MTS_CHARSET_NAME_SIZE = 32;

// File-type flags.
inline constexpr DWORD MTS_FLAG_KNOWN_TYPE = 0x01;      // MIME type other than "unknown"
inline constexpr DWORD MTS_FLAG_HAS_EXTENSION = 0x10;   // extension other than "unknown"

// One file type.
struct MTSFileIdEntry {
  WORD id;        // never 0
  DWORD flags;
  WORD typeLength;
  WORD subtypeLength;
  WORD extensionLength;
  WORD descriptionLength;
  char type[MTS_TYPE_SIZE];
  char subtype[MTS_SUBTYPE_SIZE];
  char extension[MTS_EXTENSION_SIZE];
  char description[MTS_DESCRIPTION_SIZE];
};

// One name of a charset, in lower case.
struct MTSCharSetName {
  char name[MTS_CHARSET_NAME_SIZE];
  WORD length;
};

// One charset: its names (the first is the canonical one) and its ids.
struct MTSCharSetEntry {
  MTSCharSetName* names;  // locked block of nameCount names
  DWORD nameCount;
  LONG CSID;              // never 0
  DWORD intReg;           // never 0; 16 bits kept
  char type;              // first character of the charset type
  HANDLE namesHandle;
};

// A table block: the entry count, then the entries.
template <class Entry>
struct MTSTable {
  DWORD count;

  static constexpr std::size_t kEntriesOffset =
      (sizeof(DWORD) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
  static constexpr std::size_t Bytes(DWORD n) { return kEntriesOffset + n * sizeof(Entry); }
  Entry* entries() { return reinterpret_cast<Entry*>(reinterpret_cast<BYTE*>(this) + kEntriesOffset); }
  const Entry* entries() const {
    return reinterpret_cast<const Entry*>(reinterpret_cast<const BYTE*>(this) + kEntriesOffset);
  }
};
using MTSFileIdTable = MTSTable<MTSFileIdEntry>;
using MTSCharSetTable = MTSTable<MTSCharSetEntry>;

// The tables of a task; all zero when nothing is loaded.
struct MTSHandle {
  HANDLE fileIdHandle;        // memory handle of the file-type table
  HANDLE charSetHandle;       // memory handle of the charset table
  MTSCharSetTable* charSets;  // the locked charset table
  MTSFileIdTable* fileIds;    // the locked file-type table
};

// Result of a charset look-up.
struct MTSCharSetInfo {
  WORD length;  // of the canonical name
  LONG CSID;
  char name[MTS_CHARSET_NAME_SIZE];
};

// Result of a file-type look-up.
struct MTSFileIdInfo {
  WORD id;
  WORD typeLength;
  WORD subtypeLength;
  WORD extensionLength;
  WORD descriptionLength;
  DWORD flags;
  char type[MTS_TYPE_SIZE];
  char subtype[MTS_SUBTYPE_SIZE];
  char extension[MTS_EXTENSION_SIZE];
  char description[MTS_DESCRIPTION_SIZE];
};

// Loads the tables that `flags` asks for from "mtatbls.zdb" into a cleared
// handle.  ERR_MTS_DB_OPEN, ERR_MTS_FILEIDS_READ or ERR_MTS_CHARSETS_READ
// with the failing step's status in *coreStatus (may be null); tables read
// before a failure stay in the handle until MTSClose.
STATUS MTSInit(WORD flags, MTSHandle* handle, STATUS* coreStatus);
// Frees both tables; ERR_MTS_NULL_HANDLE for a null handle.
STATUS MTSClose(MTSHandle* handle);
// Closes `note` when given; frees the file-type table (flag MTS_FILEIDS)
// and the charset table with its names (MTS_CHARSETS), clearing the
// handle's fields.
void MTSItemCleanup(HANDLE note, WORD flags, MTSHandle* handle);

// Reads the view `view` of the open database into the handle's table for
// it: ERR_MTS_BAD_VIEW for a view other than the two, a core status as it
// is, or the status of a document that breaks the table's rules.
STATUS MTSReadTable(HANDLE db, MTSHandle* handle, const char* view);
// Build the file-type or charset table from the documents `ids` (view
// order); on failure the table being built is freed.
STATUS MTSGetFileIds(MTSHandle* handle, HANDLE db, const NOTEID* ids, DWORD count);
STATUS MTSGetCharSets(MTSHandle* handle, HANDLE db, const NOTEID* ids, DWORD count);

// The canonical name and id of a charset name.  The name is lower-cased in
// place first (also when the call then fails).  ERR_MTS_BAD_ARGS for a null
// argument, ERR_MTS_CHARSET_UNKNOWN when no entry has the name.
STATUS MTSMapCSet2Id(MTSHandle* handle, char* name, MTSCharSetInfo* out, STATUS* status);
// The file-type record of a file, by the framework's recogniser or, when it
// fails, by the extension of `fileName`.  ERR_MTS_FILE_NOT_FOUND (a name
// given) or ERR_MTS_FILE_NOT_FOUND_NONAME when no record matches.
STATUS MTSMapFileId(MTSHandle* handle, const char* filePath, const char* fileName, MTSFileIdInfo* out,
                    STATUS* status);

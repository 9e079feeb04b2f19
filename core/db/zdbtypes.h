// Types, constants and status numbers of the document store: value types,
// item flags, note classes, the originator id, the database replica record
// and the statuses that callers test.
#pragma once

#include "tavorn_types.h"

// Value types: every item value starts with one of these 16-bit words.
inline constexpr WORD TYPE_COMPOSITE = 1;      // rich text
inline constexpr WORD TYPE_OBJECT = 3;         // file object ("$FILE")
inline constexpr WORD TYPE_USERDATA = 14;      // byte 32 + name + payload, opaque to the store
inline constexpr WORD TYPE_NUMBER = 768;       // 8-byte double
inline constexpr WORD TYPE_TIME = 1024;        // TIMEDATE
inline constexpr WORD TYPE_TIME_RANGE = 0x401; // range: see ZDB_RANGE below
inline constexpr WORD TYPE_TEXT = 1280;        // text without terminator
inline constexpr WORD TYPE_TEXT_LIST = 1281;   // text list, layout in zdblist.h

// Item flags.
inline constexpr WORD ITEM_SIGN = 0x0001;
inline constexpr WORD ITEM_SEAL = 0x0002;
inline constexpr WORD ITEM_SUMMARY = 0x0004;
inline constexpr WORD ITEM_READWRITERS = 0x0020;
inline constexpr WORD ITEM_NAMES = 0x0040;
inline constexpr WORD ITEM_PLACEHOLDER = 0x0100;
inline constexpr WORD ITEM_PROTECTED = 0x0200;
inline constexpr WORD ITEM_READERS = 0x0400;

// Note classes (a mask where several are asked for).
inline constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
inline constexpr WORD NOTE_CLASS_INFO = 0x0002;
inline constexpr WORD NOTE_CLASS_FORM = 0x0004;
inline constexpr WORD NOTE_CLASS_VIEW = 0x0008;
inline constexpr WORD NOTE_CLASS_ICON = 0x0010;
inline constexpr WORD NOTE_CLASS_DESIGN = 0x0020;
inline constexpr WORD NOTE_CLASS_ACL = 0x0040;
inline constexpr WORD NOTE_CLASS_HELP = 0x0100;
inline constexpr WORD NOTE_CLASS_FILTER = 0x0200;
inline constexpr WORD NOTE_CLASS_FIELD = 0x0400;
inline constexpr WORD NOTE_CLASS_REPLFORMULA = 0x0800;
inline constexpr WORD NOTE_CLASS_ALL = 0x7FFF;

// Special note ids.  Opening ZDB_NOTEID_INFO opens the database's
// information note (its "$TITLE" holds the information text); it is
// created on first use.  ZDBDbGetSpecialNoteID(db, ZDB_SPECIAL_DEFAULT_FORM)
// gives the default form (578 when there is none).
inline constexpr NOTEID ZDB_NOTEID_INFO = 0xFFFF0010;
inline constexpr WORD ZDB_SPECIAL_DEFAULT_FORM = 0x8004;
// A note whose id is set to this before ZDBNoteUpdate replaces the stored
// note with the same originator id (file and note parts), or is added.
inline constexpr NOTEID ZDB_NOTEID_ADD_OR_REPLACE = 0x80000000;

// Originator id: identifies a note across copies of a database.  `File`
// and `Note` together are the note's universal id; `Note` (the "Note part",
// bytes 8 to 15) is unique per database.
struct ORIGINATORID {
  TIMEDATE File;
  TIMEDATE Note;
  DWORD Sequence;
  TIMEDATE SequenceTime;
};
static_assert(sizeof(ORIGINATORID) == 28);

// Replication information of a database.
struct DBREPLICAINFO {
  TIMEDATE ID;         // replica id
  WORD Flags;          // replication flags word (stored, not interpreted)
  WORD CutoffInterval; // days
  TIMEDATE Cutoff;
};

// A time range value (TYPE_TIME_RANGE) after its type word: the counts,
// then ListEntries TIMEDATEs, then RangeEntries pairs of TIMEDATEs.
struct ZDB_RANGE {
  WORD ListEntries;
  WORD RangeEntries;
};

// Time constants for "since" arguments: both words 0 or both all bits set
// (the wildcard) mean "from the beginning".
inline constexpr TIMEDATE ZDB_TIME_MINIMUM = {{0, 0}};
inline constexpr TIMEDATE ZDB_TIME_WILDCARD = {{0xFFFFFFFFu, 0xFFFFFFFFu}};

// Update flags of ZDBNoteUpdate (every update is committed to disk before
// it returns, whatever the flags).
inline constexpr WORD UPDATE_FORCE = 0x0001;
inline constexpr WORD UPDATE_NOCOMMIT = 0x0004;
inline constexpr WORD UPDATE_NOREVISION = 0x0100;

// Open flags of ZDBNoteOpen (accepted, all notes are read whole).
inline constexpr WORD OPEN_SUMMARY = 0x0001;
inline constexpr WORD OPEN_EXPAND = 0x0004;

// Delete flags of ZDBNoteDelete.
inline constexpr WORD UPDATE_DELETED = 0x0001;

// Note information selectors of ZDBNoteGetInfo / ZDBNoteSetInfo.
inline constexpr WORD _NOTE_DB = 0;       // HANDLE
inline constexpr WORD _NOTE_ID = 1;       // NOTEID (set with a null value: 0)
inline constexpr WORD _NOTE_OID = 2;      // ORIGINATORID
inline constexpr WORD _NOTE_CLASS = 3;    // WORD
inline constexpr WORD _NOTE_MODIFIED = 4; // TIMEDATE of the last update (read only)
inline constexpr WORD _NOTE_ADDED_TO_FILE = 13; // TIMEDATE (read only)

// Database information text: fields separated by '\n', at most 128 bytes.
inline constexpr WORD ZDB_INFO_SIZE = 128;
inline constexpr WORD INFOPARSE_TITLE = 0;
inline constexpr WORD INFOPARSE_CATEGORIES = 1;
inline constexpr WORD INFOPARSE_CLASS = 2;
inline constexpr WORD INFOPARSE_DESIGN_CLASS = 3;

// The build version every database reports (ZDBDbGetBuildVersion).
inline constexpr WORD ZDB_BUILD_VERSION = 166;

// Status numbers.
inline constexpr STATUS ERR_ZDB_NO_MEMORY = 263;       // out of memory
inline constexpr STATUS ERR_ZDB_NOEXIST = 259;         // database file does not exist
inline constexpr STATUS ERR_ZDB_ITEM_NOT_FOUND = 546;  // no item of that name
inline constexpr STATUS ERR_ZDB_NOTE_DELETED = 549;    // note has been deleted
inline constexpr STATUS ERR_ZDB_INVALID_NOTE = 551;    // no note with that id
inline constexpr STATUS ERR_ZDB_EXISTS = 560;          // database file already exists
inline constexpr STATUS ERR_ZDB_IO = 561;              // database file cannot be read or written
inline constexpr STATUS ERR_ZDB_BUSY = 562;            // database in use (compaction)
inline constexpr STATUS ERR_ZDB_BAD_HANDLE = 563;      // not an open handle of that kind
inline constexpr STATUS ERR_ZDB_BAD_ARG = 564;         // invalid argument
inline constexpr STATUS ERR_ZDB_FORMULA = 565;         // formula cannot be compiled
inline constexpr STATUS ERR_ZDB_TOO_BIG = 566;         // value or list too large
inline constexpr STATUS ERR_ZDB_CORRUPT = 567;         // stored data is not in the expected form
inline constexpr STATUS ERR_ZDB_NO_HANDLES = 568;      // too many open handles
inline constexpr STATUS ERR_ZDB_NO_OBJECT = 569;       // no object with that id
inline constexpr STATUS ERR_ZDB_FILE = 570;            // attachment file cannot be read or written
inline constexpr STATUS ERR_ZDB_WRONG_TYPE = 571;      // item is not of the type asked for
inline constexpr STATUS ERR_ZDB_SPECIAL_ID = 578;      // no such special note
inline constexpr STATUS ERR_ZDB_NOT_FOUND = 1028;      // design note or key not found
inline constexpr STATUS ERR_ZDB_ACL_EXISTS = 1059;     // name already in the access list

// The text of a store status number, or nullptr when it is not the store's.
const char* ZDBStatusText(STATUS status);

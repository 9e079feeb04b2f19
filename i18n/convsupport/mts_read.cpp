// Loading and freeing the MIME type and charset tables: the documents of
// the two views of "mtatbls.zdb" read into table blocks, each document
// checked against the rules of its table.  See mts.h.
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "mta_collection.h"
#include "mts.h"
#include "osmem.h"
#include "zdb.h"

namespace {

// Item names of the file-type and charset documents.
constexpr const char* kFileIdValue = "MTA_FileID_Value";
constexpr const char* kFileIdType = "MTA_FileID_MIMEType";
constexpr const char* kFileIdSubtype = "MTA_FileID_MIMESubType";
constexpr const char* kFileIdExtension = "MTA_FileID_Extension";
constexpr const char* kFileIdDescription = "MTA_FileID_Description";
constexpr const char* kCharSetNames = "MTA_CharSetID";
constexpr const char* kCharSetValue = "MTA_CharSetID_Value";
constexpr const char* kCharSetIntReg = "MTA_CharSetID_IntReg";
constexpr const char* kCharSetType = "MTA_CharSetID_Type";

// The word that marks a file type's MIME type or extension as not known.
constexpr std::string_view kUnknown = "unknown";

bool IsUnknown(const char* text) {
  if (std::strlen(text) != kUnknown.size()) return false;
  for (std::size_t i = 0; i < kUnknown.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kUnknown[i]) return false;
  return true;
}

// A text item into `field` (`size` bytes with the NUL).  False when it is
// missing, empty or longer than the field holds: a cut name would be a
// wrong one.
bool ReadTextField(HANDLE note, const char* item, char* field, std::size_t size, WORD* length) {
  char buf[256];
  const WORD n = ZDBItemGetText(note, item, buf, static_cast<WORD>(size + 1));
  if (n == 0 || n >= size) return false;
  std::memcpy(field, buf, n + 1u);
  *length = n;
  return true;
}

// A number item; 0 when missing or not a number.
double ReadNumber(HANDLE note, const char* item) {
  double v = 0;
  return ZDBItemGetNumber(note, item, &v) ? v : 0;
}

// The note ids of every entry of a collection, in view order.
STATUS ReadAllNoteIds(HANDLE collection, std::vector<NOTEID>* ids) {
  NOTEID none = 0;
  return MTAFindInCollection(
      collection,
      [ids](NOTEID id) {
        ids->push_back(id);
        return false;
      },
      &none);
}

// Reads one file-type document into `e`; 0 or the status of its first
// broken item.
STATUS ReadFileIdDocument(HANDLE note, MTSFileIdEntry* e) {
  const double id = ReadNumber(note, kFileIdValue);
  if (!(id >= 1 && id <= 0xFFFF)) return ERR_MTS_FILEID_VALUE;
  e->id = static_cast<WORD>(id);
  if (!ReadTextField(note, kFileIdType, e->type, sizeof e->type, &e->typeLength)) return ERR_MTS_FILEID_TYPE;
  if (!ReadTextField(note, kFileIdSubtype, e->subtype, sizeof e->subtype, &e->subtypeLength))
    return ERR_MTS_FILEID_SUBTYPE;
  if (!ReadTextField(note, kFileIdExtension, e->extension, sizeof e->extension, &e->extensionLength))
    return ERR_MTS_FILEID_EXTENSION;
  if (!ReadTextField(note, kFileIdDescription, e->description, sizeof e->description, &e->descriptionLength))
    return ERR_MTS_FILEID_DESCRIPTION;
  e->flags = 0;
  if (!IsUnknown(e->type)) e->flags |= MTS_FLAG_KNOWN_TYPE;
  if (!IsUnknown(e->extension)) e->flags |= MTS_FLAG_HAS_EXTENSION;
  return NOERROR;
}

// Reads one charset document into `e`, its names into a block of their
// own (freed by MTSItemCleanup with the table).
STATUS ReadCharSetDocument(HANDLE note, MTSCharSetEntry* e) {
  const WORD count = ZDBItemGetTextListEntries(note, kCharSetNames);
  if (count == 0) return ERR_MTS_CHARSET_NAMES;
  if (OSMemAlloc(MTS_MEMTYPE_NAMES, count * sizeof(MTSCharSetName), &e->namesHandle) != NOERROR)
    return ERR_MTS_CHARSETS_MEMORY;
  e->names = static_cast<MTSCharSetName*>(OSLockObject(e->namesHandle));
  e->nameCount = count;
  for (WORD i = 0; i < count; ++i) {
    MTSCharSetName& n = e->names[i];
    char buf[MTS_CHARSET_NAME_SIZE + 1];
    const WORD len = ZDBItemGetTextListEntry(note, kCharSetNames, i, buf, sizeof buf);
    if (len == 0 || len >= MTS_CHARSET_NAME_SIZE) return ERR_MTS_CHARSET_NAMES;
    for (WORD c = 0; c <= len; ++c) n.name[c] = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[c])));
    n.length = len;
  }
  const double csid = ReadNumber(note, kCharSetValue);
  if (!(csid >= -2147483648.0 && csid <= 2147483647.0) || static_cast<LONG>(csid) == 0)
    return ERR_MTS_CHARSET_VALUE;
  e->CSID = static_cast<LONG>(csid);
  const double intReg = ReadNumber(note, kCharSetIntReg);
  if (!(intReg >= -2147483648.0 && intReg <= 2147483647.0)) return ERR_MTS_CHARSET_INTREG;
  e->intReg = static_cast<DWORD>(static_cast<LONG>(intReg)) & 0xFFFF;
  if (e->intReg == 0) return ERR_MTS_CHARSET_INTREG;
  char type[2];
  if (ZDBItemGetText(note, kCharSetType, type, sizeof type) == 0) return ERR_MTS_CHARSET_TYPE;
  e->type = type[0];
  return NOERROR;
}

// How one table is built: its MTSItemCleanup flag, memory type, note open
// flags, statuses and the reader of one document.
template <class Entry>
struct TableRules {
  WORD cleanupFlag;
  WORD memoryType;
  WORD openFlags;
  STATUS noMemory;
  STATUS noDocument;
  STATUS (*read)(HANDLE note, Entry* entry);
};

// Allocates the table for `count` documents (zeroed) into the handle's
// fields and reads each document in view order; a failure frees it.
template <class Entry>
STATUS BuildTable(MTSHandle* handle, HANDLE db, const NOTEID* ids, DWORD count, const TableRules<Entry>& rules,
                  HANDLE* memory, MTSTable<Entry>** table) {
  if (OSMemAlloc(rules.memoryType, static_cast<DWORD>(MTSTable<Entry>::Bytes(count)), memory) != NOERROR)
    return rules.noMemory;
  *table = static_cast<MTSTable<Entry>*>(OSLockObject(*memory));
  (*table)->count = count;
  Entry* entries = (*table)->entries();
  for (DWORD i = 0; i < count; ++i) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, ids[i], rules.openFlags, &note) != NOERROR) {
      MTSItemCleanup(NULLHANDLE, rules.cleanupFlag, handle);
      return rules.noDocument;
    }
    const STATUS s = rules.read(note, &entries[i]);
    if (s != NOERROR) {
      MTSItemCleanup(note, rules.cleanupFlag, handle);
      return s;
    }
    ZDBNoteClose(note);
  }
  return NOERROR;
}

}  // namespace

STATUS MTSInit(WORD flags, MTSHandle* handle, STATUS* coreStatus) {
  if (handle == nullptr) return ERR_MTS_BAD_ARGS;
  *handle = MTSHandle{};
  if (coreStatus) *coreStatus = NOERROR;
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen(MTS_DATABASE, &db);
  if (s != NOERROR) {
    if (coreStatus) *coreStatus = s;
    return ERR_MTS_DB_OPEN;
  }
  STATUS result = NOERROR;
  if ((flags & MTS_FILEIDS) && (s = MTSReadTable(db, handle, MTS_VIEW_FILEID)) != NOERROR)
    result = ERR_MTS_FILEIDS_READ;
  else if ((flags & MTS_CHARSETS) && (s = MTSReadTable(db, handle, MTS_VIEW_CHARSET)) != NOERROR)
    result = ERR_MTS_CHARSETS_READ;
  if (result != NOERROR && coreStatus) *coreStatus = s;
  ZDBDbClose(db);
  return result;
}

STATUS MTSClose(MTSHandle* handle) {
  if (handle == nullptr) return ERR_MTS_NULL_HANDLE;
  MTSItemCleanup(NULLHANDLE, MTS_FILEIDS | MTS_CHARSETS, handle);
  return NOERROR;
}

void MTSItemCleanup(HANDLE note, WORD flags, MTSHandle* handle) {
  if (note != NULLHANDLE) ZDBNoteClose(note);
  if (handle == nullptr) return;
  if ((flags & MTS_FILEIDS) && handle->fileIdHandle != NULLHANDLE) {
    OSUnlockObject(handle->fileIdHandle);
    OSMemFree(handle->fileIdHandle);
    handle->fileIdHandle = NULLHANDLE;
    handle->fileIds = nullptr;
  }
  if ((flags & MTS_CHARSETS) && handle->charSetHandle != NULLHANDLE) {
    if (handle->charSets != nullptr) {
      MTSCharSetEntry* e = handle->charSets->entries();
      for (DWORD i = 0; i < handle->charSets->count; ++i) {
        if (e[i].namesHandle == NULLHANDLE) continue;
        OSUnlockObject(e[i].namesHandle);
        OSMemFree(e[i].namesHandle);
      }
    }
    OSUnlockObject(handle->charSetHandle);
    OSMemFree(handle->charSetHandle);
    handle->charSetHandle = NULLHANDLE;
    handle->charSets = nullptr;
  }
}

STATUS MTSReadTable(HANDLE db, MTSHandle* handle, const char* view) {
  const bool fileIds = std::strcmp(view, MTS_VIEW_FILEID) == 0;
  if (!fileIds && std::strcmp(view, MTS_VIEW_CHARSET) != 0) return ERR_MTS_BAD_VIEW;
  NOTEID viewId = 0;
  STATUS s = ZCXFindDesignNote(db, view, NOTE_CLASS_VIEW, &viewId);
  if (s != NOERROR) return s;
  HANDLE collection = NULLHANDLE;
  if ((s = ZCXOpenCollection(db, db, viewId, 0, &collection)) != NOERROR) return s;
  std::vector<NOTEID> ids;
  s = ReadAllNoteIds(collection, &ids);
  if (s == NOERROR) {
    const DWORD count = static_cast<DWORD>(ids.size());
    s = fileIds ? MTSGetFileIds(handle, db, ids.data(), count) : MTSGetCharSets(handle, db, ids.data(), count);
  }
  ZCXCloseCollection(collection);
  return s;
}

STATUS MTSGetFileIds(MTSHandle* handle, HANDLE db, const NOTEID* ids, DWORD count) {
  return BuildTable(handle, db, ids, count,
                    TableRules<MTSFileIdEntry>{MTS_FILEIDS, MTS_MEMTYPE_FILEIDS, 0, ERR_MTS_FILEIDS_MEMORY,
                                               ERR_MTS_FILEID_OPEN, ReadFileIdDocument},
                    &handle->fileIdHandle, &handle->fileIds);
}

STATUS MTSGetCharSets(MTSHandle* handle, HANDLE db, const NOTEID* ids, DWORD count) {
  return BuildTable(handle, db, ids, count,
                    TableRules<MTSCharSetEntry>{MTS_CHARSETS, MTS_MEMTYPE_CHARSETS, OPEN_EXPAND,
                                                ERR_MTS_CHARSETS_MEMORY, ERR_MTS_CHARSET_OPEN, ReadCharSetDocument},
                    &handle->charSetHandle, &handle->charSets);
}

// Placeholder bodies of the store API until the real ones land.
#include <cstdarg>
#include "zdb.h"

// Stands in for the store API with no store behind it. Functions that return STATUS fail with
// ERR_ZDB_BAD_HANDLE whatever they are given, those that return a count, length, id or BOOL give
// 0, and the void ones do nothing. No argument is read, no output is written and no state is kept,
// so the calls need no order and results depend on nothing passed in. A caller has to test the
// text pointer for null before printing it, and has to set its own outputs before a call if it
// reads them after a failure.
const char* ZDBStatusText(STATUS) { return nullptr; }
STATUS ZDBDbCreate(const char*, WORD, BOOL) { return ERR_ZDB_BAD_HANDLE; }
// The HANDLE behind the pointer keeps whatever the caller had in it, so start it as NULLHANDLE and
// use it only after NOERROR.
STATUS ZDBDbOpen(const char*, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbClose(HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbDelete(const char*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbPathGet(HANDLE, char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbClassGet(HANDLE, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbInfoGet(HANDLE, char*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbInfoSet(HANDLE, const char*) { return ERR_ZDB_BAD_HANDLE; }
// With no status to test, the caller cannot see that the char buffer was left alone. It is not
// even terminated, so put a zero in its first byte before reading it as a string.
void ZDBDbInfoParse(const char*, WORD, char*, WORD) {  }
void ZDBDbInfoModify(char*, WORD, const char*) {  }
STATUS ZDBDbReplicaInfoGet(HANDLE, DBREPLICAINFO*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbReplicaInfoSet(HANDLE, const DBREPLICAINFO*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbIDGet(HANDLE, TIMEDATE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbIDSet(HANDLE, const TIMEDATE*) { return ERR_ZDB_BAD_HANDLE; }
// ZDBSearch in zdb_search.cpp passes nullptr as the last pointer, so that output must stay
// optional. It also drops the status, so after a failure here its retUntil still holds the
// caller's old value.
STATUS ZDBDbModifiedTime(HANDLE, TIMEDATE*, TIMEDATE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbGenerateOID(HANDLE, ORIGINATORID*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbGetSpecialNoteID(HANDLE, WORD, NOTEID*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbGetBuildVersion(HANDLE, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCopy(HANDLE, HANDLE, TIMEDATE, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCopyExtended(HANDLE, HANDLE, TIMEDATE, WORD, DWORD, DWORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCopyNote(HANDLE, NOTEID, HANDLE, NOTEID*, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCompact(const char*, WORD, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteCreate(HANDLE, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
// The error is about the handle and says nothing of the note. LoadNote in zdb_store.cpp keeps
// those cases apart, with ERR_ZDB_INVALID_NOTE for an id that has no row and ERR_ZDB_NOTE_DELETED
// for a deleted one.
STATUS ZDBNoteOpen(HANDLE, NOTEID, WORD, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
// StoreNote returns at the first failed statement without undoing the earlier ones, so code that
// saves through it has to hold a transaction and roll back on failure.
STATUS ZDBNoteUpdate(HANDLE, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteClose(HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteDelete(HANDLE, NOTEID, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteCopy(HANDLE, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
// The untyped buffer stays as it was and nothing reports this, so clear it before the call.
void ZDBNoteGetInfo(HANDLE, WORD, void*) {  }
void ZDBNoteSetInfo(HANDLE, WORD, const void*) {  }
STATUS ZDBItemInfo(HANDLE, const char*, WORD, BLOCKID*, WORD*, BLOCKID*, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemInfoNext(HANDLE, BLOCKID, const char*, WORD, BLOCKID*, WORD*, BLOCKID*, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemQuery(HANDLE, BLOCKID, char*, WORD, WORD*, WORD*, WORD*, BLOCKID*, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
// The 0 reads as "not present", so a caller cannot tell an absent item from a handle that was
// never valid.
BOOL ZDBItemIsPresent(HANDLE, const char*, WORD) { return 0; }
// The callback is not run, and the scan reports an error instead of passing for a note without
// items.
STATUS ZDBItemScan(HANDLE, ZDBITEMSCANPROC, void*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemAppend(HANDLE, WORD, const char*, WORD, WORD, const void*, DWORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemAppendByBLOCKID(HANDLE, WORD, const char*, WORD, BLOCKID, DWORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemAppendObject(HANDLE, WORD, const char*, WORD, BLOCKID, DWORD, BOOL) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemCopy(HANDLE, BLOCKID) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemDelete(HANDLE, const char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemDeleteByBLOCKID(HANDLE, BLOCKID) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemSetText(HANDLE, const char*, const char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemSetNumber(HANDLE, const char*, double) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemSetTime(HANDLE, const char*, const TIMEDATE*) { return ERR_ZDB_BAD_HANDLE; }
// A length of 0 comes back but no terminator is stored, so go by the length and not by the buffer.
WORD ZDBItemGetText(HANDLE, const char*, char*, WORD) { return 0; }
BOOL ZDBItemGetNumber(HANDLE, const char*, double*) { return 0; }
// The LONG passed in is not handed back: a call with 7 there still gives 0.
LONG ZDBItemGetLong(HANDLE, const char*, LONG) { return 0; }
BOOL ZDBItemGetTime(HANDLE, const char*, TIMEDATE*) { return 0; }
WORD ZDBItemGetTextListEntries(HANDLE, const char*) { return 0; }
WORD ZDBItemGetTextListEntry(HANDLE, const char*, WORD, char*, WORD) { return 0; }
STATUS ZDBItemCreateTextList(HANDLE, const char*, const char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBItemAppendTextList(HANDLE, const char*, const char*, WORD, BOOL) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBFormulaCompile(const char*, WORD, const char*, WORD, HANDLE*, WORD*, WORD*) { return ERR_ZDB_BAD_HANDLE; }
// zdb_search.cpp defines a function with this same signature, and a program can link only one of
// the two. This one neither calls the callback nor sets the last TIMEDATE.
STATUS ZDBSearch(HANDLE, HANDLE, const char*, WORD, WORD, const TIMEDATE*, ZDBSEARCHPROC, void*, TIMEDATE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBFormulaEvaluate(HANDLE, HANDLE, BOOL*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZCXFindDesignNote(HANDLE, const char*, WORD, NOTEID*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZCXOpenCollection(HANDLE, HANDLE, NOTEID, WORD, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZCXCloseCollection(HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZCXReadEntries(HANDLE, COLLECTIONPOSITION*, WORD, DWORD, WORD, DWORD, DWORD, HANDLE*, WORD*, DWORD*, DWORD*, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZCXFindByName(HANDLE, const char*, WORD, COLLECTIONPOSITION*, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS NAMELookup(HANDLE, const char*, const char*, WORD, const char* const*, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
// A loop from 0 up to this count runs no rounds, so the NAMEGet calls inside it are not reached.
DWORD NAMEGetMatchCount(const void*) { return 0; }
STATUS NAMEGetItem(const void*, DWORD, WORD, WORD*, const void**, WORD*) { return ERR_ZDB_BAD_HANDLE; }
WORD NAMEGetTextItem(const void*, DWORD, WORD, WORD, char*, WORD) { return 0; }
WORD NAMEGetItemEntries(const void*, DWORD, WORD) { return 0; }
// An id of 0 must not be taken for a stored note: FindByUnid returns it for "none", and StoreNote
// inserts a new note when it meets it.
NOTEID NAMEGetNoteID(const void*, DWORD) { return 0; }
STATUS ZDBFileInfoRead(const void*, DWORD, ZDBFILEINFO*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbAllocObject(HANDLE, DWORD, WORD, WORD, DWORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbWriteObject(HANDLE, DWORD, HANDLE, DWORD, DWORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbReadObject(HANDLE, DWORD, DWORD, DWORD, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbGetObjectSize(HANDLE, DWORD, DWORD*, WORD*, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbFreeObject(HANDLE, DWORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteAttachFile(HANDLE, const char*, WORD, const char*, const char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteExtractFile(HANDLE, BLOCKID, const char*, const void*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBNoteExtractFileExt(HANDLE, BLOCKID, const char*, const void*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCopyACL(HANDLE, HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbCreateACLFromTemplate(HANDLE, HANDLE, const char*, WORD, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbReadACL(HANDLE, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ZDBDbStoreACL(HANDLE, HANDLE, DWORD, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ACLAddEntry(HANDLE, const char*, WORD, const void*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ACLLookupAccess(HANDLE, const char*, WORD*) { return ERR_ZDB_BAD_HANDLE; }
// Neither the handle nor the data pointer is set, so the pointer must not be followed unless the
// status is NOERROR.
STATUS ListAllocate(WORD, WORD, BOOL, HANDLE*, void**, WORD*) { return ERR_ZDB_BAD_HANDLE; }
STATUS ListAddEntry(HANDLE, BOOL, WORD*, WORD, const char*, WORD) { return ERR_ZDB_BAD_HANDLE; }
STATUS ListRemoveEntry(HANDLE, BOOL, WORD*, WORD) { return ERR_ZDB_BAD_HANDLE; }
WORD ListGetNumEntries(const void*, BOOL) { return 0; }
STATUS ListGetText(const void*, BOOL, WORD, char**, WORD*) { return ERR_ZDB_BAD_HANDLE; }
WORD ListGetSize(const void*, BOOL) { return 0; }
STATUS IDCreateTable(DWORD, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
STATUS IDDestroyTable(HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS IDInsert(HANDLE, NOTEID, BOOL*) { return ERR_ZDB_BAD_HANDLE; }
STATUS IDDelete(HANDLE, NOTEID, BOOL*) { return ERR_ZDB_BAD_HANDLE; }
DWORD IDEntries(HANDLE) { return 0; }
BOOL IDIsPresent(HANDLE, NOTEID) { return 0; }
// The first call already gives 0, so a loop that runs while this is true ends at once, and the
// NOTEID must not be used after it.
BOOL IDScan(HANDLE, BOOL, NOTEID*) { return 0; }
STATUS LogCreateEntry(const char*, HANDLE*) { return ERR_ZDB_BAD_HANDLE; }
// The variable arguments may go unread, since a function without va_start needs no va_end.
STATUS LogAddText(HANDLE, WORD, const char*, HANDLE, STATUS, const char*, ...) { return ERR_ZDB_BAD_HANDLE; }
// Takes the arguments as a va_list, so a variadic wrapper can pass on its own. The va_end stays
// with whoever called va_start.
STATUS LogAddTextV(HANDLE, WORD, const char*, HANDLE, STATUS, const char*, va_list) { return ERR_ZDB_BAD_HANDLE; }
STATUS LogCompleteEntry(HANDLE) { return ERR_ZDB_BAD_HANDLE; }
STATUS LogCloseEntry(HANDLE) { return ERR_ZDB_BAD_HANDLE; }

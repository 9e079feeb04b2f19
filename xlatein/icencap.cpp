// Encapsulated documents: the received database file read through the
// store's read-only defensive connection, its document copied into the
// mailbox in place of the message built so far, without the recipient and
// routing items it carried, and the file closed and removed at the end of
// the message.
#include <unistd.h>

#include <cstring>

#include "encapsulate.h"
#include "icencap.h"
#include "mailitems.h"
#include "mailmsg.h"
#include "osmem.h"
#include "zdb.h"

const char* const aDecapStrippedItems[] = {MAIL_RECIPIENTS_ITEM, MAIL_ROUTINGSTATE_ITEM,
                                           MAIL_ROUTESERVERS_ITEM, MAIL_ROUTETIMES_ITEM,
                                           MAIL_SMTPORIGINATOR_ITEM};
const int aDecapStrippedItemsRows = sizeof aDecapStrippedItems / sizeof aDecapStrippedItems[0];

namespace {

// Every attachment of the document must be in the file: a dangling one
// would fail the mailbox message only when it is stored.
STATUS CheckObjects(HANDLE db, HANDLE note) {
  struct Walk {
    HANDLE db;
    STATUS status;
  } walk{db, NOERROR};
  ZDBItemScan(note, [](void* p, BLOCKID, const char*, WORD, WORD, WORD type, BLOCKID value, DWORD len) -> STATUS {
    Walk& w = *static_cast<Walk*>(p);
    if (type != TYPE_OBJECT) return NOERROR;
    ZDBFILEINFO info;
    const STATUS s = ZDBFileInfoRead(OSLockBlock(value), len, &info);
    OSUnlockBlock(value);
    DWORD size = 0;
    if (s != NOERROR || ZDBDbGetObjectSize(w.db, info.ObjectID, &size, nullptr, nullptr) != NOERROR) {
      w.status = ERR_ZDB_NO_OBJECT;
      return w.status;
    }
    return NOERROR;
  }, &walk);
  return walk.status;
}

// Each matching document replaces the one before: the last one is kept.
STATUS DecapSearchProc(void* param, const SEARCH_MATCH* match) {
  if (match->SERetFlags & SE_FMATCH) *static_cast<NOTEID*>(param) = match->NoteID;
  return NOERROR;
}

// The copy of the document, a new note of the mailbox without the items
// it may not bring; nothing stays open on failure.
STATUS CopyDocument(HANDLE db, NOTEID id, HANDLE mailbox, HANDLE* copy) {
  *copy = NULLHANDLE;
  HANDLE doc = NULLHANDLE;
  STATUS err = ZDBNoteOpen(db, id, 0, &doc);
  if (err != NOERROR) return err;
  err = CheckObjects(db, doc);
  if (err == NOERROR) err = ZDBNoteCopy(doc, copy);
  ZDBNoteClose(doc);
  if (err == NOERROR) err = NoteSetOrigin(*copy, mailbox);
  if (err != NOERROR) {
    if (*copy) ZDBNoteClose(*copy);
    *copy = NULLHANDLE;
    return err;
  }
  for (int i = 0; i < aDecapStrippedItemsRows; ++i) ZDBItemDelete(*copy, aDecapStrippedItems[i], 0xFFFF);
  return NOERROR;
}

}  // namespace

STATUS Decapsulate2(const char* path, HANDLE* note, HANDLE mailbox, HANDLE* tempDb) {
  *tempDb = NULLHANDLE;
  HANDLE db = NULLHANDLE;
  STATUS err = ZDBDbOpenUntrusted(path, &db);
  if (err != NOERROR) return err;
  NOTEID last = 0;
  err = ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, DecapSearchProc, &last, nullptr);
  if (err == NOERROR && last == 0) err = ERR_ZDB_INVALID_NOTE;
  HANDLE copy = NULLHANDLE;
  if (err == NOERROR) err = CopyDocument(db, last, mailbox, &copy);
  if (err != NOERROR) {
    ZDBDbClose(db);
    return err;
  }
  MailCloseMessage(*note);
  *note = copy;
  *tempDb = db;
  return NOERROR;
}

STATUS ICCloseTempDb(int task) {
  MsgState& ms = ICState(task)->ms;
  if (!ms.tempDb) return NOERROR;
  char path[1024] = {};
  STATUS err = ZDBDbPathGet(ms.tempDb, path, sizeof path);
  const STATUS closed = ZDBDbClose(ms.tempDb);
  ms.tempDb = NULLHANDLE;
  if (err == NOERROR && ::unlink(path) != 0) err = IC_STS_CLOSE;
  return err != NOERROR ? err : closed;
}

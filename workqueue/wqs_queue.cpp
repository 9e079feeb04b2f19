// Queue databases of the storage layer: open for write or read (creating a
// missing database when asked), close, create from the template, destroy,
// the modified check, and the global entries that have nothing to do.
#include <cstring>

#include "timedate.h"
#include "wqs.h"
#include "zdbacl.h"
#include "zdbdatabase.h"

namespace {

inline constexpr WORD WQ_DB_CLASS = 0xFF01;
inline constexpr WORD WQ_REPLICA_FLAGS = 0x0100;

STATUS OpenQueue(const WQSQueueNames* names, WORD create, WQSQueue* queue) {
  queue->hDB = NULLHANDLE;
  STATUS sts = ZDBDbOpen(names->file, &queue->hDB);
  if (ERR(sts) == ERR_WQ_DB_MISSING) {
    if (create != 1) return ERR_WQ_NO_QUEUE;
    sts = WQSCreateQueue(names);
    if (sts != NOERROR) return sts;
    sts = ZDBDbOpen(names->file, &queue->hDB);
  }
  if (sts != NOERROR) queue->hDB = NULLHANDLE;
  return sts;
}

STATUS CloseQueue(WQSQueue* queue) {
  if (queue->hDB == NULLHANDLE) return NOERROR;
  const STATUS sts = ZDBDbClose(queue->hDB);
  queue->hDB = NULLHANDLE;
  return sts;
}

// Fills a new queue database from its template.  `db` is open.
STATUS FillFromTemplate(HANDLE db, const WQSQueueNames* names) {
  HANDLE tmpl = NULLHANDLE;
  if (ZDBDbOpen(names->templ, &tmpl) != NOERROR) return ERR_WQ_NO_TEMPLATE;
  STATUS sts = ZDBDbCopyACL(tmpl, db);
  if (sts != NOERROR) {
    ZDBDbClose(tmpl);
    return sts;
  }
  // Design and documents of the template.
  TIMEDATE since{};
  TimeConstant(TIMEDATE_WILDCARD, &since);
  sts = ZDBDbCopy(tmpl, db, since, NOTE_CLASS_ALL);
  ZDBDbClose(tmpl);
  if (sts != NOERROR) return sts;

  char info[ZDB_INFO_SIZE + 1] = {};
  ZDBDbInfoModify(info, INFOPARSE_TITLE, names->title);
  sts = ZDBDbInfoSet(db, info);
  if (sts != NOERROR) return sts;

  DBREPLICAINFO repl{};
  sts = ZDBDbReplicaInfoGet(db, &repl);
  if (sts != NOERROR) return sts;
  repl.Flags = WQ_REPLICA_FLAGS;
  return ZDBDbReplicaInfoSet(db, &repl);
}

}  // namespace

STATUS WQSGlobalInit() { return NOERROR; }
STATUS WQSGlobalClose() { return NOERROR; }
STATUS WQSDoHouseKeeping() { return NOERROR; }

STATUS WQSOpenQueueForWrite(const WQSQueueNames* names, WORD create, WQSQueue* queue) {
  return OpenQueue(names, create, queue);
}

STATUS WQSOpenQueueForRead(const WQSQueueNames* names, WORD create, WQSQueue* queue) {
  const STATUS sts = OpenQueue(names, create, queue);
  if (sts == NOERROR) TimeConstant(0, &queue->lastModified);
  return sts;
}

STATUS WQSCloseQueueForWrite(WQSQueue* queue) { return CloseQueue(queue); }
STATUS WQSCloseQueueForRead(WQSQueue* queue) { return CloseQueue(queue); }

// A database that could not be filled from its template is removed again,
// so that the next start tries anew instead of opening a half-made queue.
STATUS WQSCreateQueue(const WQSQueueNames* names) {
  STATUS sts = ZDBDbCreate(names->file, WQ_DB_CLASS, FALSE_);
  if (sts != NOERROR) return sts;
  HANDLE db = NULLHANDLE;
  sts = ZDBDbOpen(names->file, &db);
  if (sts == NOERROR) {
    sts = FillFromTemplate(db, names);
    const STATUS closeSts = ZDBDbClose(db);
    if (sts == NOERROR) sts = closeSts;
  }
  if (sts != NOERROR) ZDBDbDelete(names->file);
  return sts;
}

STATUS WQSDestroyQueue(const char* file) { return ZDBDbDelete(file); }

STATUS WQSQueueModified(WQSQueue* queue, BOOL* modified) {
  *modified = FALSE_;
  TIMEDATE dataModified{};
  const STATUS sts = ZDBDbModifiedTime(queue->hDB, &dataModified, nullptr);
  if (sts != NOERROR) return sts;
  if (TimeDateCompare(&dataModified, &queue->lastModified) > 0) {
    *modified = TRUE_;
    queue->lastModified = dataModified;
  }
  return NOERROR;
}

// Queued-message documents of the storage layer: create, save, discard,
// open by list index or note id, close without saving, rewrite (update and
// requeue), purge, copy into the same or the other queue, and the message
// information record.
#include <cstdio>
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"

namespace {

inline constexpr WORD WQ_SAVE_FLAGS_NEW = 1;
inline constexpr WORD WQ_SAVE_FLAGS_REWRITE = 0;
inline constexpr DWORD WQ_RECIP_STEP = 50;

// The format-name field of the information block: the byte 32 and the
// terminated name, every other byte zero.
void SetInfoFormatField(WQSMsgInfoImage* image) {
  std::memset(image->formatField, 0, sizeof image->formatField);
  image->formatField[0] = 32;
  std::memcpy(image->formatField + 1, WQ_FORMAT_MSGINFO, std::strlen(WQ_FORMAT_MSGINFO));
}

STATUS NewList(HANDLE* h, WORD* size) {
  void* p = nullptr;
  if (ListAllocate(0, 0, TRUE_, h, &p, size) != NOERROR) {
    *h = NULLHANDLE;
    return ERR_WQ_MEMORY;
  }
  OSUnlockObject(*h);
  return NOERROR;
}

// Appends a list built by handle as a TEXT_LIST item; the note takes the
// block over, so the handle is cleared on success.
STATUS AppendList(HANDLE hNote, const char* name, HANDLE* h, WORD size) {
  if (*h == NULLHANDLE) return ERR_WQ_MEMORY;
  const STATUS sts = ZDBItemAppendByBLOCKID(hNote, 0, name, 0xFFFF, BLOCKID{*h, 0}, size);
  if (sts == NOERROR) *h = NULLHANDLE;
  return sts;
}

void RecipListName(WORD n, char* out, std::size_t size) {
  std::snprintf(out, size, "%s%u", WQ_ITEM_RECIP, static_cast<unsigned>(n));
}

// The lists and arrays of a message that is being built (new or copy).
STATUS AllocNewRecipients(WQSMsg* msg) {
  msg->image.listCount = 1;
  STATUS sts = NewList(&msg->hCurList, &msg->curListSize);
  if (sts != NOERROR) return sts;
  msg->recipData = DACreate(sizeof(WQSRecipData), WQ_RECIP_STEP);
  if (msg->recipData == nullptr) return ERR_WQ_MEMORY;
  if (msg->image.msgType == WQ_MSGTYPE_EXTENDED) {
    sts = NewList(&msg->hNHE, &msg->nheSize);
    if (sts == NOERROR) sts = NewList(&msg->hPO, &msg->poSize);
  }
  return sts;
}

// Frees what a message being built holds (lists by handle, arrays).
void FreeNewRecipients(WQSMsg* msg) {
  WQSFreeHandle(&msg->hCurList);
  WQSFreeHandle(&msg->hNHE);
  WQSFreeHandle(&msg->hPO);
  if (msg->recipData) DADestroy(msg->recipData);
  msg->recipData = nullptr;
  if (msg->attach) DADestroy(msg->attach);
  msg->attach = nullptr;
}

// Loads the recipient records, address lists and attachment copy of an
// opened message.  On failure the caller frees what was built.
STATUS LoadCopies(WQSMsg* msg) {
  STATUS sts = WQSCopyStoredArray(msg->hNote, WQ_ITEM_RECIPDATA, sizeof(WQSRecipData), MEMTYPE_WQ_RECIPDATA,
                                  &msg->hRecipDataCopy, &msg->recipData);
  if (sts != NOERROR) return ERR(sts) == ERR_WQ_ITEM_NOT_FOUND ? ERR_WQ_MEMORY : sts;
  if (DAGetNumberOfEntries(msg->recipData) != msg->image.info.recipCount) return ERR_WQ_CORRUPT;

  msg->listBlocks = DACreate(sizeof(WQSListBlock), 1);
  if (msg->listBlocks == nullptr) return ERR_WQ_MEMORY;
  for (WORD n = 0; n < msg->image.listCount; ++n) {
    char name[32];
    RecipListName(n, name, sizeof name);
    WQSListBlock block{};
    sts = WQSCopyValue(msg->hNote, name, MEMTYPE_WQ_ADDRLIST, &block.h, &block.length);
    if (sts != NOERROR) return sts;
    if (!DAAddEntry(&msg->listBlocks, &block)) {
      WQSFreeHandle(&block.h);
      return ERR_WQ_MEMORY;
    }
  }
  if (msg->image.msgType == WQ_MSGTYPE_EXTENDED) {
    DWORD len = 0;
    sts = WQSCopyValue(msg->hNote, WQ_ITEM_NHE, MEMTYPE_WQ_NHELIST, &msg->hNHE, &len);
    if (sts != NOERROR) return sts;
    msg->nheSize = static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len);
    sts = WQSCopyValue(msg->hNote, WQ_ITEM_PO, MEMTYPE_WQ_POLIST, &msg->hPO, &len);
    if (sts != NOERROR) return sts;
    msg->poSize = static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len);
  }
  if (msg->image.attachFlag != 0) {
    sts = WQSCopyStoredArray(msg->hNote, WQ_ITEM_ATTACH, sizeof(WQSFileBlock), MEMTYPE_WQ_ATTACH,
                             &msg->hAttachCopy, &msg->attach);
    if (sts != NOERROR) return sts;
    if (DAGetNumberOfEntries(msg->attach) != msg->image.attachFlag) return ERR_WQ_CORRUPT;
  }
  return NOERROR;
}

// Writes the information block and the recipient records of an opened
// message back into its note and stores the note.  Each is written over its
// old value where the size allows (the usual case: states and counts
// change, not the number of recipients), so that the stored items keep
// their order and the update rewrites only the pages these values lie in.
STATUS RewriteMsg(WQSMsg* msg) {
  SetInfoFormatField(&msg->image);
  STATUS sts = NOERROR;
  if (!WQSOverwriteValue(msg->hNote, WQ_ITEM_MSGINFO, 0, WQ_TYPE_USERDATA, nullptr, 0, &msg->image,
                         sizeof msg->image)) {
    sts = WQSDeleteItem(msg->hNote, WQ_ITEM_MSGINFO);
    if (sts == NOERROR)
      sts = ZDBItemAppend(msg->hNote, 0, WQ_ITEM_MSGINFO, 0xFFFF, WQ_TYPE_USERDATA, &msg->image, sizeof msg->image);
  }
  if (sts == NOERROR &&
      !WQSOverwriteUserData(msg->hNote, WQ_ITEM_RECIPDATA, WQ_ITEM_RECIPDATA, msg->recipData, DASize(msg->recipData))) {
    sts = WQSDeleteItem(msg->hNote, WQ_ITEM_RECIPDATA);
    if (sts == NOERROR)
      sts = WQSAppendDynArrayToNote(msg->hNote, msg->recipData, WQ_ITEM_RECIPDATA, WQ_ITEM_RECIPDATA);
  }
  if (sts == NOERROR) sts = ZDBNoteUpdate(msg->hNote, WQ_SAVE_FLAGS_REWRITE);
  return sts;
}

// Ends the work on an opened message: copies freed, note closed.
STATUS CloseOpened(WQSMsg* msg) {
  WQSFreeMsgCopies(msg);
  STATUS sts = NOERROR;
  if (msg->hNote != NULLHANDLE) sts = ZDBNoteClose(msg->hNote);
  msg->hNote = NULLHANDLE;
  return sts;
}

// Builds the message of an open note of the queue (the message owns the
// note from here on, and closes it on failure).
STATUS OpenFromNote(const WQSQueue* queue, NOTEID noteID, HANDLE note, WQSMsg* msg) {
  std::memset(msg, 0, sizeof *msg);
  msg->hNote = note;
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  STATUS sts = WQSFindValue(msg->hNote, WQ_ITEM_MSGINFO, &type, &data, &len);
  if (sts == NOERROR && (type != WQ_TYPE_USERDATA || len != sizeof(WQSMsgInfoImage))) sts = ERR_WQ_CORRUPT;
  if (sts == NOERROR) {
    std::memcpy(&msg->image, data, sizeof msg->image);
    const WORD msgType = msg->image.msgType;
    if ((msgType != WQ_MSGTYPE_SIMPLE && msgType != WQ_MSGTYPE_EXTENDED) ||
        (msgType == WQ_MSGTYPE_EXTENDED && msg->image.listCount != 1))
      sts = ERR_WQ_CORRUPT;
  }
  if (sts != NOERROR) {
    ZDBNoteClose(msg->hNote);
    msg->hNote = NULLHANDLE;
    return sts;
  }
  msg->recipsChanged = FALSE_;
  sts = LoadCopies(msg);
  if (sts != NOERROR) {
    CloseOpened(msg);
    return sts;
  }
  msg->queue = *queue;
  msg->image.info.noteID = noteID;
  return NOERROR;
}

}  // namespace

void WQSFreeMsgCopies(WQSMsg* msg) {
  if (msg->isNew) {
    FreeNewRecipients(msg);
    return;
  }
  WQSFreeHandle(&msg->hRecipDataCopy);
  msg->recipData = nullptr;
  if (msg->listBlocks) {
    for (DWORD i = 0; i < DAGetNumberOfEntries(msg->listBlocks); ++i) {
      auto* block = static_cast<WQSListBlock*>(DAGetEntry(msg->listBlocks, static_cast<WORD>(i)));
      WQSFreeHandle(&block->h);
    }
    DADestroy(msg->listBlocks);
    msg->listBlocks = nullptr;
  }
  WQSFreeHandle(&msg->hNHE);
  WQSFreeHandle(&msg->hPO);
  WQSFreeHandle(&msg->hAttachCopy);
  msg->attach = nullptr;
}

STATUS WQSCreateMsg(const WQSQueue* queue, WORD msgType, WQSMsg* msg) {
  std::memset(msg, 0, sizeof *msg);
  msg->queue = *queue;
  SetInfoFormatField(&msg->image);
  msg->image.msgType = msgType;
  msg->isNew = TRUE_;
  STATUS sts = ZDBNoteCreate(queue->hDB, &msg->hNote);
  if (sts != NOERROR) {
    msg->hNote = NULLHANDLE;
    return sts;
  }
  sts = AllocNewRecipients(msg);
  if (sts != NOERROR) {
    FreeNewRecipients(msg);
    ZDBNoteClose(msg->hNote);
    msg->hNote = NULLHANDLE;
  }
  return sts;
}

STATUS WQSCloseAndSaveMsg(WQSMsg* msg) {
  if (!msg->isNew || msg->hNote == NULLHANDLE || msg->recipData == nullptr) return ERR_WQ_MEMORY;
  SetInfoFormatField(&msg->image);
  STATUS sts =
      ZDBItemAppend(msg->hNote, 0, WQ_ITEM_MSGINFO, 0xFFFF, WQ_TYPE_USERDATA, &msg->image, sizeof msg->image);
  if (sts != NOERROR) return sts;

  char name[32];
  RecipListName(static_cast<WORD>(msg->image.listCount - 1), name, sizeof name);
  sts = AppendList(msg->hNote, name, &msg->hCurList, msg->curListSize);
  if (sts != NOERROR) return sts;

  sts = WQSAppendDynArrayToNote(msg->hNote, msg->recipData, WQ_ITEM_RECIPDATA, WQ_ITEM_RECIPDATA);
  if (sts != NOERROR) return sts;
  if (!DADestroy(msg->recipData)) return ERR_WQ_MEMORY;
  msg->recipData = nullptr;

  if (msg->image.msgType == WQ_MSGTYPE_EXTENDED) {
    sts = AppendList(msg->hNote, WQ_ITEM_NHE, &msg->hNHE, msg->nheSize);
    if (sts == NOERROR) sts = AppendList(msg->hNote, WQ_ITEM_PO, &msg->hPO, msg->poSize);
    if (sts != NOERROR) return sts;
  }
  if (msg->image.attachFlag != 0 && msg->attach != nullptr) {
    sts = WQSAppendDynArrayToNote(msg->hNote, msg->attach, WQ_ITEM_ATTACH, WQ_FORMAT_ATTACH);
    if (sts != NOERROR) return sts;
    if (!DADestroy(msg->attach)) return ERR_WQ_MEMORY;
    msg->attach = nullptr;
  }

  sts = ZDBNoteUpdate(msg->hNote, WQ_SAVE_FLAGS_NEW);
  if (sts != NOERROR) return sts;
  NOTEID id = 0;
  ZDBNoteGetInfo(msg->hNote, _NOTE_ID, &id);
  msg->image.info.noteID = id;
  sts = ZDBNoteClose(msg->hNote);
  msg->hNote = NULLHANDLE;
  msg->isNew = FALSE_;
  msg->isCopy = FALSE_;
  return sts;
}

STATUS WQSCloseAndDiscardMsg(WQSMsg* msg) {
  WQSFreeFileBlockObjects(msg);
  FreeNewRecipients(msg);
  STATUS sts = NOERROR;
  if (msg->hNote != NULLHANDLE) sts = ZDBNoteClose(msg->hNote);
  msg->hNote = NULLHANDLE;
  msg->isNew = FALSE_;
  msg->isCopy = FALSE_;
  return sts;
}

STATUS WQSOpenMsg(const WQSMsgList* list, WORD index, WQSMsg* msg) {
  if (list->table == nullptr || index >= list->count) return ERR_WQ_CORRUPT;
  if (list->notes != nullptr && list->notes[index] != NULLHANDLE) {
    const HANDLE note = list->notes[index];
    list->notes[index] = NULLHANDLE;
    return OpenFromNote(&list->queue, list->table[index], note, msg);
  }
  return WQSOpenMsgByMsgID(&list->queue, list->table[index], msg);
}

STATUS WQSOpenMsgByMsgID(const WQSQueue* queue, NOTEID noteID, WQSMsg* msg) {
  HANDLE note = NULLHANDLE;
  const STATUS sts = ZDBNoteOpen(queue->hDB, noteID, 0, &note);
  if (sts != NOERROR) {
    std::memset(msg, 0, sizeof *msg);
    return sts;
  }
  return OpenFromNote(queue, noteID, note, msg);
}

STATUS WQSCloseMsg(WQSMsg* msg) { return CloseOpened(msg); }

STATUS WQSUpdateMsg(WQSMsg* msg) {
  if (msg->isNew || msg->hNote == NULLHANDLE || msg->recipData == nullptr) return ERR_WQ_MEMORY;
  return RewriteMsg(msg);
}

// A failed rewrite leaves the stored document as it was; the message is
// closed either way, so that no task holds a half-written context.
STATUS WQSCloseMsgAndUpdate(WQSMsg* msg) {
  if (msg->isNew || msg->hNote == NULLHANDLE || msg->recipData == nullptr) return ERR_WQ_MEMORY;
  const STATUS sts = RewriteMsg(msg);
  const STATUS closeSts = CloseOpened(msg);
  return sts != NOERROR ? sts : closeSts;
}

STATUS WQSCloseMsgAndReQueue(WQSMsg* msg) {
  if (msg->image.info.retriesLeft > 0) msg->image.info.retriesLeft--;
  return WQSCloseMsgAndUpdate(msg);
}

STATUS WQSCloseMsgAndPurge(WQSMsg* msg) {
  const NOTEID id = msg->image.info.noteID;
  const HANDLE db = msg->queue.hDB;
  STATUS sts = CloseOpened(msg);
  const STATUS delSts = ZDBNoteDelete(db, id, 0);
  return delSts != NOERROR ? delSts : sts;
}

STATUS WQSSetMsgInfo(WQSMsg* msg, const WQSMsgInfo* info) {
  std::memcpy(&msg->image.info, info, sizeof *info);
  return NOERROR;
}

STATUS WQSGetMsgInfo(WQSMsg* msg, WQSMsgInfo** info) {
  *info = &msg->image.info;
  return NOERROR;
}

// The copy always starts without recipients: the tasks that copy change
// the type or ask for none, and a kept list would not match new appends.
STATUS WQSCopyMsg(const WQSQueue* src, const WQSQueue* dst, WQSMsg* srcMsg, BOOL, WORD msgType, WQSMsg* dstMsg) {
  std::memset(dstMsg, 0, sizeof *dstMsg);
  if (srcMsg->hNote == NULLHANDLE) return ERR_WQ_MEMORY;
  HANDLE hCopy = NULLHANDLE;
  STATUS sts = ZDBNoteCopy(srcMsg->hNote, &hCopy);
  if (sts != NOERROR) return sts;
  ORIGINATORID oid{};
  sts = ZDBDbGenerateOID(dst->hDB, &oid);
  if (sts != NOERROR) {
    ZDBNoteClose(hCopy);
    return sts;
  }
  ZDBNoteSetInfo(hCopy, _NOTE_OID, &oid);
  ZDBNoteSetInfo(hCopy, _NOTE_ID, nullptr);
  if (src->hDB != dst->hDB) ZDBNoteSetInfo(hCopy, _NOTE_DB, &dst->hDB);

  dstMsg->hNote = hCopy;
  dstMsg->queue = *dst;
  dstMsg->image = srcMsg->image;
  dstMsg->image.attachFlag = 0;
  dstMsg->image.info.noteID = 0;
  dstMsg->image.info.recipCount = 0;
  dstMsg->image.msgType = msgType;
  dstMsg->isNew = TRUE_;
  dstMsg->isCopy = TRUE_;

  sts = WQSDeleteItem(hCopy, WQ_ITEM_MSGINFO);
  for (WORD n = 0; sts == NOERROR && n < srcMsg->image.listCount; ++n) {
    char name[32];
    RecipListName(n, name, sizeof name);
    sts = WQSDeleteItem(hCopy, name);
  }
  if (sts == NOERROR) sts = WQSDeleteItem(hCopy, WQ_ITEM_RECIPDATA);
  if (sts == NOERROR && srcMsg->image.msgType == WQ_MSGTYPE_EXTENDED) {
    sts = WQSDeleteItem(hCopy, WQ_ITEM_NHE);
    if (sts == NOERROR) sts = WQSDeleteItem(hCopy, WQ_ITEM_PO);
  }
  if (sts == NOERROR) sts = AllocNewRecipients(dstMsg);
  if (sts != NOERROR) {
    WQSCloseAndDiscardMsg(dstMsg);
    std::memset(dstMsg, 0, sizeof *dstMsg);
  }
  return sts;
}

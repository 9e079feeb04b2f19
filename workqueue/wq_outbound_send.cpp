// Outbound sending (sendworker) over a DomainRecord that sendcontrol handed
// over in an OutbHandlerSlot: opening the list and its messages, reading
// recipients and the message text as one sequence, recording each
// recipient's outcome in the shared entries, and closing.
#include <cstring>

#include "addin.h"
#include "osmem.h"
#include "wq_api.h"
#include "wq_internal.h"
#include "zdbdatabase.h"

namespace {

// Bound on the records walked in one chain, so that a damaged chain cannot
// keep the worker looping.
inline constexpr DWORD WQ_MAX_CHAIN = 0x10000;

MsgRecipEntry* Entry(WQMsg* msg, WORD i) {
  if (msg->recipIndex == nullptr || i >= DAGetNumberOfEntries(msg->recipIndex)) return nullptr;
  return static_cast<MsgRecipEntry*>(DAGetEntry(msg->recipIndex, i));
}

void Requeue(WQSRecipData* rd, const TIMEDATE* retryTime, DWORD reason, BOOL decrement) {
  if (decrement == 1 && rd->retriesLeft > 0) rd->retriesLeft--;
  rd->state = rd->retriesLeft >= 1 ? WQ_RCPT_RETRY : WQ_RCPT_FAILED;
  rd->reason = reason;
  if (retryTime != nullptr) rd->retryTime = *retryTime;
}

void UnlockChain(DomainRecord* dr) {
  DWORD n = 0;
  for (MsgRecord* m = dr->FirstMsgWorker; m != nullptr && n < WQ_MAX_CHAIN; ++n) {
    MsgRecord* next = m->NextWorker;
    OSUnlockObject(m->Handle);
    m = next;
  }
}

}  // namespace

STATUS WQOutbOpenMessageList(OutbHandlerSlot* slot, WORD* count, char** name, WORD* nameLen, DWORD* kind) {
  *count = 0;
  auto* dr = static_cast<DomainRecord*>(OSLockObject(slot->hDomainRecord));
  if (dr == nullptr) return ERR_WQ_DOMAIN_LOCK;
  slot->pDomainRecord = dr;

  // Lock the chain for this process: each record's worker pointer to the next.
  dr->FirstMsgWorker = nullptr;
  MsgRecord** link = &dr->FirstMsgWorker;
  HANDLE h = dr->hFirstMsg;
  DWORD walked = 0;
  WORD pending = 0;
  while (h != NULLHANDLE) {
    auto* m = static_cast<MsgRecord*>(OSLockObject(h));
    if (m == nullptr || ++walked > WQ_MAX_CHAIN) {
      UnlockChain(dr);
      dr->FirstMsgWorker = nullptr;
      OSUnlockObject(dr->Handle);
      slot->pDomainRecord = nullptr;
      return ERR_WQ_DOMAIN_LOCK;
    }
    m->NextWorker = nullptr;
    *link = m;
    link = &m->NextWorker;
    if (m->TryXmit == 1 && m->Done == 0 && pending < 0xFFFF) pending++;
    h = m->hNext;
  }
  char* n = dr->hDomainName != NULLHANDLE ? static_cast<char*>(OSLockObject(dr->hDomainName)) : nullptr;
  *count = pending;
  if (name) *name = n;
  if (nameLen) *nameLen = n != nullptr ? dr->DomainNameLen : 0;
  if (kind) *kind = dr->Flags;
  if (WQDebugOn())
    AddInLogMessageText("<DEBUG> WQ:OpenMsgList HANDLE: %lu, MsgCount: %d", NOERROR,
                        static_cast<unsigned long>(dr->Handle), static_cast<int>(pending));
  return NOERROR;
}

STATUS WQOutbOpenIndexedMessage(const WQSQueue* queue, OutbHandlerSlot* slot, WORD index, WQMsg* msg) {
  std::memset(msg, 0, sizeof *msg);
  DomainRecord* dr = slot->pDomainRecord;
  if (dr == nullptr) return ERR_WQ_DOMAIN_LOCK;
  MsgRecord* m = dr->FirstMsgWorker;
  for (DWORD n = 0; m != nullptr && n < WQ_MAX_CHAIN; ++n, m = m->NextWorker) {
    if (m->TryXmit == 1 && m->Done == 0) break;
  }
  if (m == nullptr || m->TryXmit != 1 || m->Done != 0) return ERR_WQ_INDEX;

  auto* entries = static_cast<DynArray*>(OSLockObject(m->hRecipEntries));
  if (entries == nullptr) return ERR_WQ_INDEX;
  if (WQDebugOn())
    AddInLogMessageText("<DEBUG> WQ:OpenMsg: hDRec: %lu, Idx: %d, WQID: %lu", NOERROR,
                        static_cast<unsigned long>(dr->Handle), static_cast<int>(index),
                        static_cast<unsigned long>(m->MsgID));
  STATUS sts = WQSOpenMsgByMsgID(queue, m->MsgID, &msg->wqs);
  if (sts == NOERROR) {
    msg->msgRecord = m;
    msg->hRecipEntries = m->hRecipEntries;
    msg->recipIndex = entries;
    sts = WQOpenStreamsForRead(msg);
    if (sts != NOERROR) WQSCloseMsg(&msg->wqs);
  }
  if (sts != NOERROR) {
    OSUnlockObject(m->hRecipEntries);
    std::memset(msg, 0, sizeof *msg);
  }
  return sts;
}

STATUS WQOutbGetRecipientCount(WQMsg* msg, WORD* count) {
  *count = msg->recipIndex ? static_cast<WORD>(DAGetNumberOfEntries(msg->recipIndex)) : 0;
  return NOERROR;
}

STATUS WQOutbGetMessageRecipient(WQMsg* msg, WORD i, const char** addr, WORD* addrLen, WQSRecipData* record) {
  const MsgRecipEntry* e = Entry(msg, i);
  if (e == nullptr) return ERR_WQ_CORRUPT;
  WQRecipient r{};
  const STATUS sts = WQSGetRecipient(&msg->wqs, e->RecipNum, &r);
  if (sts != NOERROR) return sts;
  *addr = r.addr;
  *addrLen = r.addrLen;
  if (record) *record = r.data;
  return NOERROR;
}

STATUS WQOutbFailRecipient(WQMsg* msg, WORD i, DWORD reason) {
  MsgRecipEntry* e = Entry(msg, i);
  if (e == nullptr) return ERR_WQ_CORRUPT;
  e->RecipData.state = WQ_RCPT_FAILED;
  e->RecipData.retriesLeft = 0;
  e->RecipData.reason = reason;
  return NOERROR;
}

STATUS WQOutbRequeueRecipientExt(WQMsg* msg, WORD i, const TIMEDATE* retryTime, DWORD reason, BOOL decrement) {
  MsgRecipEntry* e = Entry(msg, i);
  if (e == nullptr) return ERR_WQ_CORRUPT;
  Requeue(&e->RecipData, retryTime, reason, decrement);
  return NOERROR;
}

STATUS WQOutbRequeueIndexedMessageExt(WQMsg* msg, const TIMEDATE* retryTime, DWORD reason, BOOL decrement) {
  WORD count = 0;
  WQOutbGetRecipientCount(msg, &count);
  for (WORD i = 0; i < count; ++i) Requeue(&Entry(msg, i)->RecipData, retryTime, reason, decrement);
  return NOERROR;
}

STATUS WQOutbFailIndexedMessage(WQMsg* msg, DWORD reason) {
  if (msg->msgRecord == nullptr) return ERR_WQ_CORRUPT;
  msg->msgRecord->ErrorCode = reason;
  return NOERROR;
}

// The sendworker's outcomes otherwise reach the document only when
// sendcontrol writes the dispatch back; recording the accepted recipients
// at once means that a sendcontrol that dies in between does not send them
// again after its restart.  The document is read and rewritten inside an
// update section so that a concurrent write of sendcontrol is not undone.
// The commit is not synced: it guards against the end of a process; should
// the machine fail, the message is at worst sent again, as without it.
//
// When the record holds every recipient of the message and all of them are
// now sent, the message is stored as the write-back would store it (state
// 3, its retries lowered by one) and the record is marked Stored, so that
// the write-back drops it without a third write of the document.
STATUS WQOutbRecordSentRecipients(WQMsg* msg) {
  if (msg->recipIndex == nullptr) return ERR_WQ_INDEX;
  const HANDLE db = msg->wqs.queue.hDB;
  STATUS sts = ZDBDbBeginUpdateSection(db, ZDB_SECTION_UNSYNCED);
  if (sts != NOERROR) return sts;
  WQSMsg doc{};
  sts = WQSOpenMsgByMsgID(&msg->wqs.queue, msg->wqs.image.info.noteID, &doc);
  if (sts == NOERROR) {
    bool changed = false;
    const DWORD n = DAGetNumberOfEntries(msg->recipIndex);
    for (DWORD i = 0; i < n; ++i) {
      const MsgRecipEntry* e = Entry(msg, static_cast<WORD>(i));
      WQSRecipData* rd = nullptr;
      if (e == nullptr || e->RecipData.state != WQ_RCPT_DONE) continue;
      if (WQSGetRecipientData(&doc, e->RecipNum, &rd) != NOERROR || rd == nullptr || rd->state == WQ_RCPT_DONE) continue;
      *rd = e->RecipData;
      changed = true;
    }
    const WORD total = WQSGetRecipientCount(&doc);
    bool allSent = changed && msg->msgRecord != nullptr && n == total;
    for (WORD i = 0; i < total && allSent; ++i) {
      WQSRecipData* rd = nullptr;
      allSent = WQSGetRecipientData(&doc, i, &rd) == NOERROR && rd != nullptr && rd->state == WQ_RCPT_DONE;
    }
    if (allSent) sts = WQSReplaceStatus(&doc, WQ_OUTB_SENT);
    if (sts != NOERROR) {
      WQSCloseMsg(&doc);
      allSent = false;
    } else if (allSent) {
      doc.recipsChanged = TRUE_;
      sts = WQSCloseMsgAndReQueue(&doc);
    } else if (changed) {
      doc.recipsChanged = TRUE_;
      sts = WQSCloseMsgAndUpdate(&doc);
    } else {
      WQSCloseMsg(&doc);
    }
    const STATUS endSts = ZDBDbEndUpdateSection(db, sts == NOERROR);
    if (sts == NOERROR) sts = endSts;
    if (sts == NOERROR && allSent) msg->msgRecord->Stored = 1;
    return sts;
  }
  ZDBDbEndUpdateSection(db, FALSE_);
  return sts;
}

STATUS WQOutbGetBodySize(WQMsg* msg, DWORD* size) {
  *size = 0;
  for (const auto& dsb : msg->streams) *size += WQSGetSizeOfDataStreamBlock(&dsb);
  return NOERROR;
}

// Read states: 1 reading WQPreHeader, 2 it is done, 3 reading WQBodyHeader,
// 4 it is done, 5 reading WQBody.
STATUS WQOutbGetSMTPBody(WQMsg* msg, WORD* state, void* buffer, DWORD size, DWORD* bytesRead) {
  *bytesRead = 0;
  if (*state == 1) msg->readState = 1;
  for (;;) {
    WORD streamState = WQ_READ_MORE;
    DWORD n = 0;
    STATUS sts = NOERROR;
    switch (msg->readState) {
      case 1:
        sts = WQSGetDataStreamBlock(&msg->wqs, &msg->streams[WQ_DSB_PREHEADER], &streamState, buffer, size, &n);
        if (sts != NOERROR) return sts;
        if (streamState == WQ_READ_END) msg->readState = 2;
        break;
      case 2:
      case 3:
        msg->readState = 3;
        sts = WQSGetDataStreamBlock(&msg->wqs, &msg->streams[WQ_DSB_BODYHEADER], &streamState, buffer, size, &n);
        if (sts != NOERROR) return sts;
        if (streamState == WQ_READ_END) msg->readState = 4;
        break;
      default:
        msg->readState = 5;
        sts = WQSGetDataStreamBlock(&msg->wqs, &msg->streams[WQ_DSB_BODY], &streamState, buffer, size, &n);
        if (sts != NOERROR) return sts;
        *bytesRead = n;
        *state = streamState;
        return NOERROR;
    }
    if (n > 0) {
      *bytesRead = n;
      *state = WQ_READ_MORE;
      return NOERROR;
    }
  }
}

STATUS WQOutbCloseIndexedMessage(WQMsg* msg) {
  if (msg->hRecipEntries != NULLHANDLE) OSUnlockObject(msg->hRecipEntries);
  msg->recipIndex = nullptr;
  msg->hRecipEntries = NULLHANDLE;
  WQCloseStreams(msg);
  const STATUS sts = WQSCloseMsg(&msg->wqs);
  if (msg->msgRecord != nullptr) msg->msgRecord->Done = 1;
  msg->msgRecord = nullptr;
  return sts;
}

// Walks the chain by handles, so that it is safe even in a process that
// did not open the list.  The record's OSHLock is cleared last: sendcontrol
// takes the record back as soon as it sees it at 0.
STATUS WQOutbCloseMessageList(OutbHandlerSlot* slot) {
  auto* dr = static_cast<DomainRecord*>(OSLockObject(slot->hDomainRecord));
  if (dr == nullptr) return ERR_WQ_DOMAIN_LOCK;
  DWORD n = 0;
  for (HANDLE h = dr->hFirstMsg; h != NULLHANDLE && n < WQ_MAX_CHAIN; ++n) {
    auto* m = static_cast<MsgRecord*>(OSLockObject(h));
    if (m == nullptr) break;
    m->OSHLock = 0;
    m->Done = 1;
    m->NextWorker = nullptr;
    h = m->hNext;
    OSUnlockObject(m->Handle);
  }
  dr->FirstMsgWorker = nullptr;
  if (dr->hDomainName != NULLHANDLE) OSUnlockObject(dr->hDomainName);
  dr->OSHLock = 0;
  OSUnlockObject(dr->Handle);
  return NOERROR;
}

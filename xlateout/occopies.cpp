// The outbound queue copies of the message being converted: creation
// (message information, work-queue id, Received line, Message-ID value),
// the walk over them, the appends that count bytes against the size limit
// and are cut into pieces the queue takes, discarding and freeing.
#include <algorithm>
#include <cstring>

#include "oc.h"

namespace {

inline constexpr DWORD kReportConfirmed = 0x1;
inline constexpr DWORD kReportTrace = 0x2;

// Copy states in OC_UNIQUE_MSG::saved.
inline constexpr DWORD kOpen = 0;
inline constexpr DWORD kDiscarded = 2;

using AppendFn = STATUS (*)(WQMsg*, const void*, DWORD);

// Appends in pieces of at most WQ_MAX_CHUNK bytes, the most the queue
// takes at once.
STATUS AppendInPieces(AppendFn fn, WQMsg* msg, const void* data, DWORD length) {
  const BYTE* p = static_cast<const BYTE*>(data);
  // A length of 0 makes no call to the queue and counts as success.
  while (length > 0) {
    const DWORD n = std::min(length, WQ_MAX_CHUNK);
    const STATUS err = fn(msg, p, n);
    if (err != NOERROR) return err;
    p += n;
    length -= n;
  }
  return NOERROR;
}

}  // namespace

STATUS OCCreateUniqueMsg(int task, OC_UNIQUE_MSG** out) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  *out = nullptr;
  auto* c = static_cast<OC_UNIQUE_MSG*>(OCMemAlloc(task, OC_MT_COPY, sizeof(OC_UNIQUE_MSG)));
  if (c == nullptr) {
    SMLSTraceLogText(OC_TR, task, "NULL ptr on alloc for unique msg node");
    return OC_STS_NOMEM;
  }
  // A recipient count of 0 is raised to 1, so the array is not requested with a count of zero.
  c->recips = DACreate(2, m.recipCount ? m.recipCount : 1);
  if (c->recips == nullptr) {
    SMLSTraceLogText(OC_TR, task, "DACreate returns NULL");
    OCMemFree(task, c);
    return OC_STS_NOMEM;
  }
  // From here on each failure has to undo what was set up before it: the recipient array and the
  // node now, and the queue message too once it has been created.
  STATUS err = WQOutbCreateMessage(&oc->wq, &c->msg);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbCreateMessage");
    DADestroy(c->recips);
    OCMemFree(task, c);
    return err;
  }
  // Report level 2 sets bit 0x1 and trace sets bit 0x2. Level 1 sets neither, so a message with
  // report letter B gets flags 0.
  const DWORD flags = (m.reportLevel == 2 ? kReportConfirmed : 0) | (m.trace ? kReportTrace : 0);
  // The first attempt is counted along with the retries: a setting of 3 retries is passed as 4.
  WQInbOutbSetMessageInfo(&c->msg, m.noteID, 0, 0, 0, static_cast<WORD>(oc->cfg.SMTPRetryAttempts + 1), flags);
  const char* failed = nullptr;
  if ((err = WQOutbSetMsgIDStr(&c->msg, &c->wqID)) != NOERROR) failed = "WQOutbSetMsgIDStr";
  if (!failed) {
    // New copies go in at the head, so the list runs from the highest index down to 0, the first
    // copy created.
    c->index = m.head ? m.head->index + 1 : 0;
    c->next = m.head;
    m.head = c;
    // Counted before its first byte, so that the size limit divides by a
    // count that includes this copy.
    ++m.copies;
    if ((err = OCAppendReceivedHeader(task, c)) != NOERROR) {
      failed = "OCAppendReceivedHeader";
      // The copy must be unlinked and uncounted before its node is freed below, or later walks
      // would follow a freed pointer and the size limit would divide by one copy too many.
      m.head = c->next;
      --m.copies;
    }
  }
  if (failed) {
    OC_TRACE(task, err, failed);
    WQOutbDiscardMessage(&c->msg);
    DADestroy(c->recips);
    OCMemFree(task, c);
    return err;
  }
  OCGen822MsgIDNumericComponent(task, c);
  *out = c;
  return NOERROR;
}

STATUS OCDiscardUniqueMsgs(int task) {
  STATUS first = NOERROR;
  for (OC_UNIQUE_MSG* c = OCContext(task)->m.head; c != nullptr; c = c->next) {
    // Copies that are no longer open are skipped, which makes a repeated call harmless.
    // OCConvertMsg relies on this: it discards after a failure, and the cleanup that follows
    // discards again.
    if (c->saved != kOpen) continue;
    const STATUS err = WQOutbDiscardMessage(&c->msg);
    // The state changes even if the queue call failed, so the discard is not tried a second time.
    c->saved = kDiscarded;
    if (err != NOERROR && first == NOERROR) {
      OC_TRACE(task, err, "WQOutbDiscardMessage");
      first = err;
    }
  }
  return first;
}

STATUS OCFreeUniqueMsgs(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // Copies still open are discarded before their nodes go. The status is not passed on; the return
  // value covers only the freeing of memory.
  OCDiscardUniqueMsgs(task);
  STATUS first = NOERROR;
  OC_UNIQUE_MSG* c = m.head;
  while (c != nullptr) {
    // The link is read before the node is freed, because it lies inside that node.
    OC_UNIQUE_MSG* next = c->next;
    if (c->recips && !DADestroy(c->recips) && first == NOERROR) first = OC_STS_FREE;
    if (OCMemFree(task, c) != NOERROR && first == NOERROR) first = OC_STS_FREE;
    c = next;
  }
  // These pointers are reset together with the head so that none is left referring to a freed
  // node.
  m.head = m.cursor = m.ordinary = m.serverCopy = nullptr;
  return first;
}

int OCScanUniqueMsgList(int task, BOOL first, OC_UNIQUE_MSG** copy) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // The position is kept in the message state, so only one such scan can run at a time. Once the
  // end is reached, further calls with first unset keep returning null. The other walks in this
  // file use a local pointer and do not disturb it.
  m.cursor = first ? m.head : (m.cursor ? m.cursor->next : nullptr);
  *copy = m.cursor;
  return m.cursor != nullptr;
}

STATUS OCSTATClearMsgStats(int task) {
  OCContext(task)->bytes = 0;
  return NOERROR;
}

STATUS OCSTATIncMsgSize(int task, DWORD length) {
  OC_CONTEXT* oc = OCContext(task);
  // A limit of 0 means no limit, and the bytes are then not counted either.
  if (oc->sizeLimit == 0) return NOERROR;
  oc->bytes += length;
  const DWORD copies = oc->m.copies ? oc->m.copies : 1;
  // The total covers all copies, so the test uses the average per copy, rounded down. With a limit
  // of 1000 and 2 copies, 2001 bytes give 1000 and pass, while 2002 give 1001 and fail the
  // message.
  if (oc->bytes / copies > oc->sizeLimit) {
    OCNDRMessage(task, OC_STS_TOOBIG);
    return OCMsgFail(OC_STS_TOOBIG);
  }
  return NOERROR;
}

STATUS OCWQOutbAppendSMTPBodyHeader(int task, OC_UNIQUE_MSG* copy, const void* data, DWORD length) {
  // Counting comes first, so data that would break the limit never reaches the queue.
  const STATUS err = OCSTATIncMsgSize(task, length);
  if (err != NOERROR) return err;
  return AppendInPieces(WQOutbAppendSMTPBodyHeader, &copy->msg, data, length);
}

STATUS OCWQOutbAppendSMTPBody(int task, OC_UNIQUE_MSG* copy, const void* data, DWORD length) {
  STATUS err = OCSTATIncMsgSize(task, length);
  // The task status is polled on every body append, and an error from it stops the append before
  // the first piece is written.
  if (err == NOERROR) err = OCMTAStatusUpdate(task);
  if (err != NOERROR) return err;
  return AppendInPieces(WQOutbAppendSMTPBody, &copy->msg, data, length);
}

STATUS OCAppendBodyToAll(int task, const void* data, DWORD length) {
  for (OC_UNIQUE_MSG* c = OCContext(task)->m.head; c != nullptr; c = c->next) {
    // The length is counted once for each copy: 500 bytes to 3 copies add 1500, which the size
    // check divides by 3 again. An error leaves the later copies without this data, so the set
    // must then be discarded as a whole.
    const STATUS err = OCWQOutbAppendSMTPBody(task, c, data, length);
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

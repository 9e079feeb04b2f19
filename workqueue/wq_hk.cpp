// Selection lists of the consumers and the house-keeping calls of the
// delivery report task: open with the failed-recipient index, state and
// recipient views, marking recipients, the bounce text, purge and requeue.
#include <cstring>

#include "wq_hk.h"
#include "wq_internal.h"
#include "wqs_internal.h"
#include "timedate.h"
#include "zdbitem.h"
#include "zdbnote.h"

namespace {

// An empty selection is a normal result for the house-keeping lists, so it becomes a count of 0
// with NOERROR; other failures go back to the caller unchanged.
STATUS CreateList(const WQSQueue* queue, const char* formula, WQSMsgList* list, WORD* count) {
  const STATUS sts = WQSCreateMsgList(queue, WQ_LIST_MAX, WQS_SELECT_FORMULA, formula, list, count);
  if (ERR(sts) == ERR_WQ_VIEW_EMPTY) {
    *count = 0;
    return NOERROR;
  }
  return sts;
}

// 4 and 9 are the failed recipient states; 5 and 10 are defined only among the message states, yet
// a recipient record carrying one of them counts as failed too.
bool IsFailedState(DWORD state) { return state == 4 || state == 5 || state == 9 || state == 10; }

// Opens the message, then its streams, then builds the index, and each failure closes what was
// opened before it. On an error the caller therefore has nothing to close.
STATUS HKOpen(const WQSMsgList* list, WORD index, WQMsg* msg) {
  std::memset(msg, 0, sizeof *msg);
  STATUS sts = WQSOpenMsg(list, index, &msg->wqs);
  if (sts != NOERROR) return sts;
  sts = WQOpenStreamsForRead(msg);
  if (sts != NOERROR) {
    WQSCloseMsg(&msg->wqs);
    return sts;
  }
  const WORD count = WQSGetRecipientCount(&msg->wqs);
  // Room for every recipient is reserved at once, so the adds in the loop below never have to grow
  // the array.
  msg->recipIndex = DACreate(sizeof(WORD), count);
  if (msg->recipIndex == nullptr) {
    WQCloseStreams(msg);
    WQSCloseMsg(&msg->wqs);
    return ERR_WQ_INDEX;
  }
  msg->failedCount = 0;
  const bool ndr = msg->wqs.image.info.ndrReason != 0;
  for (WORD g = 0; g < count; ++g) {
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&msg->wqs, g, &rd);
    // A non-delivery reason on the message puts every recipient in the index, whatever its state.
    // Without one, recipients in states 3, 4, 2, 9 give the index entries 1 and 3 and a
    // failedCount of 2.
    if (!ndr && !IsFailedState(rd->state)) continue;
    if (!DAAddEntry(&msg->recipIndex, &g)) {
      WQReleaseMsgExtras(msg);
      WQSCloseMsg(&msg->wqs);
      return ERR_WQ_INDEX;
    }
    msg->failedCount++;
  }
  return NOERROR;
}

STATUS HKGetState(WQMsg* msg, msg_state_block_t* out) {
  std::memset(out, 0, sizeof *out);
  DWORD state = 0;
  // When the status item cannot be read, the state stays 0 from the memset and the call still
  // reports NOERROR.
  if (WQSGetDWORD(&msg->wqs, WQ_ITEM_STATUS, &state) == NOERROR) out->state = static_cast<WORD>(state);
  const WQSMsgInfo& info = msg->wqs.image.info;
  out->wOriginator = static_cast<WORD>(info.originator);
  out->ndrReason = static_cast<WORD>(info.ndrReason);
  out->origNoteID = info.origNoteID;
  out->deliveryReport = (info.reportFlags & WQ_REPORT_DELIVERY) ? TRUE_ : FALSE_;
  out->traceReport = (info.reportFlags & WQ_REPORT_TRACE) ? TRUE_ : FALSE_;
  out->failedCount = msg->failedCount;
  // The index is shared with the message, not copied, so `out` may use it only until the message
  // is purged or requeued.
  out->failedIndex = msg->recipIndex;
  WORD len = 0;
  // Asking for at most 511 bytes leaves room for the terminator, which goes to index 511 at the
  // latest.
  WQSGetDataBlock(&msg->wqs, WQ_ITEM_ERRSTR, out->errText, 511, &len);
  out->errText[len] = '\0';
  return NOERROR;
}

STATUS HKRecipientInfo(WQMsg* msg, WORD recipNum, WQHKRecipientInfo* info) {
  std::memset(info, 0, sizeof *info);
  WQRecipient r{};
  const STATUS sts = WQSGetRecipient(&msg->wqs, recipNum, &r);
  if (sts != NOERROR) return sts;
  info->state = static_cast<WORD>(r.data.state);
  info->reason = static_cast<WORD>(r.data.reason & 0xFFFF);
  // Extended messages report the recipient's original address; the others report the address the
  // queue holds.
  if (msg->wqs.image.msgType == WQ_MSGTYPE_EXTENDED) {
    info->text = r.origAddr;
    info->textLen = r.origAddrLen;
  } else {
    info->text = r.addr;
    info->textLen = r.addrLen;
  }
  return NOERROR;
}

STATUS HKSetRecipientState(WQMsg* msg, WORD recipNum, WORD state) {
  WQSRecipData* rd = nullptr;
  const STATUS sts = WQSGetRecipientData(&msg->wqs, recipNum, &rd);
  if (sts != NOERROR) return sts;
  // The record is changed in memory and flagged as changed; nothing is written to the document
  // here. The index and failedCount from the open are not rebuilt, so they still describe the
  // states as they were then.
  rd->state = state;
  msg->wqs.recipsChanged = TRUE_;
  return NOERROR;
}

// The purge is tried even when releasing the streams and index failed, and the earlier of two
// errors is the one returned. The message is finished with in either case.
STATUS HKPurge(WQMsg* msg) {
  const STATUS sts = WQReleaseMsgExtras(msg);
  const STATUS purgeSts = WQSCloseMsgAndPurge(&msg->wqs);
  return sts != NOERROR ? sts : purgeSts;
}

// The new state is set while the document is still open. If that or the release fails, the message
// is closed without being requeued, and the first error is returned. The caller must not use the
// message again after any outcome.
STATUS HKReQueue(WQMsg* msg, WORD state) {
  STATUS sts = WQSReplaceStatus(&msg->wqs, state);
  const STATUS relSts = WQReleaseMsgExtras(msg);
  if (sts == NOERROR) sts = relSts;
  if (sts != NOERROR) {
    WQSCloseMsg(&msg->wqs);
    return sts;
  }
  return WQSCloseMsgAndReQueue(&msg->wqs);
}

}  // namespace

// ---- Selection lists ----------------------------------------------------------

// The inbound messages to convert: new ones, and requeued ones whose retry
// time has come.  The selection reads more than a list holds, so that
// messages still waiting do not keep due ones out.  The note opened for the
// time test stays with the list for the conversion's open, up to
// WQ_LIST_OPEN_BYTES of queued text in all; later ones are read again then.
STATUS WQInbCreateMessageList(const WQSQueue* q, WQSMsgList* l, WORD* c) {
  const STATUS sts = WQSCreateMsgList(q, WQ_INB_SELECT_MAX, WQS_SELECT_FORMULA, WQ_FORMULA_INB_CONVERT, l, c);
  if (ERR(sts) == ERR_WQ_VIEW_EMPTY) {
    *c = 0;
    return NOERROR;
  }
  if (sts != NOERROR) return sts;
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  WORD kept = 0;
  DWORD held = 0;
  for (WORD i = 0; i < *c && kept < WQ_LIST_MAX; ++i) {
    // An entry counts as due unless a later time is actually read, so a note that cannot be opened
    // or has no next-event time stays in the list. A time equal to `now` is due as well.
    bool due = true;
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(q->hDB, l->table[i], 0, &note) == NOERROR) {
      TIMEDATE next{};
      if (ZDBItemGetTime(note, WQ_ITEM_NEXTEVENT, &next) && TimeDateCompare(&next, &now) > 0) due = false;
    }
    if (due) {
      // The table is compacted in place, which is safe for unread entries because `kept` never
      // passes `i`. If entries 1 and 3 of five are still waiting, entries 0, 2 and 4 move to
      // places 0, 1 and 2.
      l->table[kept] = l->table[i];
      const DWORD size = note ? WQSStoredStreamSize(note, WQ_STREAM_BODY) : 0;
      // `held` never exceeds the limit, since a size is added only when it fits the remainder, so
      // the unsigned subtraction cannot wrap. A body too large to hold does not stop a smaller one
      // later in the list from being held. The note is filed under `kept`, the entry's new place.
      if (note && size <= WQ_LIST_OPEN_BYTES - held && WQSListHoldNote(l, kept, note) == NOERROR) {
        held += size;
        // The list owns the note now; clearing the handle keeps the close below from taking it
        // away.
        note = NULLHANDLE;
      }
      ++kept;
    }
    if (note) ZDBNoteClose(note);
  }
  *c = kept;
  // The list's own count must follow the compaction, or the leftover entries behind `kept` would
  // still count as part of it.
  l->count = kept;
  return NOERROR;
}
STATUS WQInbHKCreateMessageList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_INB_HK, l, c); }
STATUS WQInbHKCreateWaitingMsgList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_INB_WAITING, l, c); }
STATUS WQInbHKCreateDeadMsgList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_DEAD, l, c); }
STATUS WQOutbHKCreateMsgList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_OUTB_HK, l, c); }
STATUS WQOutbHKCreateWaitingMsgList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_OUTB_WAITING, l, c); }
// Uses the same formula as the inbound dead list; only the queue passed in makes the difference.
STATUS WQOutbHKCreateDeadMsgList(const WQSQueue* q, WQSMsgList* l, WORD* c) { return CreateList(q, WQ_FORMULA_DEAD, l, c); }
STATUS WQInbFreeMessageList(WQSMsgList* list) { return WQSCloseMsgList(list); }
STATUS WQInbHKFreeMessageList(WQSMsgList* list) { return WQSCloseMsgList(list); }
STATUS WQOutbHKFreeMsgList(WQSMsgList* list) { return WQSCloseMsgList(list); }

// ---- House-keeping messages --------------------------------------------------

STATUS WQInbHKOpenMessage(const WQSMsgList* list, WORD index, WQMsg* msg) { return HKOpen(list, index, msg); }
STATUS WQOutbHKOpenMessage(const WQSMsgList* list, WORD index, WQMsg* msg) { return HKOpen(list, index, msg); }
STATUS WQInbHKGetMessageState(WQMsg* msg, msg_state_block_t* state) { return HKGetState(msg, state); }
STATUS WQOutbHKGetMessageState(WQMsg* msg, msg_state_block_t* state) { return HKGetState(msg, state); }

STATUS WQInbHKGetNHE(WQMsg* msg, char* buffer, WORD* length) {
  *length = 0;
  // The item is looked up first so that a missing one gives ERR_WQ_NO_ITEM with a length of 0. The
  // buffer must take 256 bytes, and no terminator is added here, so callers go by `length`.
  if (WQSFindValue(msg->wqs.hNote, WQ_ITEM_IBNHE, nullptr, nullptr, nullptr) != NOERROR) return ERR_WQ_NO_ITEM;
  return WQSGetDataBlock(&msg->wqs, WQ_ITEM_IBNHE, buffer, 256, length);
}

STATUS WInbHKGetRecipientInfo(WQMsg* msg, WORD n, WQHKRecipientInfo* info) { return HKRecipientInfo(msg, n, info); }
STATUS WOutbHKGetRecipientInfo(WQMsg* msg, WORD n, WQHKRecipientInfo* info) { return HKRecipientInfo(msg, n, info); }
STATUS WInbHKSetRecipientState(WQMsg* msg, WORD n, WORD state) { return HKSetRecipientState(msg, n, state); }
STATUS WOutbHKSetRecipientState(WQMsg* msg, WORD n, WORD state) { return HKSetRecipientState(msg, n, state); }

STATUS WQOutbHKAppendNDRHeader(WQMsg* copy, const void* text, DWORD length) {
  return WQSAppendDataStreamBlock(&copy->wqs, &copy->streams[WQ_DSB_PREHEADER], TRUE_, text, length);
}

STATUS WQInbHKPurgeMessage(WQMsg* msg) { return HKPurge(msg); }
STATUS WQOutbHKPurgeMessage(WQMsg* msg) { return HKPurge(msg); }
STATUS WQInbHKReQueueMessage(WQMsg* msg, WORD state) { return HKReQueue(msg, state); }
STATUS WQOutbHKReQueueMessage(WQMsg* msg, WORD state) { return HKReQueue(msg, state); }

STATUS WQOutbHKSetReported(WQMsg* msg) {
  // The item is added only when absent, so repeated calls do not pile up duplicates. The update
  // below runs either way, which lets a repeated call save a mark whose earlier save failed.
  if (WQSFindValue(msg->wqs.hNote, WQ_ITEM_REPORTED, nullptr, nullptr, nullptr) != NOERROR) {
    const STATUS sts = WQSAddDataBlock(&msg->wqs, FALSE_, WQ_ITEM_REPORTED, "1", 1);
    if (sts != NOERROR) return sts;
  }
  return WQSUpdateMsg(&msg->wqs);
}

STATUS WQOutbHKGetReported(WQMsg* msg, BOOL* reported) {
  *reported = FALSE_;
  // A missing item is the ordinary unreported case and not an error. Only the one-byte text "1"
  // counts as reported; a failed read returns its status with `reported` left FALSE.
  if (WQSFindValue(msg->wqs.hNote, WQ_ITEM_REPORTED, nullptr, nullptr, nullptr) != NOERROR) return NOERROR;
  char text[2] = {};
  WORD length = 0;
  const STATUS sts = WQSGetDataBlock(&msg->wqs, WQ_ITEM_REPORTED, text, 1, &length);
  if (sts != NOERROR) return sts;
  *reported = (length == 1 && text[0] == '1') ? TRUE_ : FALSE_;
  return NOERROR;
}

STATUS WQGlobalHouseKeeping() { return WQSDoHouseKeeping(); }

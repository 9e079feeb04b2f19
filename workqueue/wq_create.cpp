// New queued messages: creation in the first state with the version items
// and the three streams open for writing, the message id, sender, posted
// date, recipients, stream appends, message information, non-delivery
// requests, and the final close (save) or discard.
#include <cstring>

#include "timedate.h"
#include "wq_api.h"
#include "wq_internal.h"
#include "wqs_internal.h"

namespace {

// Builds a queued message in steps on one WQMsg: WQCreateMessage opens the message and its three
// streams, the add, append and set calls fill it, and a close saves it or a discard drops it.
// Stream data passes through AppendStream, whose TRUE_ says that more may follow; the matching
// FALSE_ comes from WQCloseMessage. Most inbound and outbound calls share one helper and differ in
// the constants they pass. A failed step is returned to the caller, who still has to discard the
// message.
STATUS AppendStream(WQMsg* msg, int which, const void* data, DWORD length) {
  return WQSAppendDataStreamBlock(&msg->wqs, &msg->streams[which], TRUE_, data, length);
}

// The text is formatted from the open note into msg->id and stored as an item. The pointer handed
// back leads into msg, so it lasts only as long as msg and is not to be freed.
STATUS SetMsgIDStr(WQMsg* msg, char** idText) {
  WQSFormatMsgID(msg->wqs.hNote, msg->id, sizeof msg->id);
  *idText = msg->id;
  return WQSAddDataBlock(&msg->wqs, TRUE_, WQ_ITEM_MSGID, msg->id, static_cast<WORD>(std::strlen(msg->id)));
}

// A null text is stored as an empty item, whatever length was passed with it.
STATUS AddText(WQMsg* msg, const char* item, const char* text, WORD length) {
  return WQSAddDataBlock(&msg->wqs, FALSE_, item, text != nullptr ? text : "", text != nullptr ? length : 0);
}

STATUS StampPosted(WQMsg* msg) {
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  return WQSAddTIMEDATE(&msg->wqs, FALSE_, WQ_ITEM_POSTED, &now);
}

}  // namespace

STATUS WQCreateMessage(const WQSQueue* queue, WORD msgType, DWORD originator, WORD state, WQMsg* msg) {
  // Clears everything, handles included, so msg must not still hold an open message.
  std::memset(msg, 0, sizeof *msg);
  STATUS sts = WQSCreateMsg(queue, msgType, &msg->wqs);
  // Nothing is open yet at this point, so there is nothing to clean up.
  if (sts != NOERROR) return sts;
  msg->wqs.image.info.originator = originator;
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  sts = WQSAddDWORD(&msg->wqs, FALSE_, WQ_ITEM_VERWQ, WQ_VERSION);
  if (sts == NOERROR) sts = WQSAddDWORD(&msg->wqs, FALSE_, WQ_ITEM_VERWQS, WQ_VERSION);
  if (sts == NOERROR) sts = WQSAddDWORD(&msg->wqs, TRUE_, WQ_ITEM_STATUS, state);
  if (sts == NOERROR) sts = WQSAddTIMEDATE(&msg->wqs, TRUE_, WQ_ITEM_NEXTEVENT, &now);
  // The order must match the WQ_DSB_ indexes (0, 1, 2), because the append calls pick a stream by
  // index alone.
  static const char* const names[3] = {WQ_STREAM_PREHEADER, WQ_STREAM_BODYHEADER, WQ_STREAM_BODY};
  for (int i = 0; sts == NOERROR && i < 3; ++i) sts = WQSCreateDataStreamBlock(&msg->wqs, names[i], &msg->streams[i]);
  if (sts != NOERROR) {
    // A failed creation leaves nothing open.
    WQCloseStreams(msg);
    // The streams are closed first, while their message is still open. The result of the discard
    // is ignored so that the caller gets the error that stopped the creation.
    WQSCloseAndDiscardMsg(&msg->wqs);
  }
  return sts;
}

STATUS WQInbCreateMessage(const WQSQueue* queue, WQMsg* msg) {
  return WQCreateMessage(queue, WQ_MSGTYPE_SIMPLE, WQ_ORIG_SMTP, WQ_INB_NEW, msg);
}

STATUS WQOutbCreateMessage(const WQSQueue* queue, WQMsg* msg) {
  return WQCreateMessage(queue, WQ_MSGTYPE_EXTENDED, WQ_ORIG_OUTBOUND, WQ_OUTB_NEW, msg);
}

// Each stream must be ended before the save, even one that got no data, so that its buffered bytes
// and its table are in the message. When ending a stream fails, the function returns before the
// save: the message is still open and the caller has to discard it.
STATUS WQCloseMessage(WQMsg* msg) {
  for (int i = 0; i < 3; ++i) {
    const STATUS sts = WQSAppendDataStreamBlock(&msg->wqs, &msg->streams[i], FALSE_, nullptr, 0);
    if (sts != NOERROR) return sts;
  }
  return WQSCloseAndSaveMsg(&msg->wqs);
}

STATUS WQInbCloseMessage(WQMsg* msg) { return WQCloseMessage(msg); }
STATUS WQOutbCloseMessage(WQMsg* msg) { return WQCloseMessage(msg); }

// Nothing is flushed here, unlike in WQCloseMessage. The outbound discard uses this function too,
// as nothing in it depends on the queue.
STATUS WQInbDiscardMessage(WQMsg* msg) {
  WQCloseStreams(msg);
  return WQSCloseAndDiscardMsg(&msg->wqs);
}

STATUS WQOutbDiscardMessage(WQMsg* msg) { return WQInbDiscardMessage(msg); }

STATUS WQInbSetMsgIDStr(WQMsg* msg, char** idText) { return SetMsgIDStr(msg, idText); }
STATUS WQOutbSetMsgIDStr(WQMsg* msg, char** idText) { return SetMsgIDStr(msg, idText); }

STATUS WQInbAddFromItem(WQMsg* msg, const char* text, WORD length) { return AddText(msg, WQ_ITEM_FROM, text, length); }
STATUS WQOutbAddFromItem(WQMsg* msg, const char* text, WORD length) { return AddText(msg, WQ_ITEM_FROM, text, length); }

STATUS WQInbAddPeerTrustedItem(WQMsg* msg, BOOL trusted) {
  // The flag is stored as one character of text, and any nonzero value counts as "1".
  return AddText(msg, WQ_ITEM_PEER_TRUSTED, trusted ? "1" : "0", 1);
}

STATUS WQInbStampPostedDateItem(WQMsg* msg) { return StampPosted(msg); }
STATUS WQOutbStampPostedDateItem(WQMsg* msg) { return StampPosted(msg); }

STATUS WQInbAppendRecipientsList(WQMsg* msg, const char* addr, WORD addrLen) {
  WQRecipient r{};
  r.addr = addr;
  r.addrLen = addrLen;
  r.data.state = WQ_RCPT_INB_NEW;
  return WQSAppendRecipient(&msg->wqs, &r);
}

STATUS WQOutbAppendRecipientsList(WQMsg* msg, const char* addr, WORD addrLen, const char* nextHop, WORD nextHopLen,
                                  const char* origAddr, WORD origAddrLen, DWORD nextHopKind, DWORD reason) {
  WQRecipient r{};
  r.addr = addr;
  r.addrLen = addrLen;
  r.nextHop = nextHop;
  r.nextHopLen = nextHopLen;
  r.origAddr = origAddr;
  r.origAddrLen = origAddrLen;
  r.data.nextHopKind = nextHopKind;
  r.data.reason = reason;
  // A recipient given with a reason is failed from the start; only reason 0 makes it a new one.
  r.data.state = reason == 0 ? WQ_RCPT_OUTB_NEW : WQ_RCPT_FAILED_REASON;
  // The retries are taken from the message information at this moment, so WQInbOutbSetMessageInfo
  // has to come before the recipients. A later change does not reach those already appended.
  r.data.retriesLeft = msg->wqs.image.info.retriesLeft;
  return WQSAppendRecipient(&msg->wqs, &r);
}

STATUS WQInbAppendSMTPBody(WQMsg* msg, const void* data, DWORD length) {
  return AppendStream(msg, WQ_DSB_BODY, data, length);
}

STATUS WQOutbAppendSMTPBodyHeader(WQMsg* msg, const void* data, DWORD length) {
  return AppendStream(msg, WQ_DSB_BODYHEADER, data, length);
}

STATUS WQOutbAppendSMTPBody(WQMsg* msg, const void* data, DWORD length) {
  return AppendStream(msg, WQ_DSB_BODY, data, length);
}

// Changes only the image held in msg, so it cannot fail.
STATUS WQInbOutbSetMessageInfo(WQMsg* msg, DWORD origNoteID, WORD creatorWord1, WORD creatorWord2,
                               DWORD creatorDWord, WORD retriesLeft, DWORD reportFlags) {
  WQSMsgInfo& info = msg->wqs.image.info;
  info.origNoteID = origNoteID;
  info.creatorWord1 = creatorWord1;
  info.creatorWord2 = creatorWord2;
  info.creatorDWord = creatorDWord;
  info.retriesLeft = retriesLeft;
  info.reportFlags = reportFlags;
  return NOERROR;
}

// Each output may be null when the caller does not need it.
STATUS WQInbOutbGetMessageInfo(WQMsg* msg, DWORD* origNoteID, WORD* creatorWord1, WORD* creatorWord2,
                               DWORD* creatorDWord, WORD* retriesLeft, DWORD* reportFlags) {
  const WQSMsgInfo& info = msg->wqs.image.info;
  if (origNoteID) *origNoteID = info.origNoteID;
  if (creatorWord1) *creatorWord1 = info.creatorWord1;
  if (creatorWord2) *creatorWord2 = info.creatorWord2;
  if (creatorDWord) *creatorDWord = info.creatorDWord;
  if (retriesLeft) *retriesLeft = info.retriesLeft;
  if (reportFlags) *reportFlags = info.reportFlags;
  return NOERROR;
}

// Overwrites the original note id and clears the report flags, so values set earlier by
// WQInbOutbSetMessageInfo are lost.
STATUS WQOutbSetNDRInfoExt(WQMsg* msg, DWORD origNoteID, WORD reason, const char* text, BOOL msgFailure) {
  WQSMsgInfo& info = msg->wqs.image.info;
  info.origNoteID = origNoteID;
  info.reportFlags = 0;
  info.ndrReason = reason;
  info.originator = WQ_ORIG_OUTBOUND;
  if (text != nullptr) {
    const std::size_t len = std::strlen(text);
    // The item length is a WORD. A text of 70000 bytes is cut to 65535; the cast alone would wrap
    // it to 4464.
    const STATUS sts = AddText(msg, WQ_ITEM_ERRSTR, text, static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len));
    if (sts != NOERROR) return sts;
  }
  // The status changes last, so a text that could not be stored leaves it as it was. Only the
  // value 1 marks the whole message as failed; any other, nonzero or not, means failed recipients.
  return WQSReplaceStatus(&msg->wqs, msgFailure == 1 ? WQ_MSG_FAILED : WQ_RECIPS_FAILED);
}

STATUS WQInbGetMsgIDStr(WQMsg* msg, char** idText) {
  WORD len = 0;
  // One byte of the buffer is kept back for the terminator. As len starts at 0, a failed read that
  // sets no length gives an empty string, and idText is set in either case.
  const STATUS sts = WQSGetDataBlock(&msg->wqs, WQ_ITEM_MSGID, msg->id, WQ_MSGID_BUF - 1, &len);
  msg->id[len] = '\0';
  *idText = msg->id;
  return sts;
}

STATUS WQOutbGetMsgIDStr(WQMsg* msg, char** idText) { return WQInbGetMsgIDStr(msg, idText); }

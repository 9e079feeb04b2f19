// Inbound house-keeping: the fate of one message of the inbound queue that
// xlatein has finished.  Converted messages are counted and purged; failed
// ones are bounced to their envelope sender, or made dead with a message
// to the administrators when the sender must not receive a bounce.
#include <cstdio>
#include <string>

#include "addin.h"
#include "mta_log.h"
#include "rpt.h"
#include "zdbnote.h"

namespace {

#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

// The value is handed over by address, so it must live until StatUpdate returns; all the
// statistics of this task's inbound side go under "MTA".
void AddStat(const char* name, LONG value) { StatUpdate("MTA", name, ST_REPLACE | ST_ADD, VT_LONG, &value); }

// Shows the first DWORD of the id only, as eight hex digits: {0x1A2B, 7} gives "00001A2B".
std::string IdText(const DWORD id[2]) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(id[0]));
  return buf;
}

// The administrator message about an inbound message that cannot be
// bounced; logged when sent.
void InboundAdmin(MTATaskCookie task, WQMsg* msg, STATUS first) {
  char a[RPT_TEXT], b[RPT_TEXT];
  // The text of first ends up in the subject of the message, the fixed transfer agent text in its
  // body.
  RPTLoadTextOrFallback(first, a);
  RPTLoadTextOrFallback(TXT_MAIL_TRANSFER_AGENT_COULD.number, b);
  DWORD id[2] = {0, 0};
  RPTGetMsgID(task, msg->wqs.hNote, id);
  // No status is passed, so the subject has no "I:" part. A failed send is only traced; the caller
  // makes the message dead all the same.
  const STATUS sts = RPTSndAdminMsg(task, "MESSAGE FATAL ERROR", nullptr, id, nullptr, a, b);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTSndAdminMsg()");
    return;
  }
  SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_RPT_ADMIN_SENT, "MTA internal message Id", IdText(id),
               "smtpibwq.zdb", RPTBlock(task)->serverName);
}

// Called after a bounce that could not be sent; RPTSndTavornNDR makes the same all-null call when
// its tracking fails.
void ClearTrack(MTATaskCookie task) {
  RPTMsgtRecipientActivity(task, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace

// Returns what the caller is to do with the message. newState is written on the RPT_OUT_REQUEUE
// paths only, so it must not be read after another result.
int RPTProcessInbMsg(MTATaskCookie task, WQMsg* msg, WORD* newState, NOTEID* noteId) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTProcessInbMsg()");
  msg_state_block_t view{};
  const STATUS st = WQInbHKGetMessageState(msg, &view);
  // All later steps need the note, so a null handle ends here like a failed read, with noteId and
  // newState untouched.
  if (st != NOERROR || msg->wqs.hNote == NULLHANDLE) {
    RPT_API(task, st, "WQInbKHGetMessageState() failed, requeuing DEAD message");
    return RPT_OUT_UNREAD;
  }
  ZDBNoteGetInfo(msg->wqs.hNote, _NOTE_ID, noteId);
  DWORD msgId[2] = {0, 0};
  RPTGetMsgID(task, msg->wqs.hNote, msgId);
  DWORD bodySize = 0;
  WQInbGetBodySize(msg, &bodySize);
  const unsigned long nid = static_cast<unsigned long>(*noteId);
  switch (view.state) {
    case WQ_INB_NEW:
    case WQ_INB_RETRY:
      SMLSTraceLogText(RPT_TR, task, "Why am I being asked to process PENDING and RETRY???");
      *newState = view.state;
      return RPT_OUT_REQUEUE;
    case WQ_INB_CONVERTED:
      SMLSTraceLogText(RPT_TR, task, "Inbound Work Queue Message NID: %08lX will be purged", nid);
      AddStat("Smtp.Transferred", 1);
      // Rounds to the nearest KB: 1536 bytes count as 2, 500 bytes as 0.
      AddStat("Smtp.TotalKBTransferred", static_cast<LONG>((bodySize + 512) >> 10));
      return RPT_OUT_PURGE;
    case WQ_MSG_DEAD:
      SMLSTraceLogText(RPT_TR, task, "DEAD MESSAGE State: %08lX NID: %08lX Work Queue error ...",
                       static_cast<unsigned long>(view.state), nid);
      *newState = WQ_MSG_DEAD;
      return RPT_OUT_REQUEUE;
    // The two failure states are the only ones that leave the switch and reach the bounce code
    // below.
    case WQ_MSG_FAILED:
    case WQ_RECIPS_FAILED:
      break;
    default:
      SMLSTraceLogText(RPT_TR, task, "Invalid Message State: %08lX NID: %08lX continuing ...",
                       static_cast<unsigned long>(view.state), nid);
      *newState = view.state;
      return RPT_OUT_REQUEUE;
  }
  STATUS readSts = NOERROR;
  // A TRUE_ answer is acted on first. readSts matters only after FALSE_: if the sender could not
  // be read, no bounce is tried and the state stays as it was.
  if (RPTIsUmnOrRetRcpt(task, msg, &view, &readSts)) {
    InboundAdmin(task, msg, TXT_RPT_CANNOT_RETURN.number);
    *newState = WQ_MSG_DEAD;
    return RPT_OUT_REQUEUE;
  }
  if (readSts != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, task, readSts, TXT_READ_QUEUED_MESSAGE_SENDER);
    *newState = view.state;
    return RPT_OUT_REQUEUE;
  }
  DWORD bounceId[2] = {0, 0};
  const STATUS sts = RPTSendSmtpUmnFromInb(task, msg, &view, bounceId);
  if (sts == NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_RPT_BOUNCE_QUEUED, "MTA internal message Id",
                 IdText(bounceId), RPTBlock(task)->serverName);
    AddStat("Smtp.TransferFailures", 1);
    return RPT_OUT_MOVED;
  }
  // A missing next hop is taken as final and makes the message dead; other errors requeue it in
  // its failed state.
  if (sts == RPT_ERR_NO_NEXTHOP) {
    InboundAdmin(task, msg, RPT_ERR_NO_NEXTHOP);
    ClearTrack(task);
    *newState = WQ_MSG_DEAD;
    return RPT_OUT_REQUEUE;
  }
  RPT_API(task, sts, "RPTSendSmtpUmnFromInb()");
  ClearTrack(task);
  *newState = view.state;
  return RPT_OUT_REQUEUE;
}

// The work-queue calls of the task programs: opening the two queues,
// creating queued messages and filling their items, recipients and streams,
// opening listed messages for conversion or sending, recording each
// recipient's outcome, closing in the next state, and the copies that carry
// relays and bounces into the outbound queue.  Also WQInit/WQClose of the
// controller.
//
// A task allocates one zero-filled WQMsg per message it works on and passes
// it to every message call.  Every function returns a STATUS (0 success).
#pragma once

#include "tavorn_types.h"
#include "wq_domainrec.h"
#include "wq_dynarray.h"
#include "wq_format.h"
#include "wqs.h"

// Index of each stream in WQMsg::streams.
enum : int { WQ_DSB_PREHEADER = 0, WQ_DSB_BODYHEADER = 1, WQ_DSB_BODY = 2 };

struct WQMsg {
  WQSMsg wqs;
  char id[WQ_MSGID_BUF];          // message id text, filled by the id calls
  WQSDataStreamBlock streams[3];  // WQPreHeader, WQBodyHeader, WQBody
  WORD readState;                 // chained outbound read state 1..5
  HANDLE hRecipEntries;           // outbound send: MsgRecord's entry array
  // Inbound conversion and house-keeping: DynArray of WORD recipient
  // numbers.  Outbound send: the locked MsgRecipEntry array.
  DynArray* recipIndex;
  WORD failedCount;
  MsgRecord* msgRecord;           // outbound send only
  // A moved copy made with purge 1: the inbound message to delete once this
  // copy has been saved.
  WQMsg* purgeSource;
  // Inbound conversion: the message's attempt record (wq_attempts.cpp):
  // whether there is one and the retries it leaves; whether an earlier run
  // left one, and the retries that one left.
  BOOL attemptRecorded;
  WORD attemptRetries;
  BOOL attemptEarlier;
  WORD attemptEarlierRetries;
};

// ---- Controller -------------------------------------------------------------
// Makes sure both queue databases exist, creating them from their templates.
STATUS WQInit();
STATUS WQClose();
// Loads the names record of a queue from the string table.
STATUS WQLoadQueueNames(BOOL inbound, WQSQueueNames* names);

// ---- Queues -----------------------------------------------------------------
STATUS WQInbOpenMessageQueue(WQSQueue* queue);
STATUS WQOutbOpenMessageQueue(WQSQueue* queue);
STATUS WQInbCloseMessageQueue(WQSQueue* queue);
STATUS WQOutbCloseMessageQueue(WQSQueue* queue);

// ---- New messages -----------------------------------------------------------
STATUS WQCreateMessage(const WQSQueue* queue, WORD msgType, DWORD originator, WORD state, WQMsg* msg);
STATUS WQInbCreateMessage(const WQSQueue* queue, WQMsg* msg);
STATUS WQOutbCreateMessage(const WQSQueue* queue, WQMsg* msg);
STATUS WQCloseMessage(WQMsg* msg);
STATUS WQInbCloseMessage(WQMsg* msg);
STATUS WQOutbCloseMessage(WQMsg* msg);
STATUS WQInbDiscardMessage(WQMsg* msg);
STATUS WQOutbDiscardMessage(WQMsg* msg);
STATUS WQInbSetMsgIDStr(WQMsg* msg, char** idText);
STATUS WQOutbSetMsgIDStr(WQMsg* msg, char** idText);
STATUS WQInbAddFromItem(WQMsg* msg, const char* text, WORD length);
STATUS WQOutbAddFromItem(WQMsg* msg, const char* text, WORD length);
// Whether the client that queued the message was a trusted peer (one that
// may relay); a message without the item is untrusted.
STATUS WQInbAddPeerTrustedItem(WQMsg* msg, BOOL trusted);
STATUS WQInbStampPostedDateItem(WQMsg* msg);
STATUS WQOutbStampPostedDateItem(WQMsg* msg);
STATUS WQInbAppendRecipientsList(WQMsg* msg, const char* addr, WORD addrLen);
STATUS WQOutbAppendRecipientsList(WQMsg* msg, const char* addr, WORD addrLen, const char* nextHop,
                                  WORD nextHopLen, const char* origAddr, WORD origAddrLen,
                                  DWORD nextHopKind, DWORD reason);
STATUS WQInbAppendSMTPBody(WQMsg* msg, const void* data, DWORD length);
STATUS WQOutbAppendSMTPBodyHeader(WQMsg* msg, const void* data, DWORD length);
STATUS WQOutbAppendSMTPBody(WQMsg* msg, const void* data, DWORD length);
STATUS WQInbOutbSetMessageInfo(WQMsg* msg, DWORD origNoteID, WORD creatorWord1, WORD creatorWord2,
                               DWORD creatorDWord, WORD retriesLeft, DWORD reportFlags);
STATUS WQInbOutbGetMessageInfo(WQMsg* msg, DWORD* origNoteID, WORD* creatorWord1,
                               WORD* creatorWord2, DWORD* creatorDWord, WORD* retriesLeft,
                               DWORD* reportFlags);
STATUS WQOutbSetNDRInfoExt(WQMsg* msg, DWORD origNoteID, WORD reason, const char* text,
                           BOOL msgFailure);

// ---- Message id -------------------------------------------------------------
STATUS WQInbGetMsgIDStr(WQMsg* msg, char** idText);
STATUS WQOutbGetMsgIDStr(WQMsg* msg, char** idText);

// ---- Inbound conversion -----------------------------------------------------
STATUS WQInbOpenIndexedMessage(const WQSMsgList* list, WORD index, WQMsg* msg);
STATUS WQInbGetRecipientCount(WQMsg* msg, WORD* count);
STATUS WQInbGetMessageRecipient(WQMsg* msg, WORD i, const char** addr, WORD* addrLen);
STATUS WQInbPurgeRecipient(WQMsg* msg, WORD i, WORD reason);
STATUS WQInbAppendNextHop(WQMsg* msg, const char* text, WORD length);
STATUS WQInbGetFromItem(WQMsg* msg, char* buffer, WORD maximum, WORD* length);
STATUS WQInbGetPeerTrustedItem(WQMsg* msg, BOOL* trusted);
STATUS WQInbGetPostedDateItem(WQMsg* msg, TIMEDATE* td);
STATUS WQOutbGetPostedDateItem(WQMsg* msg, TIMEDATE* td);
STATUS WQInbGetBodySize(WQMsg* msg, DWORD* size);
STATUS WQInbGetBodyReadPos(WQMsg* msg, DWORD* pos);
STATUS WQInbBodySeek(WQMsg* msg, DWORD value, WORD mode);
STATUS WQInbGetSMTPBody(WQMsg* msg, WORD* state, void* buffer, DWORD size, DWORD* bytesRead);
// Ends the conversion of the message.  Finished: 10 when a recipient
// failed (in this attempt or an earlier one), else 9 with a reason or a
// text, else 8.  Not finished: 7, tried again after the retry interval
// while retries are left; else the recipients left fail with the reason
// and the message ends in 10.  The retries are not lowered here: the
// attempt's record gives them, and goes with the close.
STATUS WQInbCloseIndexedMessageExt(WQMsg* msg, BOOL finished, WORD reason, const char* text);
// Closes an indexed message without storing anything the attempt changed.
STATUS WQInbAbandonIndexedMessage(WQMsg* msg);
// Attempts are counted in records of the queue database beside the
// messages (one small write for a whole batch), not in the messages: a
// record holds the retries a message has left once its attempt has begun,
// and the close of the attempt stores that count in the message and drops
// the record (in the caller's update section, when one is open).
//
// Whether the queue holds attempt records at all (TRUE also when that
// cannot be read), so that a pass without them reads none.
STATUS WQInbAttemptsWaiting(const WQSQueue* queue, BOOL* waiting);
// Reads the record an earlier run left for the opened message: an attempt
// begun and never closed (the task ended in it).
STATUS WQInbReadAttempt(WQMsg* msg);
// Whether an earlier attempt was begun: the message is in state 7
// (requeued) or has a record (read by WQInbReadAttempt, or written by
// WQInbBeginAttempts).
BOOL WQInbAttemptedBefore(WQMsg* msg);
// Counts an attempt of each of `count` opened messages of one queue
// before their conversion, in one ordered, unsynced transaction (it
// outlives a killed task; the close syncs it): a message attempted before
// lowers its retries, and budgetSpent[i] is set when none were left
// (nothing is recorded for it then; lastReason[i] is the reason of its last
// requeue, 0 none).  On failure nothing is recorded.
STATUS WQInbBeginAttempts(WQMsg* const* msgs, WORD count, BOOL* budgetSpent, WORD* lastReason);
// The same for one message.
STATUS WQInbBeginAttempt(WQMsg* msg, BOOL* budgetSpent, WORD* lastReason);
// Takes back the attempts counted by WQInbBeginAttempts of messages that
// were not converted after all, in one unsynced transaction: each record
// is as it was before (gone, or the one an earlier run left).
STATUS WQInbWithdrawAttempts(WQMsg* const* msgs, WORD count);
// The number in the whole message of indexed recipient i.
STATUS WQInbGetRecipientNumber(WQMsg* msg, WORD i, WORD* number);
// Marks the recipients of the given numbers converted (those still new)
// and takes them out of the index, so that the attempt goes on with the
// others alone.
STATUS WQInbSetRecipientsConverted(WQMsg* msg, const WORD* numbers, WORD count);
// The minutes a requeued inbound message waits (SMTPRetryInterval).
void WQInbSetRetryInterval(DWORD minutes);

// ---- Outbound sending (sendworker) -------------------------------------------
STATUS WQOutbOpenMessageList(OutbHandlerSlot* slot, WORD* count, char** name, WORD* nameLen,
                             DWORD* kind);
STATUS WQOutbOpenIndexedMessage(const WQSQueue* queue, OutbHandlerSlot* slot, WORD index, WQMsg* msg);
STATUS WQOutbGetRecipientCount(WQMsg* msg, WORD* count);
STATUS WQOutbGetMessageRecipient(WQMsg* msg, WORD i, const char** addr, WORD* addrLen,
                                 WQSRecipData* record);
STATUS WQOutbFailRecipient(WQMsg* msg, WORD i, DWORD reason);
STATUS WQOutbRequeueRecipientExt(WQMsg* msg, WORD i, const TIMEDATE* retryTime, DWORD reason,
                                 BOOL decrement);
STATUS WQOutbRequeueIndexedMessageExt(WQMsg* msg, const TIMEDATE* retryTime, DWORD reason,
                                      BOOL decrement);
STATUS WQOutbFailIndexedMessage(WQMsg* msg, DWORD reason);
// Writes the recipients of the open message that the server accepted
// (state 3) into its queued document now, rather than only when the
// dispatch is written back.
STATUS WQOutbRecordSentRecipients(WQMsg* msg);
STATUS WQOutbGetFromItem(WQMsg* msg, char* buffer, WORD maximum, WORD* length);
STATUS WQOutbGetBodySize(WQMsg* msg, DWORD* size);
// Chained read of WQPreHeader, WQBodyHeader and WQBody as one sequence: pass
// state 1 on the first call and the returned state afterwards; state 2 while
// more may follow, 3 with 0 bytes at the end.
STATUS WQOutbGetSMTPBody(WQMsg* msg, WORD* state, void* buffer, DWORD size, DWORD* bytesRead);
STATUS WQOutbCloseIndexedMessage(WQMsg* msg);
STATUS WQOutbCloseMessageList(OutbHandlerSlot* slot);

// ---- Copies into the outbound queue -------------------------------------------
STATUS WQCloneOutbMessage(const WQSQueue* outbQueue, WQMsg* src, WQMsg* clone);
// Copies an open inbound message into the outbound queue.  With purge 1 the
// copy is saved first and the inbound document is deleted only after that
// save succeeded (by WQCloseMovedMessage); `src` then stays open until the
// copy is closed or discarded.
STATUS WQMoveInbMsgToOutbQueueExt(const WQSQueue* inbQueue, const WQSQueue* outbQueue, WQMsg* src,
                                  BOOL purge, BOOL keepRecips, WQMsg* copy);
STATUS WQMoveInbMsgToOutbQueue(const WQSQueue* inbQueue, const WQSQueue* outbQueue, WQMsg* src,
                               WQMsg* copy);
STATUS WQCloseClonedMessage(WQMsg* clone);
STATUS WQCloseMovedMessage(WQMsg* copy);
STATUS WQDiscardClonedMessage(WQMsg* clone);
STATUS WQDiscardMovedMessage(WQMsg* copy);

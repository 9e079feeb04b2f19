// Selection lists of the work-queue consumers and the house-keeping calls
// of the delivery report task: opening finished, failed and dead messages,
// their state and failed recipients, marking recipients reported, the
// non-delivery text of bounces, and the final purge or requeue.
//
// Each list keeps at most WQ_LIST_MAX note ids, least recently modified
// documents first.
#pragma once

#include "tavorn_types.h"
#include "wq_api.h"

inline constexpr WORD WQ_LIST_MAX = 100;

// Selection formulas over the summary item WQMsgStatus.
inline constexpr WORD WQ_INB_SELECT_MAX = 2000;  // read by the conversion list before the time test
// Queued text of the notes a conversion list holds open for its entries.
inline constexpr DWORD WQ_LIST_OPEN_BYTES = 4u << 20;
inline constexpr const char* WQ_FORMULA_INB_CONVERT = "((WQMsgStatus = 6) | (WQMsgStatus = 7))";
inline constexpr const char* WQ_FORMULA_INB_HK = "((WQMsgStatus = 8) | (WQMsgStatus = 9) | (WQMsgStatus = 10))";
inline constexpr const char* WQ_FORMULA_INB_WAITING = "((WQMsgStatus = 6) | (WQMsgStatus = 7))";
inline constexpr const char* WQ_FORMULA_DEAD = "(WQMsgStatus = 11)";
inline constexpr const char* WQ_FORMULA_OUTB_HK =
    "((WQMsgStatus = 3) | (WQMsgStatus = 4) | (WQMsgStatus = 5) | (WQMsgStatus = 9) | (WQMsgStatus = 10))";
inline constexpr const char* WQ_FORMULA_OUTB_WAITING = "((WQMsgStatus = 1) | (WQMsgStatus = 2))";
inline constexpr const char* WQ_FORMULA_OUTB_HELD = "(WQMsgStatus = 12)";

// House-keeping view of an open message.
struct msg_state_block_t {
  WORD state;               // WQMsgStatus, 0 when missing
  WORD wOriginator;
  WORD ndrReason;
  char errText[514];        // WQErrStr, at most 511 bytes, terminated
  DWORD origNoteID;
  BOOL deliveryReport;      // report flags bit 0
  BOOL traceReport;         // report flags bit 1
  WORD failedCount;
  DynArray* failedIndex;    // WORD recipient numbers, inside the WQMsg
};

// House-keeping view of one recipient.
struct WQHKRecipientInfo {
  WORD state;
  WORD reason;              // low 16 bits of the record's reason
  const char* text;         // inbound: address; outbound: original address
  WORD textLen;             // not terminated; valid while the message is open
};

// ---- Selection lists ----------------------------------------------------------
STATUS WQInbCreateMessageList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQInbHKCreateMessageList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQInbHKCreateWaitingMsgList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQInbHKCreateDeadMsgList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQOutbHKCreateMsgList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQOutbHKCreateWaitingMsgList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQOutbHKCreateDeadMsgList(const WQSQueue* queue, WQSMsgList* list, WORD* count);
STATUS WQInbFreeMessageList(WQSMsgList* list);
STATUS WQInbHKFreeMessageList(WQSMsgList* list);
STATUS WQOutbHKFreeMsgList(WQSMsgList* list);

// ---- House-keeping queue handles ------------------------------------------------
STATUS WQInbHKOpenMessageQueue(WQSQueue* queue);
STATUS WQOutbHKOpenMessageQueue(WQSQueue* queue);
STATUS WQInbHKCloseMessageQueue(WQSQueue* queue);
STATUS WQOutbHKCloseMessageQueue(WQSQueue* queue);

// ---- House-keeping messages --------------------------------------------------
STATUS WQInbHKOpenMessage(const WQSMsgList* list, WORD index, WQMsg* msg);
STATUS WQOutbHKOpenMessage(const WQSMsgList* list, WORD index, WQMsg* msg);
STATUS WQInbHKGetMessageState(WQMsg* msg, msg_state_block_t* state);
STATUS WQOutbHKGetMessageState(WQMsg* msg, msg_state_block_t* state);
// Reads WQIBNHE into `buffer` (room for 256 bytes).
STATUS WQInbHKGetNHE(WQMsg* msg, char* buffer, WORD* length);
STATUS WInbHKGetRecipientInfo(WQMsg* msg, WORD recipNum, WQHKRecipientInfo* info);
STATUS WOutbHKGetRecipientInfo(WQMsg* msg, WORD recipNum, WQHKRecipientInfo* info);
STATUS WInbHKSetRecipientState(WQMsg* msg, WORD recipNum, WORD state);
STATUS WOutbHKSetRecipientState(WQMsg* msg, WORD recipNum, WORD state);
STATUS WQOutbHKAppendNDRHeader(WQMsg* copy, const void* text, DWORD length);
STATUS WQInbHKPurgeMessage(WQMsg* msg);
STATUS WQOutbHKPurgeMessage(WQMsg* msg);
STATUS WQInbHKReQueueMessage(WQMsg* msg, WORD state);
STATUS WQOutbHKReQueueMessage(WQMsg* msg, WORD state);
// Marks the open message reported and writes it, with its recipient
// states, to the queue now, keeping it open: durable before the report's
// source is removed.
STATUS WQOutbHKSetReported(WQMsg* msg);
// *reported: whether WQOutbHKSetReported was saved on the message.
STATUS WQOutbHKGetReported(WQMsg* msg, BOOL* reported);
STATUS WQGlobalHouseKeeping();

// The delivery report task rpt: its control block and every function of
// the task.  Every SMTPPollingPeriod seconds the task sweeps both work
// queues: the outbound pass finishes sent copies (delivery and trace
// reports, copy counts in SMTP.BOX), turns failures into Tavorn
// non-delivery reports or SMTP bounces and marks what cannot be reported
// dead; the inbound pass purges converted messages and bounces failed ones.
// Statistics of waiting and dead messages are published after each pass.
//
// Functions take the task cookie first and return a STATUS unless said
// otherwise; the control block is the task's client cookie.
#pragma once

#include "mta_config.h"
#include "mta_ctx.h"
#include "mtai18n.h"
#include "mts.h"
#include "strtable.h"
#include "tavorn_types.h"
#include "wq_api.h"
#include "wq_hk.h"

// Limits of the control block's fields.
inline constexpr int RPT_MAX_ADMINS = 8;
inline constexpr std::size_t RPT_TEXT = 256;       // numbered texts, names
inline constexpr std::size_t RPT_ADDR = 4096;      // addresses, tracking fields
inline constexpr std::size_t RPT_DATE = 128;
inline constexpr WORD RPT_LOAD_MAX = 255;          // OSLoadString room of a numbered text

// The bounce text block and its two limits (a line end of at most two
// characters fits behind either).
inline constexpr DWORD RPT_NDR_BLOCK = 60416;
inline constexpr DWORD RPT_NDR_REASON_LIMIT = 59390;
inline constexpr DWORD RPT_NDR_FIELD_LIMIT = 60412;

// House-keeping pass commands of RPTMainLoop.
inline constexpr DWORD RPT_PASS_NONE = 0x390000;
inline constexpr DWORD RPT_PASS_INBOUND = 0x3A0000;
inline constexpr DWORD RPT_PASS_OUTBOUND = 0x3B0000;

// Outcomes of the per-message handlers.
enum : int { RPT_OUT_UNREAD = 0, RPT_OUT_PURGE = 1, RPT_OUT_REQUEUE = 2, RPT_OUT_MOVED = 3 };

// Trace and log flags of the task.
inline constexpr DWORD RPT_TR = 0x10000100;
inline constexpr DWORD RPT_EV = 0x50000000;

// Items this task reads or writes on mail documents.
inline constexpr const char* RPT_ITEM_LOOPSTOP = "$MAILRELAYRPTLoopStop";
// The queue ids of the copies that have already lowered the copy count of
// a source message: written in the same update as the count, so that a
// copy whose purge was cut short lowers the count only once.
inline constexpr const char* RPT_ITEM_COPIESDONE = "$MAILRELAYRPTCopiesDone";

// Statuses of this task (numbered texts).
inline constexpr STATUS RPT_ERR_CONFIG = TXT_BAD_ARGUMENT_OR_NO_SLOT.number;
inline constexpr STATUS RPT_ERR_LOCK = TXT_CONTEXT_LOCK_FAILED.number;
inline constexpr STATUS RPT_ERR_MEMORY = TXT_INSUFFICIENT_MEMORY.number;
inline constexpr STATUS RPT_ERR_NO_NEXTHOP = TXT_NO_NEXT_HOP_CAN.number;
inline constexpr STATUS RPT_ERR_NO_ADMIN = TXT_NO_SMTP_ADMINISTRATOR_CONFIGURED.number;
inline constexpr STATUS RPT_ERR_NO_FAILED = TXT_QUEUED_MESSAGE_LISTS_NO.number;
inline constexpr STATUS RPT_ERR_NO_SOURCE = TXT_NO_SOURCE_MESSAGE_NAMED.number;
inline constexpr STATUS RPT_ERR_DATE = TXT_DATE_FORMED.number;
inline constexpr STATUS RPT_ERR_COPYCNT = TXT_NUMBER_QUEUED_COPIES_NOT.number;
inline constexpr STATUS RPT_REASON_DEFAULT = TXT_MESSAGE_COULD_NOT_DELIVERED.number;
inline constexpr STATUS RPT_TEXT_DELIVERY_FAILED = TXT_DELIVERY_FAILED.number;

// The message-tracking record.
struct RPTTrack {
  char field[6][RPT_ADDR];
  BYTE code;
  WORD code1;
  WORD code2;
};

struct RPTCntrl_t {
  void* gsm;                          // the shared-memory block holding this one
  int pollInterval;                   // seconds, at least 1
  int adminCount;
  const char* admins[RPT_MAX_ADMINS]; // into the task's configuration copy
  char domain[MTACF_DOMAIN_LEN + 1];           // as long as the configuration's
  char domainSep[2];
  char hostDomain[MTACF_TEXT_LEN + 1];         // as long as the configuration's
  WORD bounceRetries;
  char routeSuffix[RPT_TEXT];
  char serverName[RPT_TEXT];
  TIMEDATE nextPoll;
  HANDLE hSmtpBox;
  WQSQueue outbQueue;
  WQSQueue inbQueue;
  HANDLE hMailBox;
  char reportHead[RPT_TEXT];          // 14081
  char lineEnd[RPT_TEXT];             // 14082
  char postmaster[RPT_ADDR];
  char reportIntro[RPT_TEXT];         // 14084
  char reportClosing[RPT_TEXT];       // 14085
  char sender[RPT_ADDR];
  WORD senderLen;
  char nextHop[RPT_ADDR];
  WORD nextHopLen;
  char date[RPT_DATE];
  RPTTrack track;
  MTAi18nHandle* i18n;
  MTSHandle mts;
  int charsetLines;
};

RPTCntrl_t* RPTBlock(MTATaskCookie task);

// ---- Task (rpt_task.cpp) -----------------------------------------------------
STATUS RPTMain(const char* arguments);
STATUS RPTStartup(MTATaskCookie task);
STATUS RPTLoadMTAConfig(MTATaskCookie task);
STATUS RPTReLoadMTAConfig(MTATaskCookie task);
STATUS RPTOpenAllDbs(MTATaskCookie task);
STATUS RPTCloseAllDbs(MTATaskCookie task);
STATUS RPTShutdown(MTATaskCookie task, int synchronous);
// One sweep: open the databases, both passes, close.  A failed pass is
// returned (the caller shuts the task down).
STATUS RPTSweep(MTATaskCookie task);

// ---- Passes (rpt_pass.cpp) -----------------------------------------------------
STATUS RPTMainLoop(MTATaskCookie task, DWORD command, const void* data, WORD length);
STATUS RPTProcessInbMsgList(MTATaskCookie task, WQSMsgList* list, WORD count);
STATUS RPTProcessOutbMsgList(MTATaskCookie task, WQSMsgList* list, WORD count);

// ---- Per-message handlers --------------------------------------------------------
int RPTProcessInbMsg(MTATaskCookie task, WQMsg* msg, WORD* newState, NOTEID* noteId);
int RPTProcessOutbMsg(MTATaskCookie task, WQMsg* msg, WORD* newState, NOTEID* noteId);
// Lowers OCHQueueMsgCopies of the open source note once for the queued copy
// `copyId` (its queue id; empty: no record kept) and saves it; *remaining
// gets the new count, -1 when the item cannot be read.
STATUS RPTDecrementOutbMsgCopyCnt(MTATaskCookie task, HANDLE* note, NOTEID noteId, const char* copyId,
                                  LONG* remaining);
// Failed-recipient lists of a non-delivery report: the original addresses
// (WQSPO) of the failed recipients and the failure text.  Recipients are not
// marked here: RPTMarkReported does it once the report is posted.
STATUS RPTProcessOutbConvRecips(MTATaskCookie task, WQMsg* msg, HANDLE* list, WORD* listSize,
                                char* failureText, HANDLE* reasons, WORD* reasonsSize);
STATUS RPTProcessOutbXmitRecips(MTATaskCookie task, WQMsg* msg, const void* recipients, HANDLE* list,
                                WORD* listSize, char* failureText, HANDLE* reasons, WORD* reasonsSize);
// Marks every failed recipient of the message reported (state 3) and the
// message itself reported, written to the queue at once.
STATUS RPTMarkReported(MTATaskCookie task, WQMsg* msg);

// ---- Bounces (rpt_bounce.cpp) ----------------------------------------------------
BOOL RPTIsUmnOrRetRcpt(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, STATUS* status);
STATUS RPTSendSmtpUmnFromInb(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, DWORD id[2]);
STATUS RPTSendSmtpUmnFromOutb(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, DWORD id[2]);
STATUS RPTProcessWQBasedErrors(MTATaskCookie task, BOOL inbound, WQMsg* msg, const msg_state_block_t* view,
                               WORD reasonId, HANDLE* block, DWORD* length);
// The RFC 822 date of a TIMEDATE in local time, at that instant's zone, into
// text (RPT_DATE bytes) and its length; RPT_ERR_DATE when it has none.
STATUS RPTConvertTIMEDATEtoRFCStr(MTATaskCookie task, const TIMEDATE* time, char* text, WORD* length);
// Removes each "%" and what follows it up to the next space; returns the new
// length (0, text untouched, when the text is not terminated at `length`).
WORD RPTStripPercent2NextSpace(char* text, WORD length);
STATUS RPTi18nConvertMsg(RPTCntrl_t* block, const char* text, WORD length, char* out, WORD outSize,
                         WORD* outLength);
STATUS RPTi18nGetCharsetName(RPTCntrl_t* block, char* buffer, WORD size);

// ---- Mail documents (rpt_mail.cpp) -----------------------------------------------
STATUS RPTCreateTavornMsg(MTATaskCookie task, HANDLE mailFile, const char* form, const char* sender,
                          HANDLE* note);
STATUS RPTPostTavornMsg(MTATaskCookie task, HANDLE note, DWORD id[2]);
STATUS RPTDestroyTavornMsg(MTATaskCookie task, HANDLE note);
int RPTGetMsgID(MTATaskCookie task, HANDLE note, DWORD id[2]);
STATUS RPTMakeTavornMsgDead(MTATaskCookie task, HANDLE note, DWORD id[2]);
STATUS RPTCopyTavornMsg(MTATaskCookie task, HANDLE source, HANDLE mailBox, HANDLE* copy);
BOOL RPTIsAutomatedMail(MTATaskCookie task, HANDLE smtpBox, NOTEID noteId, HANDLE* note, STATUS* status);
STATUS RPTSndDeliveryReport(MTATaskCookie task, HANDLE source, int kind);
STATUS RPTSndAdminMsg(MTATaskCookie task, const char* title, const STATUS* status, const DWORD* msgId,
                      const NOTEID* noteId, const char* first, const char* second);
STATUS RPTComposeAdminMsg(MTATaskCookie task, HANDLE note, const char* const* names, int count,
                          const char* title, const STATUS* status, const DWORD* msgId, const NOTEID* noteId,
                          const char* first, const char* second);
STATUS RPTSndTavornNDR(MTATaskCookie task, HANDLE source, HANDLE copy, HANDLE* recipients, WORD recipSize,
                       const char* failureText, HANDLE* reasons, WORD* reasonsSize);
STATUS MTAStrArray2TextList(MTATaskCookie task, const char* const* names, int count, BOOL prefix,
                            HANDLE* list, WORD* size, BOOL lookup, HANDLE* statuses);
STATUS MTACopyBid2Bid(MTATaskCookie task, BLOCKID value, DWORD length, BLOCKID* copy, DWORD* copyLength);
STATUS MTAItemAppendTDRange(MTATaskCookie task, HANDLE note, const char* name, const TIMEDATE* start,
                            const TIMEDATE* end);
// The route entry of this server: server name, separator, host domain and
// text 14096.
void RPTRouteEntry(const RPTCntrl_t* block, char* out, std::size_t size);
// A numbered text (255 bytes), or the fallback line naming its number.
void RPTLoadTextOrFallback(STATUS number, char* buffer);
// The administrator notice of the outbound and inbound roads: sent unless
// `source` carries RPT_ITEM_LOOPSTOP.
void RPTAdminNotice(MTATaskCookie task, HANDLE source, STATUS textA, STATUS textB, const STATUS* status,
                    const DWORD* msgId, const NOTEID* noteId);

// ---- Message tracking (rpt_track.cpp) -----------------------------------------------
STATUS RPTMsgtRecipientActivity(MTATaskCookie task, const char* f1, const char* f2, const char* f3,
                                const char* f4, const char* f5, const char* f6, const BYTE* code,
                                const WORD* code1, const WORD* code2, int type);

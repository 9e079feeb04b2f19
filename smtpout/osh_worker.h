// sendworker: the outbound session task.  It waits for QCMD_DISPATCH_LIST
// from sendcontrol, sends every message of the dispatched next hop over one
// SMTP connection, records the outcome of each recipient in the shared
// recipient entries and answers QCMD_XMIT_COMPLETE or QCMD_XMIT_FAILED.
//
// Outcomes: a recipient becomes sent (WQ_RCPT_DONE) only after its RCPT
// was accepted and the text was accepted at its end; a rejection of one
// message (MAIL, RCPT, DATA, end of text) touches that message only and the
// list goes on after RSET; only a lost connection requeues the rest of the
// list, counted as a retry only for the message that was being sent.
#pragma once

#include "smtp_pd.h"
#include "strtable.h"
#include "tavorn_types.h"
#include "wq_api.h"

// Step results.
inline constexpr int OSH_OK = 0;
inline constexpr int MSG_FATAL = 1;
inline constexpr int LIST_FATAL = 2;

// OshSession flags.
inline constexpr DWORD OSH_LIST_OPEN = 0x1;
inline constexpr DWORD OSH_CONNECTED = 0x2;
inline constexpr DWORD OSH_MSG_OPEN = 0x4;
inline constexpr DWORD OSH_IN_TRANSACTION = 0x8;   // MAIL FROM sent, the transaction not yet ended

// Reason ids filed by the worker.
inline constexpr WORD RID_QUIT_NOW = TXT_RSN_QUIT_NOW.number;
inline constexpr WORD RID_FROM_UNREADABLE = TXT_RSN_FROM_UNREADABLE.number;
inline constexpr WORD RID_RECIP_UNREADABLE = TXT_RSN_RECIPIENT_UNREADABLE.number;
inline constexpr WORD RID_TEXT_UNREADABLE = TXT_RSN_TEXT_UNREADABLE.number;
inline constexpr WORD RID_CONN_LOST = TXT_RSN_CONNECTION_LOST.number;
inline constexpr WORD RID_TEMP_FAILURE = TXT_RSN_TEMPORARY_FAILURE.number;
inline constexpr WORD RID_PERM_FAILURE = TXT_RSN_PERMANENT_FAILURE.number;
inline constexpr WORD RID_PROTOCOL = TXT_RSN_PROTOCOL.number;

inline constexpr DWORD OSH_TR = 0x10000020;
inline constexpr DWORD OSH_EV = 0x50000000;
inline constexpr DWORD OSH_LOG = 0x10000000;
// Each wait for a dispatch; a worker that heard nothing just waits again.
inline constexpr DWORD OSH_WAIT_MS = 60000;

struct OshSession {
  WORD msgCount;
  WORD msgIndex;
  WORD recipCount;
  WORD nameLen;
  DWORD nextHopKind;
  DWORD flags;
  char* name;                 // next-hop name as locked (not terminated)
  char hopName[512];          // the same, terminated
  OutbHandlerSlot* slot;
  WQSQueue queue;
  WQMsg msg;
  smtp_pd_config_t cfg;
  DWORD retryInterval;        // minutes
  DWORD lookupMode;
  int taskCookie;
  // Tracking record of the current message.
  char trackMsgId[18];
  char trackRecipient[49];
};

// The program's body: the argument text of the framework's child start.
STATUS SMTPOSHThread(const char* argumentText);
// Reads the configuration, starts the driver core and opens the outbound
// queue; NOERROR or 0xFFFF.
STATUS OSHStartup(int taskCookie, OshSession* session);
// Ends the driver core, closes the queue and ends the task; its status.
STATUS OSHShutdown(int taskCookie, OshSession* session, int synchronous);
// mode 1 at start-up (with the host name), 2 on a refresh: the domain, the
// look-up mode and the retry interval.
void OSHGetConfigData(OshSession* session, int taskCookie, int mode);
// Sends the list of the session's slot; the result of its last message.
int OSHSendMail(OshSession* session, int taskCookie);
// The reason id filed for a driver result (SMTP_PD_*).
WORD OSHMapPpErrtoRidErr(int driverResult);

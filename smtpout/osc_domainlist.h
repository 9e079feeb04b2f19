// The outbound controller's domain list: the waiting outbound mail grouped
// by next hop (DomainRecord), per next hop the queued messages
// (MsgRecord) and per message the recipients to send (MsgRecipEntry).
//
// sendcontrol loads messages in state 1 or 2 from the outbound queue (they
// are held in state 12 from then on), chooses a next hop that needs work
// for a sendworker, and writes the outcome the worker left in the shared
// records back into the queued messages (state 3 all sent, 5 some failed).
//
// Recipient entries carry their own states while held: OSC_RCPT_HELD (not
// yet tried in a dispatch) and OSC_RCPT_INFLIGHT (RCPT accepted, text not
// yet accepted); the worker sets WQ_RCPT_DONE only after the text was
// accepted.  These two states never reach a queued document.
#pragma once

#include "strtable.h"
#include "tavorn_types.h"
#include "wq_domainrec.h"
#include "wq_dynarray.h"
#include "wqs.h"

inline constexpr DWORD OSC_RCPT_HELD = 12;
inline constexpr DWORD OSC_RCPT_INFLIGHT = 13;

inline constexpr DWORD WQ_DOMAIN_BUCKETS = 2039;
inline constexpr WORD WQ_LOAD_MAX = 100;
inline constexpr WORD MEMTYPE_DOMAINBUCKETS = 13290;

inline constexpr STATUS ERR_WQ_DOMAINLIST = TXT_WQ_INDEX.number;  // a record or array could not be made or freed
inline constexpr STATUS WQ_NO_MAIL_PENDING = TXT_WQ_NO_MAIL_PENDING.number;
inline constexpr STATUS WQ_MAIL_PENDING = TXT_WQ_MAIL_PENDING.number;
inline constexpr STATUS WQ_NOTHING_TO_DISPATCH = TXT_WQ_NOTHING_TO_DISPATCH.number;
inline constexpr STATUS WQ_INVALID_RECIPIENT = TXT_WQ_INVALID_RECIPIENT.number;

// One entry of the loaded-message table.
struct WQLoadedMsg {
  DWORD noteID;
  WORD pending;         // loaded recipients not yet finished
  WORD unused;
  DWORD allDelivered;   // 1 until a recipient fails
};

struct DomainList {
  WQSQueue* queue;
  HANDLE hBuckets;
  DomainRecord** buckets;   // WQ_DOMAIN_BUCKETS chains
  DynArray* loaded;         // WQLoadedMsg entries
  // Note ids (DWORD) of finished messages whose written-back state was
  // lost with a failed commit: they are still held in the queue and are
  // given back to the waiting state at the next refreshes.
  DynArray* unreleased;
  // Messages the last load took out of the waiting states (held, finished
  // or failed; at most WQ_LOAD_MAX): a full load means more may wait.  One
  // that could not be opened is not counted.
  WORD lastTaken;
};

// An empty list over queue, after every message held by an earlier run was
// given back to waiting; NOERROR or the failure.
STATUS WQOutbInitDomainList(WQSQueue* queue, DomainList* list);
// Writes the list back, gives every held message back to waiting and frees
// the list; NOERROR or the first failure.
STATUS WQOutbTermDomainList(DomainList* list);
// One refresh: write back, load; WQ_MAIL_PENDING when a next hop needs
// work, WQ_NO_MAIL_PENDING when none, or an error status.  The write-back
// and the load are stored in short unsynced sections and one sync at the
// end, before it returns.
STATUS WQOutbUpdateDomainList(DomainList* list);
// Messages of unmarked next hops that are due now: what a worker that asks
// for work can be given without another load.
DWORD WQOutbDueMessageCount(DomainList* list);
// Chooses and marks (OSHLock 1) the first next hop that needs work and
// that no worker holds, else the first that needs work (a second record of
// a held next hop); WQ_NOTHING_TO_DISPATCH when none does.
STATUS WQOutbGetSafeMessageListHandle(DomainList* list, HANDLE* hRecord, char** name, WORD* nameLen);
// Gives a marked record back after a dispatch that failed or a worker that
// ended while it held it: every message of it is taken as closed and the
// next write-back decides what happens to each recipient.
STATUS WQOutbReleaseDomainRecord(DomainList* list, HANDLE hRecord);
// True when the list holds the record and it is marked for a worker.
bool WQOutbDomainRecordMarked(const DomainList* list, HANDLE hRecord);

// TRUE when the next hop is not held by a worker and a message of it is
// due (new, or its retry time has come); such messages are flagged TryXmit.
BOOL WQDoesDomainNeedProcessing(DomainRecord* record);
// Loads the waiting messages of the work queue into the list.
STATUS WQUpdateDomainListFromWorkQueue(DomainList* list);
// Writes the outcome of the finished messages back to the work queue.
STATUS WQUpdateWorkQueueFromDomainList(DomainList* list);
// Gives every message held in the queue back to waiting.
STATUS WQClearWorkQueueMessages(WQSQueue* queue);
// NOERROR when every recipient has an address and a next hop; otherwise
// every waiting recipient fails and the message is marked failed.
STATUS WQValidateQueuedMsg(WQSMsg* msg);
// Sets the message's state.
STATUS WQSetMsgStatus(WQSMsg* msg, WORD state);
// The hash bucket of a next-hop name.
DWORD WQHashString(const char* name, WORD length);
// Writes the whole list to the server log (debugging).
STATUS WQDumpDomainList(DomainList* list);

// Number of DomainRecords and loaded-message entries (for tests and the
// debug dump).
DWORD WQDomainRecordCount(const DomainList* list);
DWORD WQLoadedMsgCount(const DomainList* list);

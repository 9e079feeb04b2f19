// Records of the outbound controller's domain list as the work queue's
// outbound send calls see them: DomainRecord (one per next hop), MsgRecord
// (one per queued message of a next hop), MsgRecipEntry (one per recipient
// to send) and OutbHandlerSlot (the hand-over block of one sendworker).
//
// All of them live in server shared memory, allocated by handle by
// sendcontrol.  A pointer field holds an address in one process only, so the
// chains carry two sets of pointers: the ones locked by sendcontrol and the
// ones that the worker's list open writes for its own process.
#pragma once

#include <cstddef>

#include "tavorn_types.h"
#include "wq_dynarray.h"
#include "wq_format.h"

struct MsgRecord;

struct DomainRecord {
  HANDLE Handle;            // its own memory handle
  DWORD OSHLock;            // 1 while a sendworker holds the record
  HANDLE hDomainName;       // copy of the next-hop name (not terminated)
  char* DomainName;         // as locked by sendcontrol
  WORD DomainNameLen;
  DWORD Flags;              // next-hop kind: 2 mail domain, 3 relay host
  DWORD HashValue;          // bucket index
  DWORD Chained;
  DomainRecord* Next;       // next record in the bucket (sendcontrol)
  HANDLE hFirstMsg;
  MsgRecord* FirstMsg;      // as locked by sendcontrol
  MsgRecord* FirstMsgWorker;// as locked by sendworker (written by the list open)
};

struct MsgRecord {
  HANDLE Handle;
  DWORD TryXmit;            // 1 when the message is sent in this dispatch
  DWORD OSHLock;
  DWORD Done;               // 1 once the worker closed the message or the list
  DWORD MsgID;              // note id of the queued document
  DWORD RetryPending;
  WORD Retries;
  TIMEDATE NextRetry;
  DWORD ErrorCode;          // message-level reason set by the worker
  HANDLE hRecipEntries;     // DynArray of MsgRecipEntry
  DynArray* RecipEntries;   // as locked by sendcontrol
  HANDLE hNext;
  MsgRecord* Next;          // as locked by sendcontrol
  MsgRecord* NextWorker;    // as locked by sendworker (null at the chain's end)
  // 1 when the worker stored the message as sent itself (every recipient of
  // the message was in this record and accepted): the write-back has
  // nothing left to store for it.
  DWORD Stored;
};

// One recipient to send: its number in the queued document and a copy of
// its record, in which the send calls write the outcome.
struct MsgRecipEntry {
  WORD RecipNum;
  WORD unused;
  WQSRecipData RecipData;
};
static_assert(sizeof(MsgRecipEntry) == 28);

// One per worker slot, owned by sendcontrol.
struct OutbHandlerSlot {
  HANDLE Handle;            // own memory handle (what QCMD_DISPATCH_LIST carries)
  char name[32];            // worker task name: program name + slot number
  char domain[514];         // next-hop name of the current dispatch, terminated
  HANDLE hDomainRecord;     // the dispatched DomainRecord
  DomainRecord* pDomainRecord;  // refreshed by the worker when it opens the list
};

// Memory types of the shared records (bit 0x8000: server shared memory).
inline constexpr WORD MEMTYPE_DOMAINRECORD = 46058;
inline constexpr WORD MEMTYPE_OUTBSLOT = 45906;

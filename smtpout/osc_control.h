// sendcontrol: the outbound SMTP controller.  It keeps the domain list of
// waiting outbound mail up to date (every 15 seconds, on
// QCMD_OUTBOUND_PENDING and when a worker reports), starts up to
// SMTPMaxOutbTasks sendworker processes, hands each idle worker one next
// hop through its OutbHandlerSlot (QCMD_DISPATCH_LIST) and takes it back on
// QCMD_XMIT_COMPLETE / QCMD_XMIT_FAILED.
//
// A dispatch that cannot be made and a worker that ends while it holds a
// next hop give the next hop and the slot back; the next hop is sent later.
#pragma once

#include "osc_domainlist.h"
#include "smtp_pd.h"
#include "tavorn_types.h"
#include "wq_api.h"

inline constexpr DWORD OSC_WAIT_MS = 15000;
// Due messages loaded ahead of the workers below which a refresh that found
// a full load is followed by the next at once.
inline constexpr DWORD OSC_LOAD_AHEAD = 300;
inline constexpr DWORD OSC_MAX_WORKERS = 8;
inline constexpr WORD MEMTYPE_OSC_SLOTTABLE = 45905;

inline constexpr DWORD OSC_LIST_READY = 0x1;
inline constexpr DWORD OSC_QUEUE_OPEN = 0x2;

inline constexpr WORD OSC_AVAILABLE = 1;
inline constexpr WORD OSC_ALL_BUSY = 2;

// Worker task states.
inline constexpr DWORD OSC_WORKER_IDLE = 0;
inline constexpr DWORD OSC_WORKER_STARTED = 1;
inline constexpr DWORD OSC_WORKER_DISPATCHED = 3;

inline constexpr DWORD OSC_TR = 0x10000008;
inline constexpr DWORD OSC_TR_WQ = 0x10000020;
inline constexpr DWORD OSC_EV = 0x50000000;
inline constexpr DWORD OSC_LOG = 0x10000000;

struct OscState {
  DWORD flags;
  WORD availability;
  WORD busy;
  smtp_pd_config_t cfg;
  DWORD maxWorkers;
  HANDLE hSlotTable;
  OutbHandlerSlot** slots;
  DWORD pending;
  WQSQueue queue;
  WORD nameLen;
  char* name;
  DomainList list;
  HANDLE hDomainRecord;
  DomainRecord* domainRecord;
};

// The program's body: the argument text of the framework's child start.
STATUS SMTPOSCThread(const char* argumentText);
// Reads the configuration, opens the outbound queue and the domain list and
// makes the slot table; NOERROR or the failure (TXT_NO_OUTBOUND_TASKS: no workers).
STATUS OSCStartup(int taskCookie, OscState* state);
// Halts the workers, takes back their next hops, writes the list back,
// closes the queue, frees the slots and ends the task; NOERROR or the
// first failure.
STATUS OSCShutdown(int taskCookie, OscState* state, int synchronous);
// Frees the slot table.
void OSCCleanStartupMem(OscState* state);
// mode 1 at start-up (domain, host name, number of workers), 2 on a
// refresh (domain; passed on to the workers).
void OSCGetConfigData(OscState* state, int taskCookie, int mode);
// Starts the worker of slot slotIndex into *childCookie; NOERROR or 0xFFFF.
STATUS OSCStartHandler(int taskCookie, int* childCookie, OscState* state, int slotIndex);
// Refreshes the domain list; sets pending when a next hop needs work.
STATUS OSCRefreshDomainList(OscState* state, int taskCookie);
// Hands the next next hop that needs work to an idle worker (started when
// its slot has none); a dispatch that fails gives the next hop back.
// NOERROR (also when there was nothing to send) or the failure.
STATUS OSCDispatchList(OscState* state, int taskCookie);
// Dispatches while a next hop needs work and a worker is free (at most
// 1000 dispatches); a failed dispatch ends it.
void OSCDispatchWaiting(OscState* state, int taskCookie);
// Forgets the name of the last dispatched next hop.
void OSCUpdateDomainList(OscState* state);
// Gives back the next hops of workers that ended while dispatched.
void OSCReclaimLostWorkers(OscState* state, int taskCookie);

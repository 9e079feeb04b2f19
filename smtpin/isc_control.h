// recvcontrol: the inbound session controller.  It owns the SMTP port,
// accepts each connection itself and hands it to one of its recvworker
// tasks (started on demand, one per handler slot, up to SMTPMaxInbTasks),
// passes the workers' notices for xlatein up to the controller, forwards
// configuration refreshes to them and stops them when it stops.
//
// Workers are matched to their slots by task name ("recvworker" + slot
// number).  recvcontrol listens all the time: a connection that no worker
// can take is held, accepted but not greeted, and handed to the first
// worker that becomes free, in order of arrival; one held for
// ISC_HOLD_MS, or one beyond ISC_MAX_HELD held at once, is answered "421"
// and closed.  While it holds connections its task state carries
// ISC_STATE_HOLDING, and a worker whose client stays quiet gives it up
// sooner (smtp_server.h).  A worker that failed to start or died gives its
// slot back, and a new one is started for the slot when a connection needs
// it.
#pragma once

#include "ish_session.h"
#include "smtp_pd.h"
#include "tavorn_types.h"

// Each accept poll waits this long for a connection (ms).
inline constexpr DWORD ISC_POLL_WAIT_MS = 2000;
// While a worker serves a session an accept poll waits only this long, so
// that the worker's notices (QCMD_INBOUND_PENDING for xlatein) and its
// report are passed on promptly rather than after a whole poll (ms).
inline constexpr DWORD ISC_BUSY_POLL_MS = 20;
// While connections are held the task waits on its queue, where a
// worker's report wakes it at once, and looks for new connections without
// waiting; a connection arriving meanwhile (it would only be held) is
// taken at most this much later (ms).
inline constexpr DWORD ISC_HELD_POLL_MS = 200;
// How long a connection is held for a worker before it is refused (ms).
inline constexpr DWORD ISC_HOLD_MS = 10000;
// Connections held at once; one more is refused at once.
inline constexpr int ISC_MAX_HELD = 16;
// Bit of recvcontrol's task state: set while it holds a connection.
inline constexpr DWORD ISC_STATE_HOLDING = 1;
// The most workers (slots), whatever SMTPMaxInbTasks says.
inline constexpr int ISC_MAX_HANDLERS = 8;
// Connections taken in one accept pass at most, so that the task's queue
// is looked at again in between.
inline constexpr int ISC_ACCEPT_PASS = ISC_MAX_HANDLERS + ISC_MAX_HELD + 1;
// The refusal "421" to a connection no worker can take may take this long (ms).
inline constexpr DWORD ISC_REFUSE_SEND_MS = 5000;
// How long a connection waits to be taken over by its worker (ms).
inline constexpr DWORD ISC_HANDOVER_MS = 15000;

// Worker task states kept in the workers' contexts (written by recvcontrol).
inline constexpr DWORD ISC_HANDLER_IDLE = 0;
inline constexpr DWORD ISC_HANDLER_STARTED = 1;
inline constexpr DWORD ISC_HANDLER_BUSY = 2;

// A connection accepted while no worker could take it.
struct IscHeldConn {
  char peerName[512];
  DWORD peerAddr;
  DWORD peerPort;
  DWORD endpoint;
  long long heldSinceMs;    // monotonic clock
};

struct IscState {
  HANDLE slotTableHandle;
  InbHandlerSlot** slots;   // maxHandlers slot pointers
  char peerName[512];       // the connection just accepted
  DWORD peerAddr;
  DWORD peerPort;
  DWORD endpoint;
  smtp_pd_config_t cfg;
  DWORD maxHandlers;
  DWORD pollWait;
  IscHeldConn held[ISC_MAX_HELD];   // oldest first
  int heldCount;
};

// The program's body: the argument text of the framework's child start.
STATUS SMTPISCThread(const char* argumentText);

// Reads the configuration, starts the driver core, makes the slot table and
// opens the listener; NOERROR, TXT_NO_INBOUND_TASKS (no workers configured) or 0xFFFF.
STATUS ISCStartup(int taskCookie, IscState* state);
// Closes the listener and the transport, halts the workers (synchronous:
// told by the parent), ends the task and frees the slots; NOERROR or the
// first failure.
STATUS ISCShutdown(int taskCookie, IscState* state, int synchronous);
// One accept pass: waits for a connection (not at all while connections
// are held, ISC_BUSY_POLL_MS while a worker is busy, else
// ISC_POLL_WAIT_MS), then takes every connection already waiting, up to
// ISC_ACCEPT_PASS; each one accepted is dispatched.  Does nothing once the
// task or the server is told to stop.
void ISCListenOnPort(IscState* state, int taskCookie);
// Hands the connection just accepted to an idle worker, starting one in a
// free slot when none is idle; holds it when none is free or others are
// held already (refused with 421 when ISC_MAX_HELD are); refuses it when
// a worker cannot be started or told.  NOERROR (handed over or held) or
// 0xFFFF.
STATUS ISCDispatchConnectReq(IscState* state, int taskCookie);
// Hands the held connections, oldest first, to the workers that are free,
// then refuses with 421 those held ISC_HOLD_MS; keeps ISC_STATE_HOLDING.
void ISCDispatchHeld(IscState* state, int taskCookie);
// Refuses every held connection (shutdown).
void ISCRefuseHeld(IscState* state, int taskCookie);
// Starts the worker of slot slotIndex into *childCookie; NOERROR or 0xFFFF.
STATUS ISCStartHandler(int taskCookie, int* childCookie, IscState* state, int slotIndex);
// kind 1 at start-up (domain, host name, number of workers), 2 on a refresh
// (domain; passed on to the workers).
void ISCGetConfigData(IscState* state, int taskCookie, int kind);
// Shows the shutdown, halts the workers and ends the task; NOERROR or the
// first failure.  Sync: told by the parent; ASync: the task's own decision.
STATUS ISCSyncCtrlShutdown(int taskCookie);
STATUS ISCASyncCtrlShutdown(int taskCookie);

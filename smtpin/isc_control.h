// recvcontrol: the inbound session controller.  It owns the SMTP port,
// accepts each connection itself and hands it to one of its recvworker
// tasks (started on demand, one per handler slot, up to SMTPMaxInbTasks),
// passes the workers' notices for xlatein up to the controller, forwards
// configuration refreshes to them and stops them when it stops.
//
// Workers are matched to their slots by task name ("recvworker" + slot
// number).  A connection that no worker can take is answered "421" and
// closed; a worker that failed to start or died gives its slot back, and a
// new one is started for the slot when a connection needs it.
#pragma once

#include "ish_session.h"
#include "smtp_pd.h"
#include "tavorn_types.h"

inline constexpr WORD ISC_LISTENING = 3;
inline constexpr WORD ISC_ALL_BUSY = 4;
// Each accept poll waits this long for a connection (ms).
inline constexpr DWORD ISC_POLL_WAIT_MS = 2000;
// While every worker is busy, the queue is read with this wait (ms).
inline constexpr DWORD ISC_BUSY_WAIT_MS = 10000;
// The most workers (slots), whatever SMTPMaxInbTasks says.
inline constexpr int ISC_MAX_HANDLERS = 8;
// The refusal "421" to a connection no worker can take may take this long (ms).
inline constexpr DWORD ISC_REFUSE_SEND_MS = 5000;
// How long a connection waits to be taken over by its worker (ms).
inline constexpr DWORD ISC_HANDOVER_MS = 15000;

// Worker task states kept in the workers' contexts (written by recvcontrol).
inline constexpr DWORD ISC_HANDLER_IDLE = 0;
inline constexpr DWORD ISC_HANDLER_STARTED = 1;
inline constexpr DWORD ISC_HANDLER_BUSY = 2;

struct IscState {
  WORD listenState;
  HANDLE slotTableHandle;
  InbHandlerSlot** slots;   // maxHandlers slot pointers
  char peerName[512];       // the connection just accepted
  DWORD peerAddr;
  DWORD peerPort;
  DWORD endpoint;
  smtp_pd_config_t cfg;
  DWORD maxHandlers;
  DWORD pollWait;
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
// One accept poll (state->pollWait); a connection accepted is dispatched.
// Does nothing once the task or the server is told to stop.
void ISCListenOnPort(IscState* state, int taskCookie);
// Hands the connection just accepted to an idle worker, starting one in a
// free slot when none is idle; a connection nobody can take is answered
// 421 and closed.  Sets listenState; NOERROR or 0xFFFF.
STATUS ISCDispatchConnectReq(IscState* state, int taskCookie);
// Starts the worker of slot slotIndex into *childCookie; NOERROR or 0xFFFF.
STATUS ISCStartHandler(int taskCookie, int* childCookie, IscState* state, int slotIndex);
// kind 1 at start-up (domain, host name, number of workers), 2 on a refresh
// (domain; passed on to the workers).
void ISCGetConfigData(IscState* state, int taskCookie, int kind);
// Shows the shutdown, halts the workers and ends the task; NOERROR or the
// first failure.  Sync: told by the parent; ASync: the task's own decision.
STATUS ISCSyncCtrlShutdown(int taskCookie);
STATUS ISCASyncCtrlShutdown(int taskCookie);

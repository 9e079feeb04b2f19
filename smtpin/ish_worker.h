// recvworker: the inbound session handler.  One process per handler slot of
// recvcontrol; it waits for a hand-over (QCMD_CONN_REQ with the handle of
// its InbHandlerSlot), takes the connection over, runs the SMTP dialogue
// until the client leaves, reports QCMD_RECV_COMPLETE or QCMD_RECV_FAILED
// and waits again.  After each stored message it asks for xlatein to be
// told (QCMD_INBOUND_PENDING through recvcontrol).
#pragma once

#include "ish_session.h"
#include "tavorn_types.h"

// Each wait for a hand-over; a worker that heard nothing just waits again.
inline constexpr DWORD ISH_WAIT_MS = 60000;

// The program's body: the argument text of the framework's child start.
STATUS SMTPISHThread(const char* argumentText);

// Reads the configuration, opens the inbound work queue, starts the driver
// core and the relay check; NOERROR, or the failure (the task then ends).
STATUS ISHStartup(int taskCookie, IshSession* session);
// Ends the driver core, the tracking record, the relay check and the work
// queue, then the task itself (MTAEndTask); its status.
STATUS ISHShutdown(int taskCookie, IshSession* session, int synchronous);
// Takes over the connection handed over in session->slot, greets it and
// looks the peer's name up; NOERROR, or 0xFFFF after telling recvcontrol
// QCMD_RECV_FAILED.
STATUS ISHAcceptConnection(IshSession* session, int taskCookie);
// Runs the dialogue until the client leaves, then tells recvcontrol
// QCMD_RECV_COMPLETE (a message was stored) or QCMD_RECV_FAILED; NOERROR.
STATUS ISHReceiveMail(IshSession* session, int taskCookie);
// Asks recvcontrol to wake xlatein (QCMD_INBOUND_PENDING) unless xlatein
// is absent or in a pass already.
void ISHSendInbNotify(IshSession* session);
// True while recvcontrol holds clients that no worker could take (its
// task state says so); false outside a running recvworker.
bool ISHClientsWaiting(const IshSession* session);
// kind 1 at start, 2 on a refresh: Domain each time, the host name at start
// only; the strict flag, the size limit and the relay networks each time.
void ISHGetConfigData(IshSession* session, int taskCookie, int kind);
// The "tavorn.ini" settings alone (for ISHGetConfigData and the tests).
void ISHReadIniSettings(IshSession* session);

// Message tracking of the connection; each does nothing without a tracking
// record.
// Notes the peer's name of the current slot.
void ISHMTrkGetHost(IshSession* session);
// Notes the message id (at most 17 characters).
void ISHMTrkGetMsgIdStr(IshSession* session, const char* id);
// Notes the originator (at most 48 characters).
void ISHMTrkGetOrig(IshSession* session, const char* address);
// Writes the "message received" tracking entry.
void ISHMtrkLog(IshSession* session);
// Forgets the message's entries; the host stays for the next message.
void ISHMtrkReset(IshSession* session);

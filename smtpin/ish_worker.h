// recvworker: the inbound session handler.  One process per handler slot of
// recvcontrol; it waits for a hand-over (QCMD_CONN_REQ with the handle of
// its InbHandlerSlot), takes the connection over, runs the SMTP dialogue
// until the client leaves, reports QCMD_RECV_COMPLETE or QCMD_RECV_FAILED
// and waits again.  After each stored message it asks for xlatein to be
// told (QCMD_INBOUND_PENDING through recvcontrol).
#pragma once

#include "ish_session.h"
#include "tavorn_types.h"

// The program's body: the argument text of the framework's child start.
STATUS SMTPISHThread(const char* argumentText);

STATUS ISHStartup(int taskCookie, IshSession* session);
STATUS ISHShutdown(int taskCookie, IshSession* session, int synchronous);
STATUS ISHAcceptConnection(IshSession* session, int taskCookie);
STATUS ISHReceiveMail(IshSession* session, int taskCookie);
void ISHSendInbNotify(IshSession* session);
// kind 1 at start, 2 on a refresh: Domain each time, the host name at start
// only; the strict flag, the size limit and the relay networks each time.
void ISHGetConfigData(IshSession* session, int taskCookie, int kind);
// The "tavorn.ini" settings alone (for ISHGetConfigData and the tests).
void ISHReadIniSettings(IshSession* session);

// Message tracking of the connection.
void ISHMTrkGetHost(IshSession* session);
void ISHMTrkGetMsgIdStr(IshSession* session, const char* id);
void ISHMTrkGetOrig(IshSession* session, const char* address);
void ISHMtrkLog(IshSession* session);
void ISHMtrkReset(IshSession* session);

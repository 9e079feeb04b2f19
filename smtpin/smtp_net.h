// The inbound driver's use of the transport: one receive, one send, open,
// close and take-over of a connection, each one call with the transport's
// request block filled the way the driver always fills it.
#pragma once

#include <netinet/in.h>

#include "kvi.h"
#include "tavorn_types.h"

// Time-out of every receive and send of the session (ms).
inline constexpr DWORD SMTP_NET_TIMEOUT_MS = 300000;
// smtp_net_receive's result when the transport reports no transfer at all.
inline constexpr int SMTP_NET_LOCAL_ERROR = -1;

// Receives what has arrived (at most size bytes); bytes 0 = peer closed.
// 0, SMTP_NET_LOCAL_ERROR or the transport's error.
int smtp_net_receive(KVIEP ep, char* buffer, WORD size, DWORD* bytes);
// Sends the whole text; 0 or an error.
int smtp_net_send(KVIEP ep, const char* text, WORD length, DWORD timeoutMs = SMTP_NET_TIMEOUT_MS);
int smtp_net_open_connection(KVIEP* ep);
int smtp_net_internalize(KVIEP value, KVIEP ep, DWORD ms);
int smtp_net_close(KVIEP ep);
// The peer's address of a connection; 0 or -1.
int smtp_net_peer(KVIEP ep, sockaddr_in* out);

// The storing layer of recvworker: turns one SMTP transaction into one
// queued message of the inbound work queue, in state 6, with the Received
// line first in its body.  Every failure discards the message under
// construction, so a queued message is either complete or absent.
//
// The driver reaches the layer through the six upcalls of IshStoreOps; the
// work-queue layer is the default and tests may put their own in its place.
// Each upcall returns 0 or -2 (a temporary failure; the message has then
// already been discarded).
#pragma once

#include <cstddef>

#include "ish_session.h"

struct IshStoreOps {
  int (*encode_originator)(const char* address, IshSession* session);
  int (*encode_recipient)(const char* address, IshSession* session);
  int (*encode_reset)(IshSession* session);
  int (*message_init)(IshSession* session, char* detail);
  int (*message_data)(const char* bytes, std::size_t length, IshSession* session, char* detail);
  int (*message_end)(IshSession* session, char* detail);
};

// The upcalls in use.
const IshStoreOps& ISHStore();
// Puts ops in place of the upcalls (nullptr: the work queue again).
void ISHSetStore(const IshStoreOps* ops);

// The work-queue layer.  detail (512 bytes) receives the failure text.
// MAIL FROM: discards any message under construction and begins a new one
// with this originator.
int smtp_encode_originator(const char* address, IshSession* session);
// RCPT TO: adds a recipient to the message under construction.
int smtp_encode_recipient(const char* address, IshSession* session);
// RSET or an ended connection: discards the message under construction; 0.
int smtp_encode_reset(IshSession* session);
// DATA: starts the body with the Received line.
int store_message_init(IshSession* session, char* detail);
// Adds length bytes of message text (line endings already CR LF).
int store_message_data(const char* bytes, std::size_t length, IshSession* session, char* detail);
// The end of the text: writes what is buffered and queues the message.
int store_message_end(IshSession* session, char* detail);

// The Received line of the message under construction into line (1024
// bytes), ended by CR LF; 0 or -2.
int ISHGenerateRecvLine(IshSession* session, char* line);

// Called after each saved message (recvworker: notices and tracking).
using IshSavedHook = void (*)(IshSession* session);
// Sets the hook (nullptr: none).
void ISHSetSavedHook(IshSavedHook hook);

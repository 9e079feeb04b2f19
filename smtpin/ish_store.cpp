// The storing layer of recvworker: one SMTP transaction becomes one queued
// message of the inbound work queue.  See ish_store.h.
//
// The body is written in blocks of 8192 bytes (one per full buffer, one for
// the rest), so no message is ever held whole in memory.  The queued message
// is saved (WQInbCloseMessage) before the driver sends its 250 reply.
#include "ish_store.h"

#include <cstdio>
#include <cstring>

#include "ish_relay.h"
#include "ish_trace.h"
#include "ish_worker.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "osstatus.h"
#include "ish_utc.h"
#include "smtp_server.h"

namespace {

// One buffer serves the whole process, which fits the single message a session has under
// construction. A full buffer is appended at once, so between calls recvbuf_cp stays below 8192;
// session->bodyCount is moved and cleared together with it.
char recvbuf[8192];
std::size_t recvbuf_cp = 0;   // write position in recvbuf

const IshStoreOps workQueueStore = {smtp_encode_originator, smtp_encode_recipient, smtp_encode_reset,
                                    store_message_init,     store_message_data,    store_message_end};
// Not null at any time: ISHSetStore turns nullptr into the work queue, so ISHStore can dereference
// it unchecked.
const IshStoreOps* currentStore = &workQueueStore;

// Set once smtp_encode_originator has created a message, cleared by a discard or a successful
// close. The recipient, init, data and end upcalls return -2 while it is false, which enforces
// that MAIL comes first and stops a transaction whose message was dropped.
bool message_open = false;    // a queued message is under construction

// Does nothing without an open message, so every failure path may call it. The flag is cleared
// before the queue call, so a discard that fails is logged and not tried again.
void ISHDiscardMessage(IshSession* session) {
  if (!message_open) return;
  message_open = false;
  STATUS err = WQInbDiscardMessage(&session->wqMsg);
  if (err != NOERROR)
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "WQInbDiscardMessage() returned error=%d",
                     static_cast<int>(err));
  std::memset(&session->wqMsg, 0, sizeof session->wqMsg);
  recvbuf_cp = 0;
  session->bodyCount = 0;
}

// idOut needs 18 bytes: 17 characters and the terminator. On failure it stays an empty string and
// the caller carries on with the message.
void ISHWQSetMsgIdStr(IshSession* session, char* idOut) {
  idOut[0] = '\0';
  char* id = nullptr;
  STATUS err = WQInbSetMsgIDStr(&session->wqMsg, &id);
  if (err != NOERROR || !id) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "WQInbSetMsgIDStr() failed, rcode=%lu.",
                     static_cast<unsigned long>(err));
    return;
  }
  std::snprintf(idOut, 18, "%s", id);
}

// Adds bytes to the body buffer, appending every full buffer to WQBody.
int ISHBufferToWQ(const char* bytes, std::size_t length, IshSession* session, char* detail) {
  // With 5000 bytes waiting and 10000 arriving, the first pass copies 3192, appends the full block
  // and empties the buffer; the second leaves 6808 bytes waiting.
  while (length > 0) {
    std::size_t room = sizeof recvbuf - recvbuf_cp;
    std::size_t n = length < room ? length : room;
    std::memcpy(recvbuf + recvbuf_cp, bytes, n);
    recvbuf_cp += n;
    session->bodyCount += static_cast<DWORD>(n);
    bytes += n;
    length -= n;
    if (recvbuf_cp == sizeof recvbuf) {
      STATUS err = WQInbAppendSMTPBody(&session->wqMsg, recvbuf, sizeof recvbuf);
      // The buffer is emptied even when the append failed. Its bytes are then lost, so the caller
      // has to discard the message.
      recvbuf_cp = 0;
      session->bodyCount = 0;
      if (err != NOERROR) {
        std::snprintf(detail, 512, "WQInbAppendSMTPBody() returned error=%d", static_cast<int>(err));
        return -2;
      }
    }
  }
  return 0;
}

}  // namespace

const IshStoreOps& ISHStore() { return *currentStore; }
void ISHSetStore(const IshStoreOps* ops) { currentStore = ops ? ops : &workQueueStore; }

// The message must exist before its ID can be set, and the tracking record takes that same ID,
// which the Received line prints later. A failure after the creation discards the message again.
int smtp_encode_originator(const char* address, IshSession* session) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "smtp_encode_originator");
  ISHDiscardMessage(session);   // never two messages under construction
  std::memset(&session->wqMsg, 0, sizeof session->wqMsg);
  STATUS err = WQInbCreateMessage(&session->wqQueue, &session->wqMsg);
  if (err != NOERROR) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "WQInbCreateMessage() returned error=%d",
                     static_cast<int>(err));
    return -2;
  }
  message_open = true;
  recvbuf_cp = 0;
  session->bodyCount = 0;
  char id[18];
  ISHWQSetMsgIdStr(session, id);
  ISHMTrkGetMsgIdStr(session, id);
  ISHMTrkGetOrig(session, address);
  std::size_t len = std::strlen(address);
  // An empty originator, as in MAIL FROM:<>, adds no From item; the message is still open and
  // accepts recipients.
  if (len > 0) {
    // The length travels as a WORD. Without the cap a length of 65536 would wrap to 0.
    err = WQInbAddFromItem(&session->wqMsg, address, static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len));
    if (err != NOERROR) {
      SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "WQInbAddFromItem() returned error=%d",
                       static_cast<int>(err));
      ISHDiscardMessage(session);
      return -2;
    }
  }
  return 0;
}

int smtp_encode_recipient(const char* address, IshSession* session) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "smtp_encode_recipient");
  if (!message_open) return -2;
  std::size_t len = std::strlen(address);
  STATUS err = WQInbAppendRecipientsList(&session->wqMsg, address, static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len));
  if (err != NOERROR) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "WQInbAppendRecipientsList() returned error=%d",
                     static_cast<int>(err));
    // One recipient that cannot be added drops the whole message, with the recipients accepted
    // before it. Later upcalls fail until a new originator starts another message.
    ISHDiscardMessage(session);
    return -2;
  }
  return 0;
}

int smtp_encode_reset(IshSession* session) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "smtp_encode_reset");
  ISHDiscardMessage(session);
  if (session->mtrk) ISHMtrkReset(session);
  return 0;
}

int ISHGenerateRecvLine(IshSession* session, char* line) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "ISHGenerateRecvLine");
  UTCRecord local = utclocalise(utcnow());
  char date[40];
  if (UTC2rfc(&local, date) != 0) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "UTC2rfc failed (internal error)");
    return -2;
  }
  // The line ending travels with the date, the last field of the format. Of the 40 bytes, the date
  // text must leave three for CR, LF and the terminator.
  std::strcat(date, "\r\n");
  char version[32] = "";
  OSLoadString(NULLHANDLE, TXT_RELEASE.number, version, sizeof version);
  char product[64];
  std::snprintf(product, sizeof product, "%s %s", SMTP_PROD_NAME, version);
  // Both sources carry the queue's message ID; the tracking record got its copy in
  // smtp_encode_originator.
  const char* id = session->mtrk ? session->mtrk->msgId : session->wqMsg.id;
  // The HELO domain is the client's text: a control character in it (a
  // bare CR above all) must not end or split the header line.
  char helo[sizeof session->heloDomain];
  std::snprintf(helo, sizeof helo, "%s", session->heloDomain);
  for (char* p = helo; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
  int n = std::snprintf(line, 1024, "Received: from %s by %s (%s) with %s id %.17s; %s", helo,
                        session->cfg.hostName, product, "SMTP", id, date);
  // snprintf returns the length it wanted, so 1024 or more means the text was cut. CR and LF then
  // go to offsets 1021 and 1022 and the terminator to 1023, the last byte of line.
  if (n < 0 || n >= 1024) {
    // Keep the line ending even when the HELO domain and host name fill it.
    std::strcpy(line + 1021, "\r\n");
  }
  return 0;
}

// The Received line goes through the same buffer as the text, and store_message_data appends
// behind it, so it stands first in the body without a block of its own.
int store_message_init(IshSession* session, char* detail) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "store_message_init");
  if (!message_open) return -2;
  recvbuf_cp = 0;
  session->bodyCount = 0;
  char line[1024];
  int rc = ISHGenerateRecvLine(session, line);
  if (rc != 0) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "ISHGenerateRecvLine() returned error=%d", rc);
    ISHDiscardMessage(session);
    return -2;
  }
  rc = ISHBufferToWQ(line, std::strlen(line), session, detail);
  if (rc != 0) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "ISHBufferToWQ() returned error=%d", rc);
    ISHDiscardMessage(session);
    return -2;
  }
  return 0;
}

// Pieces may have any length, since their boundaries do not show in the queue: blocks are cut only
// where the buffer fills.
int store_message_data(const char* bytes, std::size_t length, IshSession* session, char* detail) {
  if (!message_open) return -2;
  int rc = ISHBufferToWQ(bytes, length, session, detail);
  if (rc != 0) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "ISHBufferToWQ() returned error=%d", rc);
    ISHDiscardMessage(session);
    return -2;
  }
  return 0;
}

// Each step runs only while err is NOERROR, so detail keeps the text of the first failure and the
// single discard near the end serves all of them.
int store_message_end(IshSession* session, char* detail) {
  IshFnTrace tr(ISH_TR_WORKER, session->taskCookie, "store_message_end");
  if (!message_open) return -2;
  STATUS err = NOERROR;
  // A body that ended exactly on a block boundary has nothing waiting, and no empty block is
  // appended.
  if (session->bodyCount > 0 && recvbuf_cp > 0) {
    err = WQInbAppendSMTPBody(&session->wqMsg, recvbuf, static_cast<DWORD>(recvbuf_cp));
    recvbuf_cp = 0;
    session->bodyCount = 0;
    if (err != NOERROR)
      std::snprintf(detail, 512, "WQInbAppendSMTPBody() returned error=%d", static_cast<int>(err));
  }
  if (err == NOERROR) {
    err = WQInbStampPostedDateItem(&session->wqMsg);
    if (err != NOERROR)
      std::snprintf(detail, 512, "WQInbStampPostedDateItem() returned error=%d", static_cast<int>(err));
  }
  if (err == NOERROR) {
    // The conversion's retry budget and whether the client may relay.
    const DWORD retries = MTATaskConfig().SMTPRetryAttempts;
    WQInbOutbSetMessageInfo(&session->wqMsg, 0, 0, 0, 0, static_cast<WORD>(retries > 0xFFFF ? 0xFFFF : retries), 0);
    // Without a slot the peer's address is unknown, and the message is marked as coming from an
    // untrusted peer.
    const bool trusted = session->slot && ISHPeerTrusted(&session->relayNets, session->slot->peerAddr);
    err = WQInbAddPeerTrustedItem(&session->wqMsg, trusted ? TRUE_ : FALSE_);
    if (err != NOERROR)
      std::snprintf(detail, 512, "WQInbAddPeerTrustedItem() returned error=%d", static_cast<int>(err));
  }
  if (err == NOERROR) {
    err = WQInbCloseMessage(&session->wqMsg);
    if (err != NOERROR) {
      std::snprintf(detail, 512, "WQInbCloseMessage() returned error=%d", static_cast<int>(err));
    } else {
      // The message now belongs to the queue. Were the flag left set, the next MAIL or RSET would
      // call the discard for a message already saved.
      message_open = false;
    }
  }
  if (err != NOERROR) {
    SMLSTraceLogText(ISH_TR_WORKER, session->taskCookie, "%s", detail);
    ISHDiscardMessage(session);
    return -2;
  }
  std::memset(&session->wqMsg, 0, sizeof session->wqMsg);
  const char* peer = session->slot ? session->slot->peerName : "";
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, session->taskCookie, 0, TXT_MAIL_RECEIVED, peer);
  SMLSTraceLog(ISH_TR_WORKER, session->taskCookie, TXT_MAIL_RECEIVED, peer);
  // The notice follows the close, so whoever acts on it finds the message saved. ISHMtrkLog must
  // come before ISHMtrkReset, which wipes the ID and originator it reports.
  ISHSendInbNotify(session);
  ISHMtrkLog(session);
  ISHMtrkReset(session);
  return 0;
}

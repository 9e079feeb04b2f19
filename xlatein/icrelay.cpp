// Relaying: the queued message is copied into the outbound work queue as a
// new message carrying only the relay recipients, each with the next hop
// the address services choose and the address text it arrived with.  The
// copy is saved with the batch (icbatch.h); the relay recipients are marked
// done in the inbound queue only with it, so that a requeue after a failure
// relays them again.  The outbound queue stays open from a pass's first
// relay to its end, and sendcontrol is told of the saved copies after each
// list of the pass.
#include <cstring>

#include "asconfig.h"
#include "asoutbound.h"
#include "ic.h"
#include "icbatch.h"
#include "mta_ctx.h"
#include "mta_msg.h"

void ICCloseOutbQueue(int task) {
  ICHSTATE* st = ICState(task);
  if (!st || !st->outQueueOpen) return;
  WQOutbCloseMessageQueue(&st->outQueue);
  st->outQueueOpen = 0;
}

void ICAnnounceRelays(int task) {
  ICHSTATE* st = ICState(task);
  if (!st || st->relaysSaved == 0) return;
  st->relaysSaved = 0;
  const STATUS err = MTAPutMsg(task, mtaGetParentMQhandle(task), QCMD_SEND(QCMD_OUTBOUND_PENDING), 0, nullptr);
  if (err != NOERROR) IC_TRACE(task, err, "MTAPutMsg()");
}

STATUS ICPutRelays(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  // The hop limit holds for relays too: count the Received headers when
  // the local part did not read the header block.
  if (!ms.headersRead) {
    const STATUS err = ICGetHeaderLines(task, &ms, aRelayHdrs, 1);
    if (ERR(err) == IC_STS_TOO_MANY_HOPS) return IC_STS_TOO_MANY_HOPS;
  }
  if (ms.receivedCount > ms.receivedLimit) return IC_STS_TOO_MANY_HOPS;

  WQSQueue* out = nullptr;
  STATUS err = ICOpenOutbQueue(task, &out);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQOutbOpenMessageQueue()");
    return static_cast<STATUS>(err | IC_MSGFAIL);
  }
  WQMsg& copy = *ICBatchRelayCopy(task);
  err = WQMoveInbMsgToOutbQueueExt(ms.queue, out, ms.msg, FALSE_, TRUE_, &copy);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQMoveInbMsgToOutbQueueExt()");
    return static_cast<STATUS>(err | IC_MSGFAIL);
  }
  // Failures of the queue are storage failures (the message is requeued);
  // only the routing of a recipient can fail the relay for good.
  if (ms.originator) err = WQOutbAddFromItem(&copy, ms.originator, static_cast<WORD>(std::strlen(ms.originator)));
  if (err != NOERROR) err = static_cast<STATUS>(err | IC_MSGFAIL);
  for (RecipNode* n = ms.relays.head; n && err == NOERROR; n = n->next) {
    DWORD hopType = 0, retDword = 0, isServer = 0, relayType = 0;
    char server[AS_OUTTEXT_SIZE] = {}, hop[AS_OUTTEXT_SIZE] = {}, fwd[AS_OUTTEXT_SIZE] = {},
         errorText[AS_OUTTEXT_SIZE] = {}, internet[AS_BUFSIZE] = {}, optional[AS_BUFSIZE] = {},
         relayHost[AS_BUFSIZE] = {};
    WORD core = 0;
    err = ASRouteSMTPOutbRecipient(st->hRouting, st->hNab, st->domain, n->address, &hopType, server, hop, fwd,
                                   errorText, &retDword, internet, optional, &isServer, &relayType, relayHost,
                                   &core);
    if (err == NOERROR && core != 0) err = core;
    if (err != NOERROR) {
      IC_TRACE(task, err, "ASRouteSMTPOutbRecipient()");
      break;
    }
    const DWORD kind = relayType == 1 ? 3 : 2;
    const WORD len = static_cast<WORD>(std::strlen(n->address));
    err = WQOutbAppendRecipientsList(&copy, n->address, len, relayHost, static_cast<WORD>(std::strlen(relayHost)),
                                     n->address, len, kind, 0);
    if (err != NOERROR) {
      IC_TRACE(task, err, "WQOutbAppendRecipientsList()");
      err = static_cast<STATUS>(err | IC_MSGFAIL);
    }
  }
  // Saved with the batch; storage trouble then requeues the message, and
  // the relay is tried again with it.
  if (err == NOERROR) err = ICBatchAddRelay(task);
  if (err != NOERROR) WQDiscardMovedMessage(&copy);
  if (err != NOERROR) {
    // A failure that no retry mends fails the relay recipients with it.
    if (!(err & IC_MSGFAIL))
      for (RecipNode* n = ms.relays.head; n; n = n->next)
        if (n->index >= 0) ICPurgeRecip(task, static_cast<WORD>(n->index), err);
    return err;
  }
  // The relay recipients are done here once the copy is saved.
  for (RecipNode* n = ms.relays.head; n; n = n->next)
    if (n->index >= 0) ICPurgeRecip(task, static_cast<WORD>(n->index), NOERROR);
  return NOERROR;
}

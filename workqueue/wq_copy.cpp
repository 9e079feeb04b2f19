// Copies that carry relays and bounces into the outbound queue: a clone of
// an outbound message and a move of an inbound one, each with a fresh
// WQPreHeader stream, state 1 and no sender, and their close or discard.
//
// A move with purge deletes the inbound document only after the copy has
// been saved, so that a failure or a crash in between never loses the
// message (at worst it is moved twice).
#include <cstring>

#include "wq_api.h"
#include "wq_internal.h"

namespace {

// The treatment common to clones and moved copies.
STATUS PrepareCopy(WQMsg* copy) {
  STATUS sts = WQSDeleteDataStreamBlock(&copy->wqs, WQ_STREAM_PREHEADER);
  if (sts == NOERROR)
    sts = WQSCreateDataStreamBlock(&copy->wqs, WQ_STREAM_PREHEADER, &copy->streams[WQ_DSB_PREHEADER]);
  if (sts == NOERROR) sts = WQSReplaceStatus(&copy->wqs, WQ_OUTB_NEW);
  if (sts == NOERROR) sts = WQSDeleteMsgObject(&copy->wqs, WQ_ITEM_FROM);
  return sts;
}

STATUS MakeCopy(const WQSQueue* srcQueue, const WQSQueue* dstQueue, WQMsg* src, BOOL keepRecips, WQMsg* copy) {
  std::memset(copy, 0, sizeof *copy);
  STATUS sts = WQSCopyMsg(srcQueue, dstQueue, &src->wqs, keepRecips, WQ_MSGTYPE_EXTENDED, &copy->wqs);
  if (sts != NOERROR) return sts;
  sts = PrepareCopy(copy);
  if (sts != NOERROR) {
    WQCloseStreams(copy);
    WQSCloseAndDiscardMsg(&copy->wqs);
    std::memset(copy, 0, sizeof *copy);
  }
  return sts;
}

// Closes the inbound message of a move without deleting it.
void ReleaseSource(WQMsg* copy) {
  WQMsg* src = copy->purgeSource;
  copy->purgeSource = nullptr;
  if (src == nullptr || src->wqs.hNote == NULLHANDLE) return;
  WQReleaseMsgExtras(src);
  WQSCloseMsg(&src->wqs);
}

STATUS CloseCopy(WQMsg* copy) {
  STATUS sts =
      WQSAppendDataStreamBlock(&copy->wqs, &copy->streams[WQ_DSB_PREHEADER], FALSE_, nullptr, 0);
  if (sts == NOERROR) sts = WQSCloseAndSaveMsg(&copy->wqs);
  if (sts != NOERROR) return sts;  // unsaved: the caller discards it, the source stays
  WQMsg* src = copy->purgeSource;
  copy->purgeSource = nullptr;
  if (src != nullptr && src->wqs.hNote != NULLHANDLE) {
    WQReleaseMsgExtras(src);
    sts = WQSCloseMsgAndPurge(&src->wqs);
  }
  return sts;
}

STATUS DiscardCopy(WQMsg* copy) {
  WQCloseStreams(copy);
  const STATUS sts = WQSCloseAndDiscardMsg(&copy->wqs);
  ReleaseSource(copy);
  return sts;
}

}  // namespace

STATUS WQCloneOutbMessage(const WQSQueue* outbQueue, WQMsg* src, WQMsg* clone) {
  return MakeCopy(outbQueue, outbQueue, src, FALSE_, clone);
}

STATUS WQMoveInbMsgToOutbQueueExt(const WQSQueue* inbQueue, const WQSQueue* outbQueue, WQMsg* src, BOOL purge,
                                  BOOL keepRecips, WQMsg* copy) {
  const STATUS sts = MakeCopy(inbQueue, outbQueue, src, keepRecips, copy);
  if (sts == NOERROR && purge == 1) copy->purgeSource = src;
  return sts;
}

STATUS WQMoveInbMsgToOutbQueue(const WQSQueue* inbQueue, const WQSQueue* outbQueue, WQMsg* src, WQMsg* copy) {
  return WQMoveInbMsgToOutbQueueExt(inbQueue, outbQueue, src, TRUE_, FALSE_, copy);
}

STATUS WQCloseClonedMessage(WQMsg* clone) { return CloseCopy(clone); }
STATUS WQCloseMovedMessage(WQMsg* copy) { return CloseCopy(copy); }
STATUS WQDiscardClonedMessage(WQMsg* clone) { return DiscardCopy(clone); }
STATUS WQDiscardMovedMessage(WQMsg* copy) { return DiscardCopy(copy); }

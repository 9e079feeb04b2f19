// Inbound conversion (xlatein): opening a listed message with an index of
// its new recipients, reading recipients, sender and body, recording each
// recipient's outcome, and closing the message in its next state.
#include <cstring>

#include "wq_api.h"
#include "wq_internal.h"
#include "wqs_internal.h"
#include "strtable.h"
#include "timedate.h"

namespace {

// Recipient number of indexed recipient i, or ERR_WQ_CORRUPT past the end.
STATUS IndexedRecipient(WQMsg* msg, WORD i, WORD* recipNum) {
  // Here `i` is a position in the index, not a recipient number. A context without an index gives
  // the same error as a position past its end, and `recipNum` is then left unset.
  if (msg->recipIndex == nullptr || i >= DAGetNumberOfEntries(msg->recipIndex)) return ERR_WQ_CORRUPT;
  std::memcpy(recipNum, DAGetEntry(msg->recipIndex, i), sizeof *recipNum);
  return NOERROR;
}

}  // namespace

namespace {
// Read when a message closes for a retry, so a new value from WQInbSetRetryInterval leaves times
// already stored as they are.
DWORD g_inbRetryMinutes = 15;  // SMTPRetryInterval's default
}  // namespace

// Builds the index from the recipients still in state WQ_RCPT_INB_NEW, so positions and recipient
// numbers differ: with 0 converted, 1 new, 2 failed and 3 new, the index holds {1, 3} and
// failedCount is 1. On an error the document is already closed again, and the caller has nothing
// to close.
STATUS WQInbOpenIndexedMessage(const WQSMsgList* list, WORD index, WQMsg* msg) {
  // Zeroing also leaves msgRecord null, which is how WQReleaseMsgExtras knows that this context
  // owns its index and must destroy it.
  std::memset(msg, 0, sizeof *msg);
  STATUS sts = WQSOpenMsg(list, index, &msg->wqs);
  if (sts != NOERROR) return sts;
  const WORD count = WQSGetRecipientCount(&msg->wqs);
  msg->recipIndex = DACreate(sizeof(WORD), count);
  if (msg->recipIndex == nullptr) {
    WQSCloseMsg(&msg->wqs);
    return ERR_WQ_INDEX;
  }
  for (WORD g = 0; g < count; ++g) {
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&msg->wqs, g, &rd);
    if (rd->state == WQ_RCPT_INB_NEW && !DAAddEntry(&msg->recipIndex, &g)) {
      WQReleaseMsgExtras(msg);
      WQSCloseMsg(&msg->wqs);
      return ERR_WQ_INDEX;
    }
  }
  // Recipients failed in an earlier attempt still count at the final close.
  msg->failedCount = 0;
  for (WORD g = 0; g < count; ++g) {
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&msg->wqs, g, &rd);
    if (rd && rd->state == WQ_RCPT_FAILED_REASON) ++msg->failedCount;
  }
  sts = WQOpenStreamsForRead(msg);
  if (sts != NOERROR) {
    WQReleaseMsgExtras(msg);
    WQSCloseMsg(&msg->wqs);
  }
  return sts;
}

STATUS WQInbGetRecipientCount(WQMsg* msg, WORD* count) {
  *count = msg->recipIndex ? static_cast<WORD>(DAGetNumberOfEntries(msg->recipIndex)) : 0;
  return NOERROR;
}

STATUS WQInbGetMessageRecipient(WQMsg* msg, WORD i, const char** addr, WORD* addrLen) {
  WORD g = 0;
  STATUS sts = IndexedRecipient(msg, i, &g);
  if (sts != NOERROR) return sts;
  WQRecipient r{};
  sts = WQSGetRecipient(&msg->wqs, g, &r);
  if (sts != NOERROR) return sts;
  *addr = r.addr;
  *addrLen = r.addrLen;
  return NOERROR;
}

// A reason of 0 records success, any other a failure. The entry stays in the index, so the
// positions of the other recipients do not shift while a caller loops over them. Each failing call
// raises failedCount, so call it once per recipient.
STATUS WQInbPurgeRecipient(WQMsg* msg, WORD i, WORD reason) {
  WORD g = 0;
  STATUS sts = IndexedRecipient(msg, i, &g);
  if (sts != NOERROR) return sts;
  WQSRecipData* rd = nullptr;
  sts = WQSGetRecipientData(&msg->wqs, g, &rd);
  if (sts != NOERROR) return sts;
  rd->reason = reason;
  if (reason == 0) {
    rd->state = WQ_RCPT_CONVERTED;
  } else {
    rd->state = WQ_RCPT_FAILED_REASON;
    msg->failedCount++;
  }
  msg->wqs.recipsChanged = TRUE_;
  return NOERROR;
}

STATUS WQInbAppendNextHop(WQMsg* msg, const char* text, WORD length) {
  return WQSAddDataBlock(&msg->wqs, FALSE_, WQ_ITEM_IBNHE, text, length);
}

STATUS WQInbGetFromItem(WQMsg* msg, char* buffer, WORD maximum, WORD* length) {
  return WQSGetDataBlock(&msg->wqs, WQ_ITEM_FROM, buffer, maximum, length);
}

// An item that cannot be found counts as not trusted and is no error. Only a value of exactly one
// character, '1', gives TRUE_; a failed read is returned with `trusted` still FALSE_.
STATUS WQInbGetPeerTrustedItem(WQMsg* msg, BOOL* trusted) {
  *trusted = FALSE_;
  char text[2] = {};
  WORD length = 0;
  if (WQSFindValue(msg->wqs.hNote, WQ_ITEM_PEER_TRUSTED, nullptr, nullptr, nullptr) != NOERROR) return NOERROR;
  const STATUS err = WQSGetDataBlock(&msg->wqs, WQ_ITEM_PEER_TRUSTED, text, 1, &length);
  if (err != NOERROR) return err;
  *trusted = (length == 1 && text[0] == '1') ? TRUE_ : FALSE_;
  return NOERROR;
}

STATUS WQOutbGetFromItem(WQMsg* msg, char* buffer, WORD maximum, WORD* length) {
  return WQSGetDataBlock(&msg->wqs, WQ_ITEM_FROM, buffer, maximum, length);
}

STATUS WQInbGetPostedDateItem(WQMsg* msg, TIMEDATE* td) { return WQSGetTIMEDATE(&msg->wqs, WQ_ITEM_POSTED, td); }
STATUS WQOutbGetPostedDateItem(WQMsg* msg, TIMEDATE* td) { return WQSGetTIMEDATE(&msg->wqs, WQ_ITEM_POSTED, td); }

// Counts the body stream alone, unlike WQOutbGetBodySize, which adds up all three streams.
STATUS WQInbGetBodySize(WQMsg* msg, DWORD* size) {
  *size = WQSGetSizeOfDataStreamBlock(&msg->streams[WQ_DSB_BODY]);
  return NOERROR;
}

STATUS WQInbGetBodyReadPos(WQMsg* msg, DWORD* pos) {
  *pos = WQSGetDSBReadPos(&msg->streams[WQ_DSB_BODY]);
  return NOERROR;
}

STATUS WQInbBodySeek(WQMsg* msg, DWORD value, WORD mode) {
  return WQSDSBSeek(&msg->streams[WQ_DSB_BODY], value, mode);
}

STATUS WQInbGetSMTPBody(WQMsg* msg, WORD* state, void* buffer, DWORD size, DWORD* bytesRead) {
  return WQSGetDataStreamBlock(&msg->wqs, &msg->streams[WQ_DSB_BODY], state, buffer, size, bytesRead);
}

// Chooses the next state and closes the message on every path. Unfinished with retries left gives
// WQ_INB_RETRY; otherwise any failed recipient gives WQ_RECIPS_FAILED, a failure without one gives
// WQ_MSG_FAILED, and the rest is WQ_INB_CONVERTED.
STATUS WQInbCloseIndexedMessageExt(WQMsg* msg, BOOL finished, WORD reason, const char* text) {
  STATUS sts = NOERROR;
  if (text != nullptr) {
    const std::size_t len = std::strlen(text);
    // The length is passed as a WORD, so it is capped first: a text of 65536 bytes would otherwise
    // be cast to length 0.
    sts = WQSAddDataBlock(&msg->wqs, FALSE_, WQ_ITEM_ERRSTR, text, static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len));
  }
  WQSMsgInfo& info = msg->wqs.image.info;
  // The attempt's count goes into the message; its record goes with the close.
  const HANDLE db = msg->wqs.queue.hDB;
  const bool recorded = msg->attemptRecorded != FALSE_;
  // Taken while the message is open, because the record is dropped only after the close.
  BYTE key[WQ_ATTEMPT_KEY_LEN] = {};
  if (recorded) {
    WQInbAttemptKey(msg, key);
    // Must precede the test below: with attemptRetries at 0 the message fails now, even if the
    // document still shows a retry left.
    info.retriesLeft = msg->attemptRetries;
  }
  WORD state = WQ_INB_CONVERTED;
  if (!finished && info.retriesLeft > 0) {
    // Tried again once the retry interval has passed; the attempt lowers
    // the budget when it starts (WQInbBeginAttempts), not here.
    state = WQ_INB_RETRY;
    info.ndrReason = reason;
    TIMEDATE next{};
    OSCurrentTIMEDATE(&next);
    // With the default of 15, a close at 10:00 sets the next event to 10:15.
    TimeDateAdjust(&next, 0, static_cast<int>(g_inbRetryMinutes), 0, 0, 0, 0);
    if (sts == NOERROR) sts = WQSDeleteItem(msg->wqs.hNote, WQ_ITEM_NEXTEVENT);
    if (sts == NOERROR) sts = WQSAddTIMEDATE(&msg->wqs, TRUE_, WQ_ITEM_NEXTEVENT, &next);
  } else {
    if (!finished) {
      // The budget is spent: the recipients left fail with the last reason.
      const WORD n = msg->recipIndex ? static_cast<WORD>(DAGetNumberOfEntries(msg->recipIndex)) : 0;
      for (WORD i = 0; i < n; ++i) {
        const WORD g = *static_cast<const WORD*>(DAGetEntry(msg->recipIndex, i));
        WQSRecipData* rd = nullptr;
        WQSGetRecipientData(&msg->wqs, g, &rd);
        // The index can still list recipients settled during this attempt; they keep their
        // outcome.
        if (rd && rd->state == WQ_RCPT_INB_NEW) {
          rd->state = WQ_RCPT_FAILED_REASON;
          rd->reason = reason != 0 ? reason : TXT_CONVERSION_RETRIES_SPENT.number;
          ++msg->failedCount;
        }
      }
    }
    if (msg->failedCount > 0) {
      state = WQ_RECIPS_FAILED;
    } else if (!finished || reason != 0 || text != nullptr) {
      state = WQ_MSG_FAILED;
      // A finished message keeps the caller's reason even when it is 0 and only a text was given;
      // an unfinished one never stores 0 here.
      info.ndrReason = (reason != 0 || finished) ? reason : TXT_CONVERSION_RETRIES_SPENT.number;
    }
  }
  // Comes after the loop above, which still needs the index.
  const STATUS relSts = WQReleaseMsgExtras(msg);
  if (sts == NOERROR) sts = relSts;
  if (sts == NOERROR) sts = WQSReplaceStatus(&msg->wqs, state);
  if (sts != NOERROR) {
    // Nothing is stored: the message stays in its old state for a later
    // pass, and its attempt stays counted.
    WQSCloseMsg(&msg->wqs);
    return sts;
  }
  sts = WQSCloseMsgAndUpdate(&msg->wqs);
  // Dropped only once the message, with its lowered count, is stored; a failed update leaves the
  // record, so the attempt is not forgotten.
  if (sts == NOERROR && recorded) {
    WQInbDropAttemptRecord(db, key);
    msg->attemptRecorded = FALSE_;
  }
  return sts;
}

// Closes without an update, so outcomes set on the open message are not stored, and the attempt
// record is left alone. An error from the close takes precedence over one from the release.
STATUS WQInbAbandonIndexedMessage(WQMsg* msg) {
  const STATUS rel = WQReleaseMsgExtras(msg);
  const STATUS sts = WQSCloseMsg(&msg->wqs);
  return sts != NOERROR ? sts : rel;
}

STATUS WQInbGetRecipientNumber(WQMsg* msg, WORD i, WORD* number) { return IndexedRecipient(msg, i, number); }

// Takes recipient numbers as given by WQInbGetRecipientNumber, not positions. Positions shift
// afterwards: index {1, 3, 4} with number 3 converted becomes {1, 4}, so position 1 now means
// recipient 4. An invalid number stops the call, but those before it stay converted.
STATUS WQInbSetRecipientsConverted(WQMsg* msg, const WORD* numbers, WORD count) {
  if (msg->recipIndex == nullptr) return ERR_WQ_CORRUPT;
  const WORD all = WQSGetRecipientCount(&msg->wqs);
  for (WORD k = 0; k < count; ++k) {
    WQSRecipData* rd = nullptr;
    if (numbers[k] >= all || WQSGetRecipientData(&msg->wqs, numbers[k], &rd) != NOERROR || rd == nullptr)
      return ERR_WQ_CORRUPT;
    // Passes over repeated numbers and keeps a recorded failure from being turned into a success.
    if (rd->state != WQ_RCPT_INB_NEW) continue;
    rd->state = WQ_RCPT_CONVERTED;
    rd->reason = 0;
    msg->wqs.recipsChanged = TRUE_;
  }
  // The index keeps the recipients still new, in their order.
  DynArray* kept = DACreate(sizeof(WORD), DAGetNumberOfEntries(msg->recipIndex));
  if (kept == nullptr) return ERR_WQ_INDEX;
  for (DWORD i = 0; i < DAGetNumberOfEntries(msg->recipIndex); ++i) {
    WORD g = 0;
    std::memcpy(&g, DAGetEntry(msg->recipIndex, static_cast<WORD>(i)), sizeof g);
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&msg->wqs, g, &rd);
    if (rd && rd->state == WQ_RCPT_INB_NEW && !DAAddEntry(&kept, &g)) {
      DADestroy(kept);
      return ERR_WQ_INDEX;
    }
  }
  // The old index is given up only when the new one is complete, so an error above leaves the
  // context with a usable index.
  DADestroy(msg->recipIndex);
  msg->recipIndex = kept;
  return NOERROR;
}

void WQInbSetRetryInterval(DWORD minutes) { g_inbRetryMinutes = minutes; }

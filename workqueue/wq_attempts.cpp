// Conversion attempts of inbound messages, counted in records of the queue
// database (zdbmark.h) beside the messages instead of in the messages
// themselves: a batch's attempts are one small write, not one rewrite of
// each whole message.  A record, keyed by the message's universal id,
// holds the retries the message has left once the attempt it counts has
// begun; the close that ends the attempt writes that count into the
// message and drops the record with it.  A record found at the next open
// is an attempt that never closed (the task was killed in it), and counts.
#include <cstring>
#include <vector>

#include "wq_api.h"
#include "wq_internal.h"
#include "wqs_internal.h"
#include "zdbdatabase.h"
#include "zdbmark.h"
#include "zdbnote.h"

namespace {

inline constexpr WORD kKeyLen = WQ_ATTEMPT_KEY_LEN;

void Key(const WQMsg* msg, BYTE* key) { WQInbAttemptKey(msg, key); }

bool InRetryState(WQMsg* msg) {
  DWORD state = 0;
  WQSGetDWORD(&msg->wqs, WQ_ITEM_STATUS, &state);
  return state == WQ_INB_RETRY;
}

}  // namespace

STATUS WQInbAttemptsWaiting(const WQSQueue* queue, BOOL* waiting) {
  DWORD count = 0;
  const STATUS sts = ZDBMarkCount(queue->hDB, &count);
  *waiting = sts != NOERROR || count > 0 ? TRUE_ : FALSE_;
  return sts;
}

STATUS WQInbReadAttempt(WQMsg* msg) {
  BYTE key[kKeyLen];
  Key(msg, key);
  BYTE value[sizeof(WORD)] = {};
  WORD len = 0;
  const STATUS sts = ZDBMarkGet(msg->wqs.queue.hDB, key, kKeyLen, value, sizeof value, &len);
  if (sts == ERR_ZDB_NOT_FOUND) return NOERROR;
  if (sts != NOERROR) return sts;
  if (len != sizeof value) return ERR_WQ_CORRUPT;
  std::memcpy(&msg->attemptRetries, value, sizeof value);
  msg->attemptRecorded = TRUE_;
  msg->attemptEarlier = TRUE_;
  msg->attemptEarlierRetries = msg->attemptRetries;
  return NOERROR;
}

BOOL WQInbAttemptedBefore(WQMsg* msg) { return msg->attemptRecorded || InRetryState(msg) ? TRUE_ : FALSE_; }

STATUS WQInbBeginAttempts(WQMsg* const* msgs, WORD count, BOOL* budgetSpent, WORD* lastReason) {
  if (count == 0) return NOERROR;
  std::vector<WORD> retries(count);
  for (WORD i = 0; i < count; ++i) {
    WQMsg* msg = msgs[i];
    budgetSpent[i] = FALSE_;
    lastReason[i] = msg->wqs.image.info.ndrReason;
    WORD left = msg->attemptRecorded ? msg->attemptRetries : msg->wqs.image.info.retriesLeft;
    if (WQInbAttemptedBefore(msg)) {
      // An earlier attempt was made: requeued, or it never reached its close.
      if (left == 0) {
        budgetSpent[i] = TRUE_;
        continue;
      }
      --left;
    }
    retries[i] = left;
  }
  // One write for all, ordered, not synced: it outlives the end of any
  // process, and a failed machine loses it only with every later commit of
  // the queue, when the attempts are merely made once more.  The close that
  // ends an attempt is synced and carries its count to disk with it.
  const HANDLE db = msgs[0]->wqs.queue.hDB;
  STATUS sts = ZDBDbBeginUpdateSection(db, ZDB_SECTION_UNSYNCED);
  if (sts != NOERROR) return sts;
  for (WORD i = 0; i < count && sts == NOERROR; ++i) {
    if (budgetSpent[i]) continue;
    BYTE key[kKeyLen];
    Key(msgs[i], key);
    sts = ZDBMarkPut(db, key, kKeyLen, &retries[i], sizeof retries[i]);
  }
  const STATUS end = ZDBDbEndUpdateSection(db, sts == NOERROR ? TRUE_ : FALSE_);
  if (sts == NOERROR) sts = end;
  if (sts != NOERROR) return sts;
  for (WORD i = 0; i < count; ++i) {
    if (budgetSpent[i]) continue;
    msgs[i]->attemptRetries = retries[i];
    msgs[i]->attemptRecorded = TRUE_;
  }
  return NOERROR;
}

STATUS WQInbBeginAttempt(WQMsg* msg, BOOL* budgetSpent, WORD* lastReason) {
  return WQInbBeginAttempts(&msg, 1, budgetSpent, lastReason);
}

STATUS WQInbWithdrawAttempts(WQMsg* const* msgs, WORD count) {
  if (count == 0) return NOERROR;
  const HANDLE db = msgs[0]->wqs.queue.hDB;
  STATUS sts = ZDBDbBeginUpdateSection(db, ZDB_SECTION_UNSYNCED);
  if (sts != NOERROR) return sts;
  for (WORD i = 0; i < count && sts == NOERROR; ++i) {
    WQMsg* msg = msgs[i];
    if (!msg->attemptRecorded) continue;
    BYTE key[kKeyLen];
    Key(msg, key);
    sts = msg->attemptEarlier ? ZDBMarkPut(db, key, kKeyLen, &msg->attemptEarlierRetries, sizeof(WORD))
                              : ZDBMarkDrop(db, key, kKeyLen, 1);
  }
  const STATUS end = ZDBDbEndUpdateSection(db, sts == NOERROR ? TRUE_ : FALSE_);
  if (sts == NOERROR) sts = end;
  if (sts != NOERROR) return sts;
  for (WORD i = 0; i < count; ++i) {
    WQMsg* msg = msgs[i];
    msg->attemptRecorded = msg->attemptEarlier;
    msg->attemptRetries = msg->attemptEarlierRetries;
  }
  return NOERROR;
}

void WQInbAttemptKey(const WQMsg* msg, BYTE* key) {
  ORIGINATORID oid{};
  ZDBNoteGetInfo(msg->wqs.hNote, _NOTE_OID, &oid);
  static_assert(sizeof oid.File + sizeof oid.Note == WQ_ATTEMPT_KEY_LEN);
  std::memcpy(key, &oid.File, sizeof oid.File);
  std::memcpy(key + sizeof oid.File, &oid.Note, sizeof oid.Note);
}

void WQInbDropAttemptRecord(HANDLE db, const BYTE* key) {
  // A drop that fails leaves a record of a closed message, which nothing
  // reads again: the close itself stands.
  ZDBMarkDrop(db, key, kKeyLen, 1);
}

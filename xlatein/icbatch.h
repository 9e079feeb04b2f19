// Batches of the inbound conversion: the messages of a list are converted
// one after another and committed together, up to IC_BATCH_MESSAGES of
// them or IC_BATCH_BYTES of queued text: their MAIL.BOX documents in one
// transaction with one sync, their relay copies in one transaction of the
// outbound queue with one sync, then their queue states in one transaction
// with one sync.  So a message's documents and relay copies are on disk
// before its queue entry says done, at two or three syncs a batch.
//
// With the documents, and with the relay copies, a mark keyed by the
// queued message's universal id records which of its recipients they
// deliver (zdbmark.h, in MAIL.BOX and in the outbound queue).  A task
// that ended between the commits leaves the marks; the conversion that
// finds them marks those recipients done instead of storing them again.
// The marks are dropped once the queue states are stored.
//
// A batch is planned before its conversions: its messages are opened and
// their attempts counted in one write (the attempt records of wq_api.h),
// so that a message that kills the task is counted even so.  A message
// tried before (requeued, or its attempt never ended) is a batch of its
// own, so that a message that kills the task costs the others of its batch
// at most the one attempt.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ic.h"

inline constexpr DWORD IC_BATCH_MESSAGES = 64;     // messages converted before their commits
inline constexpr DWORD IC_BATCH_BYTES = 4u << 20;  // queued text of a batch's messages
inline constexpr WORD IC_MARK_KEY = 16;            // a mark's key: the universal id

// What the message tracking hears of a stored document.
struct ICTrackEntry {
  std::string key, original, address;
};

// A converted message waiting for its batch's commits.
struct ICPending {
  WQMsg msg{};                   // the queued message, open until its state is stored
  WORD index = 0;                // its place in the list
  BYTE key[IC_MARK_KEY] = {};    // the queued message's universal id
  bool retried = false;          // an earlier attempt was begun: a batch of its own
  STATUS status = NOERROR;       // what its conversion returned
  std::vector<HANDLE> docs;      // MAIL.BOX documents to store
  std::vector<ICTrackEntry> tracks;
  WQMsg relay{};                 // the relay copy, when hasRelay
  bool hasRelay = false;
  // Recipients by their number in the message, one bit each: delivered by
  // the documents, by the relay copy, and found done by an earlier run.
  std::vector<BYTE> localBits, relayBits, foundLocal, foundRelay;
  bool marked = false;           // marks of it exist or are written with its commits
  bool docsStored = false;
  bool relayStored = false;
  bool closed = false;           // its queue state is stored
  STATUS failure = NOERROR;      // a failed commit: the message is requeued
  HANDLE tempDb = NULLHANDLE;    // the database its documents' objects come from
  std::string messageId;
  DWORD repairs = 0;
  bool alone = false;            // committed without others
};

struct ICBatch {
  std::deque<std::unique_ptr<ICPending>> planned;  // counted, not converted yet
  std::unique_ptr<ICPending> open;                 // the message being converted
  std::vector<std::unique_ptr<ICPending>> ready;   // converted, not committed
};

// Plans the next batch from list index `from`: opens its messages (up to
// IC_BATCH_MESSAGES or IC_BATCH_BYTES of queued text; a message tried
// before alone) and counts their attempts in one write; a message whose
// attempts are spent is closed failed.  Returns the index to plan from next.
WORD ICBatchPlan(int task, WORD from);
// The first planned message becomes the open one (ms.msg, ms.index and
// ms.retried say which); false when none is planned.
bool ICBatchNext(int task);
// The open message could not be begun: its attempt taken back, dropped.
void ICBatchAbandon(int task);
// The planned messages not begun (the task must quit): their attempts
// taken back, dropped.
void ICBatchWithdraw(int task);
// After the message was begun: its key, and the marks of an earlier run
// applied (their recipients marked done, out of the attempt);
// *done when no recipient is left to convert.
STATUS ICBatchBegun(int task, int* done);
// The document ms.note, delivering `recipients`, waits for the commit
// (ms.note is then null).
STATUS ICBatchAddDocument(int task, RecipDesc* recipients);
// Where the relay copy of the open message is made, and its hand-over
// with the relay recipients of ms.relays.
WQMsg* ICBatchRelayCopy(int task);
STATUS ICBatchAddRelay(int task);
// The open message was converted with `status`: it joins the batch (its
// queue message still open); true when the batch is due for its commits
// (its plan is converted, or the message must be committed at once).
bool ICBatchEnd(int task, STATUS status);
// The commits of the batch, then the log lines of its messages: NOERROR,
// or the failure of storing the queue states.
STATUS ICBatchCommit(int task);
// Whether marks of an earlier run wait in MAIL.BOX or the outbound queue.
void ICBatchCheckMarks(int task);
// The outbound queue of the relays, opened at the pass's first use.
STATUS ICOpenOutbQueue(int task, WQSQueue** out);

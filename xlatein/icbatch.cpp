// Batches of the inbound conversion (icbatch.h): the plan of a batch with
// its counted attempts, the pending records of converted messages, the
// marks of stored work, the three commits of a batch and what follows them
// (requeues, log lines, tracking, notices).
#include "icbatch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "icencap.h"
#include "mailmsg.h"
#include "mta_ctx.h"
#include "ossettings.h"
#include "zdbdatabase.h"
#include "zdbmark.h"
#include "zdbnote.h"

namespace {

ICBatch& Batch(int task) { return *ICState(task)->batch; }

void SetBit(std::vector<BYTE>& bits, WORD n) {
  if (bits.size() <= n / 8u) bits.resize(n / 8u + 1);
  bits[n / 8u] = static_cast<BYTE>(bits[n / 8u] | (1u << (n % 8u)));
}

void MergeBits(std::vector<BYTE>& into, const std::vector<BYTE>& from) {
  if (into.size() < from.size()) into.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) into[i] = static_cast<BYTE>(into[i] | from[i]);
}

std::vector<WORD> Numbers(const std::vector<BYTE>& bits) {
  std::vector<WORD> out;
  for (std::size_t i = 0; i < bits.size() * 8; ++i)
    if (bits[i / 8] & (1u << (i % 8))) out.push_back(static_cast<WORD>(i));
  return out;
}

// The recipients of the list (by their number in the message) into bits.
void AddRecipientBits(WQMsg* msg, const RecipDesc* recipients, std::vector<BYTE>& bits) {
  for (const RecipNode* n = recipients->head; n; n = n->next) {
    WORD number = 0;
    if (n->index >= 0 && WQInbGetRecipientNumber(msg, static_cast<WORD>(n->index), &number) == NOERROR)
      SetBit(bits, number);
  }
}

// The mark of key in db into bits; false when there is none (or it
// cannot be read: then the message is converted as if there were none, and
// a mark that could not be read is as rare as the fault that hides it).
bool ReadMark(HANDLE db, const BYTE* key, std::vector<BYTE>& bits) {
  if (!db) return false;
  std::vector<BYTE> value(ZDB_MARK_MAX);
  WORD len = 0;
  if (ZDBMarkGet(db, key, IC_MARK_KEY, value.data(), ZDB_MARK_MAX, &len) != NOERROR) return false;
  value.resize(len);
  bits = std::move(value);
  return true;
}

STATUS WriteMark(HANDLE db, const BYTE* key, const std::vector<BYTE>& bits) {
  if (bits.size() > ZDB_MARK_MAX) return ERR_ZDB_TOO_BIG;
  return ZDBMarkPut(db, key, IC_MARK_KEY, bits.data(), static_cast<WORD>(bits.size()));
}

// With XLATEIN_TEST_HOLD naming a directory, the task stops after the
// commit of a stage for as long as a test needs to kill it there: once per
// stage, marked by the file of the stage's name it makes in the directory.
constexpr WORD kHoldDirMax = 1024;

void TestHold(const char* stage) {
  char dir[kHoldDirMax];
  if (!OSSettingText(OS_SET_TEST_XLATEIN_HOLD, dir, sizeof dir) || !dir[0]) return;
  const std::string path = std::string(dir) + "/" + stage;
  if (::access(path.c_str(), F_OK) == 0) return;
  if (std::FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
  for (int i = 0; i < 600; ++i) ::usleep(100000);
}

// One section of db holding the step of each record in recs: committed
// together, or not at all.
template <typename Step>
STATUS Section(HANDLE db, const std::vector<ICPending*>& recs, Step step) {
  STATUS err = ZDBDbBeginUpdateSection(db);
  for (ICPending* p : recs)
    if (err == NOERROR) err = step(p);
  const STATUS end = ZDBDbEndUpdateSection(db, err == NOERROR ? TRUE_ : FALSE_);
  return err != NOERROR ? err : end;
}

// Commits the step of recs in db together, or none of them: a failed
// section fails every record of it (its failure set), since a note stored
// in a section that was undone cannot be stored again from memory.  Each
// such message is requeued, and committed alone at its next attempt.
template <typename Step>
void CommitAll(HANDLE db, const std::vector<ICPending*>& recs, Step step) {
  if (recs.empty()) return;
  const STATUS err = Section(db, recs, step);
  if (err != NOERROR)
    for (ICPending* p : recs) p->failure = err;
}

STATUS StoreDocuments(int task, ICPending* p) {
  MsgState& ms = ICState(task)->ms;
  for (HANDLE note : p->docs) {
    const STATUS err = ZDBNoteUpdate(note, 1);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ZDBNoteUpdate()");
      return err;
    }
  }
  std::vector<BYTE> bits = p->foundLocal;
  MergeBits(bits, p->localBits);
  return WriteMark(ms.mailbox, p->key, bits);
}

STATUS StoreRelay(int task, ICPending* p) {
  ICHSTATE* st = ICState(task);
  STATUS err = WQCloseMovedMessage(&p->relay);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQCloseMovedMessage()");
    return err;
  }
  std::vector<BYTE> bits = p->foundRelay;
  MergeBits(bits, p->relayBits);
  return WriteMark(st->outQueue.hDB, p->key, bits);
}

// The queue state of a message whose commits all held: as converted.
STATUS CloseConverted(ICPending* p) {
  const STATUS s = p->status;
  return WQInbCloseIndexedMessageExt(&p->msg, (s & IC_MSGFAIL) == 0, static_cast<WORD>(ERR(s) & 0x3FFF), nullptr);
}

// The queue state of a message whose commit failed: requeued, with only
// the recipients whose documents or copies are on disk marked done (the
// message is opened afresh: what the attempt changed in memory is not kept).
STATUS CloseRequeued(int task, ICPending* p) {
  MsgState& ms = ICState(task)->ms;
  const WQMsg attempt = p->msg;  // its attempt record goes on with the message
  WQInbAbandonIndexedMessage(&p->msg);
  std::memset(&p->msg, 0, sizeof p->msg);
  STATUS err = WQInbOpenIndexedMessage(ms.list, p->index, &p->msg);
  if (err != NOERROR) return err;
  p->msg.attemptRecorded = attempt.attemptRecorded;
  p->msg.attemptRetries = attempt.attemptRetries;
  p->msg.attemptEarlier = attempt.attemptEarlier;
  p->msg.attemptEarlierRetries = attempt.attemptEarlierRetries;
  std::vector<BYTE> done = p->foundLocal;
  MergeBits(done, p->foundRelay);
  if (p->docsStored) MergeBits(done, p->localBits);
  if (p->relayStored) MergeBits(done, p->relayBits);
  const std::vector<WORD> numbers = Numbers(done);
  if (!numbers.empty()) err = WQInbSetRecipientsConverted(&p->msg, numbers.data(), static_cast<WORD>(numbers.size()));
  const STATUS close =
      WQInbCloseIndexedMessageExt(&p->msg, FALSE_, static_cast<WORD>(ERR(p->failure) & 0x3FFF), nullptr);
  return err != NOERROR ? err : close;
}

void Track(int task, const ICPending& p) {
  ICHSTATE* st = ICState(task);
  char queueId[WQ_MSGID_BUF] = {};
  std::snprintf(queueId, sizeof queueId, "%s", p.msg.id);
  for (const ICTrackEntry& t : p.tracks) {
    SMLSMsgtRecipientActivity(st->cfg->SMTPFullHostDomain, t.key.c_str(), p.messageId.c_str(), t.original.c_str(),
                              t.address.c_str(), "CONVERSION", 1, TXT_TRACK_RECIPIENT_ACTIVITY.number,
                              TXT_TRACK_CONVERTED.number);
    SMLSMsgtRecipientActivity(st->userName, t.key.c_str(), queueId, t.original.c_str(), t.address.c_str(),
                              "TRANSFERRED", 6, TXT_TRACK_RECIPIENT_ACTIVITY.number, TXT_TRACK_CONVERTED.number);
  }
}

// After the commits: the message's log line, tracking, and its leftovers.
void Finish(int task, ICPending& p) {
  ICHSTATE* st = ICState(task);
  const STATUS s = p.failure != NOERROR ? static_cast<STATUS>(ERR(p.failure) | IC_MSGFAIL) : p.status;
  const char* id = p.messageId.empty() ? "<>" : p.messageId.c_str();
  if (s == NOERROR && p.repairs != 0) {
    // Delivered, but not whole as sent: never logged as a clean success.
    ICLogf(task, SMLS_LEVEL_MINIMAL, "Message %s was converted with %u damaged part(s) kept as far as they could be read",
           id, static_cast<unsigned>(p.repairs));
  } else if (s == NOERROR) {
    ICLogf(task, SMLS_LEVEL_NORMAL, "Message %s was converted successfully", id);
  } else {
    ICLogf(task, SMLS_LEVEL_MINIMAL, "Message %s was not converted successfully", id);
    IC_TRACE(task, s, "ICConvertMsg()");
  }
  if (p.docsStored) Track(task, p);
  if (p.relayStored) ++st->relaysSaved;
  for (HANDLE note : p.docs) MailCloseMessage(note);
  p.docs.clear();
  if (p.hasRelay && !p.relayStored) WQDiscardMovedMessage(&p.relay);
  if (p.tempDb) {
    MsgState& ms = st->ms;
    ms.tempDb = p.tempDb;
    p.tempDb = NULLHANDLE;
    const STATUS err = ICCloseTempDb(task);
    if (err != NOERROR) IC_TRACE(task, err, "ICCloseTempDb()");
  }
}

}  // namespace

STATUS ICOpenOutbQueue(int task, WQSQueue** out) {
  ICHSTATE* st = ICState(task);
  if (!st->outQueueOpen) {
    std::memset(&st->outQueue, 0, sizeof st->outQueue);
    const STATUS err = WQOutbOpenMessageQueue(&st->outQueue);
    if (err != NOERROR) return err;
    st->outQueueOpen = 1;
  }
  *out = &st->outQueue;
  return NOERROR;
}

void ICBatchCheckMarks(int task) {
  ICHSTATE* st = ICState(task);
  DWORD local = 0, relay = 0;
  // A count that cannot be read leaves the look-ups on.
  if (ZDBMarkCount(st->ms.mailbox, &local) != NOERROR) local = 1;
  WQSQueue* out = nullptr;
  if (ICOpenOutbQueue(task, &out) == NOERROR) {
    if (ZDBMarkCount(out->hDB, &relay) != NOERROR) relay = 1;
  }
  st->marksWaiting = local + relay > 0 ? 1 : 0;
  BOOL attempts = TRUE_;
  WQInbAttemptsWaiting(st->ms.queue, &attempts);
  st->attemptsWaiting = attempts ? 1 : 0;
}

WORD ICBatchPlan(int task, WORD from) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICBatch& b = Batch(task);
  DWORD bytes = 0;
  WORD i = from;
  for (; i < ms.count && b.planned.size() < IC_BATCH_MESSAGES && bytes < IC_BATCH_BYTES; ++i) {
    const NOTEID id = ms.list->table[i];
    if (st->passSeen && std::find(st->passSeen->begin(), st->passSeen->end(), id) != st->passSeen->end()) continue;
    auto p = std::make_unique<ICPending>();
    p->index = i;
    STATUS err = WQInbOpenIndexedMessage(ms.list, i, &p->msg);
    if (err == NOERROR && st->attemptsWaiting) {
      // A record that cannot be read is taken as none: as rare as its fault.
      const STATUS read = WQInbReadAttempt(&p->msg);
      if (read != NOERROR) IC_TRACE(task, read, "WQInbReadAttempt()");
    }
    p->retried = err == NOERROR && WQInbAttemptedBefore(&p->msg);
    if (p->retried && !b.planned.empty()) {
      // Tried before: the first of the next batch, which it has to itself.
      WQInbAbandonIndexedMessage(&p->msg);
      break;
    }
    if (st->passSeen) st->passSeen->push_back(id);
    if (err != NOERROR) {
      IC_TRACE(task, err, "WQInbOpenMessage()");
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err)));
      continue;
    }
    char* text = nullptr;
    err = WQInbGetMsgIDStr(&p->msg, &text);
    if (err != NOERROR) {
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err)));
      if (WQInbCloseIndexedMessageExt(&p->msg, (err & IC_MSGFAIL) == 0, ERR(err) & 0x3FFF, nullptr) != NOERROR) {
        IC_TRACE(task, err, "WQInbPurgeMessage()");
        CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_CLOSE_MSG));
      }
      continue;
    }
    DWORD size = 0;
    WQInbGetBodySize(&p->msg, &size);
    bytes += size;
    const bool alone = p->retried;
    b.planned.push_back(std::move(p));
    if (alone) {
      ++i;
      break;
    }
  }
  if (b.planned.empty()) return i;

  // The attempts are counted before anything is converted, all in one
  // write; a message whose attempts are spent (it kept failing, or killed
  // the task) fails the recipients it has left.
  const std::size_t n = b.planned.size();
  std::vector<WQMsg*> msgs;
  for (auto& p : b.planned) msgs.push_back(&p->msg);
  std::vector<BOOL> spent(n, FALSE_);
  std::vector<WORD> reasons(n, 0);
  const STATUS err = WQInbBeginAttempts(msgs.data(), static_cast<WORD>(n), spent.data(), reasons.data());
  if (err != NOERROR) IC_TRACE(task, err, "WQInbBeginAttempts()");
  const HANDLE queueDb = ms.queue->hDB;
  bool section = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (err == NOERROR && !spent[k]) continue;
    // The close and the drop of the message's attempt record together.
    if (!section) section = ZDBDbBeginUpdateSection(queueDb) == NOERROR;
    ICPending& p = *b.planned[k];
    const STATUS closeErr = WQInbCloseIndexedMessageExt(&p.msg, FALSE_, reasons[k], nullptr);
    if (closeErr != NOERROR) IC_TRACE(task, closeErr, "WQInbPurgeMessage()");
    if (spent[k]) ICLogf(task, SMLS_LEVEL_MINIMAL, "Message %s failed: its conversion attempts are spent", p.msg.id);
    p.closed = true;
  }
  if (section) {
    const STATUS end = ZDBDbEndUpdateSection(queueDb, TRUE_);
    if (end != NOERROR) IC_TRACE(task, end, "ZDBDbEndUpdateSection()");
  }
  b.planned.erase(std::remove_if(b.planned.begin(), b.planned.end(), [](const auto& p) { return p->closed; }),
                  b.planned.end());
  return i;
}

bool ICBatchNext(int task) {
  ICHSTATE* st = ICState(task);
  ICBatch& b = Batch(task);
  if (b.planned.empty()) return false;
  b.open = std::move(b.planned.front());
  b.planned.pop_front();
  st->ms.msg = &b.open->msg;
  st->ms.index = b.open->index;
  st->ms.retried = b.open->retried ? 1 : 0;
  return true;
}

void ICBatchAbandon(int task) {
  ICHSTATE* st = ICState(task);
  ICBatch& b = Batch(task);
  if (b.open && b.open->msg.wqs.hNote != NULLHANDLE) {
    WQMsg* msg = &b.open->msg;
    const STATUS err = WQInbWithdrawAttempts(&msg, 1);
    if (err != NOERROR) IC_TRACE(task, err, "WQInbWithdrawAttempts()");
    WQInbAbandonIndexedMessage(msg);
  }
  b.open.reset();
  st->ms.msg = &st->msg;
}

void ICBatchWithdraw(int task) {
  ICBatch& b = Batch(task);
  if (b.planned.empty()) return;
  std::vector<WQMsg*> msgs;
  for (auto& p : b.planned) msgs.push_back(&p->msg);
  const STATUS err = WQInbWithdrawAttempts(msgs.data(), static_cast<WORD>(msgs.size()));
  if (err != NOERROR) IC_TRACE(task, err, "WQInbWithdrawAttempts()");
  for (auto& p : b.planned) WQInbAbandonIndexedMessage(&p->msg);
  b.planned.clear();
}

STATUS ICBatchBegun(int task, int* done) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICPending& p = *Batch(task).open;
  *done = 0;
  ORIGINATORID oid{};
  ZDBNoteGetInfo(p.msg.wqs.hNote, _NOTE_OID, &oid);
  static_assert(sizeof oid.File + sizeof oid.Note == IC_MARK_KEY);
  std::memcpy(p.key, &oid.File, sizeof oid.File);
  std::memcpy(p.key + sizeof oid.File, &oid.Note, sizeof oid.Note);
  p.alone = p.retried;
  if (!st->marksWaiting) return NOERROR;
  const bool local = ReadMark(ms.mailbox, p.key, p.foundLocal);
  const bool relay = st->outQueueOpen && ReadMark(st->outQueue.hDB, p.key, p.foundRelay);
  if (!local && !relay) return NOERROR;
  p.marked = true;
  std::vector<BYTE> bits = p.foundLocal;
  MergeBits(bits, p.foundRelay);
  const std::vector<WORD> numbers = Numbers(bits);
  STATUS err = NOERROR;
  if (!numbers.empty()) err = WQInbSetRecipientsConverted(&p.msg, numbers.data(), static_cast<WORD>(numbers.size()));
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQInbSetRecipientsConverted()");
    return err;
  }
  WQInbGetRecipientCount(&p.msg, &ms.recipCount);
  ICLogf(task, SMLS_LEVEL_NORMAL, "Message %s: %u recipient(s) were stored before the task last ended; %u left",
         ms.queueId ? ms.queueId : "", static_cast<unsigned>(numbers.size()), static_cast<unsigned>(ms.recipCount));
  *done = ms.recipCount == 0 ? 1 : 0;
  return NOERROR;
}

STATUS ICBatchAddDocument(int task, RecipDesc* recipients) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICPending& p = *Batch(task).open;
  ICTrackEntry t;
  ORIGINATORID oid{};
  ZDBNoteGetInfo(ms.note, _NOTE_OID, &oid);
  char key[64];
  const DWORD* w = reinterpret_cast<const DWORD*>(&oid);
  std::snprintf(key, sizeof key, "%08lx:%08lx:%08lx:%08lx", static_cast<unsigned long>(w[0]),
                static_cast<unsigned long>(w[1]), static_cast<unsigned long>(w[2]), static_cast<unsigned long>(w[3]));
  t.key = key;
  const RecipNode* first = recipients->head;
  t.original = first && first->original ? first->original : "";
  t.address = first ? first->address : "";
  p.tracks.push_back(std::move(t));
  AddRecipientBits(ms.msg, recipients, p.localBits);
  p.docs.push_back(ms.note);
  ms.note = NULLHANDLE;
  p.marked = true;
  return NOERROR;
}

WQMsg* ICBatchRelayCopy(int task) { return &Batch(task).open->relay; }

STATUS ICBatchAddRelay(int task) {
  MsgState& ms = ICState(task)->ms;
  ICPending& p = *Batch(task).open;
  AddRecipientBits(ms.msg, &ms.relays, p.relayBits);
  p.hasRelay = true;
  p.marked = true;
  return NOERROR;
}

bool ICBatchEnd(int task, STATUS status) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICBatch& b = Batch(task);
  ICPending& p = *b.open;
  p.status = status;
  p.messageId = ms.messageId ? ms.messageId : "";
  p.repairs = ms.repairs;
  // The objects of an encapsulated document's copy are read from its
  // database when the copy is stored: the database waits for the commit,
  // which comes at once.
  p.tempDb = ms.tempDb;
  ms.tempDb = NULLHANDLE;
  const bool now = p.alone || p.tempDb != NULLHANDLE;
  b.ready.push_back(std::move(b.open));
  ms.msg = &st->msg;
  return now || b.planned.empty();
}

STATUS ICBatchCommit(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICBatch& b = Batch(task);
  if (b.ready.empty()) return NOERROR;
  std::vector<ICPending*> withDocs, withRelay, all;
  for (auto& p : b.ready) {
    all.push_back(p.get());
    if (!p->docs.empty()) withDocs.push_back(p.get());
  }

  // The documents, with their marks, in one section of MAIL.BOX.
  CommitAll(ms.mailbox, withDocs, [&](ICPending* p) { return StoreDocuments(task, p); });
  for (ICPending* p : withDocs) p->docsStored = p->failure == NOERROR;
  if (!withDocs.empty()) TestHold("documents");

  // The relay copies of the messages whose documents are stored (a
  // message whose documents failed is relayed with its next attempt).
  for (ICPending* p : all)
    if (p->hasRelay && p->failure == NOERROR) withRelay.push_back(p);
  if (!withRelay.empty()) {
    CommitAll(st->outQueue.hDB, withRelay, [&](ICPending* p) { return StoreRelay(task, p); });
    bool failed = false;
    for (ICPending* p : withRelay) {
      p->relayStored = p->failure == NOERROR;
      failed = failed || !p->relayStored;
    }
    TestHold("relays");
    // After a storage failure the queue is opened afresh for the next relay.
    if (failed) {
      for (ICPending* p : withRelay)
        if (!p->relayStored) {
          WQDiscardMovedMessage(&p->relay);
          p->hasRelay = false;
        }
      ICCloseOutbQueue(task);
    }
  }

  // The queue states, in one section of the inbound queue; a state that
  // cannot be stored is undone alone, and its message waits for a later
  // pass with its marks.
  const HANDLE queueDb = ms.queue->hDB;
  const bool section = ZDBDbBeginUpdateSection(queueDb) == NOERROR;
  STATUS result = NOERROR;
  for (ICPending* p : all) {
    const STATUS err = p->failure == NOERROR ? CloseConverted(p) : CloseRequeued(task, p);
    p->closed = err == NOERROR;
    if (err != NOERROR) {
      IC_TRACE(task, err, "WQInbCloseIndexedMessageExt()");
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_CLOSE_MSG));
      if (result == NOERROR) result = err;
    }
  }
  if (section) {
    const STATUS end = ZDBDbEndUpdateSection(queueDb, TRUE_);
    if (end != NOERROR) {
      IC_TRACE(task, end, "ZDBDbEndUpdateSection()");
      for (ICPending* p : all) p->closed = false;
      result = end;
    }
  }

  // The marks of the messages whose states are stored go.
  std::vector<BYTE> keys;
  DWORD count = 0;
  for (ICPending* p : all) {
    if (!p->marked) continue;
    if (!p->closed) {
      st->marksWaiting = 1;  // looked up again by the message's next attempt
      continue;
    }
    keys.insert(keys.end(), p->key, p->key + IC_MARK_KEY);
    ++count;
  }
  if (count > 0) {
    WQSQueue* out = nullptr;
    if (ZDBMarkDrop(ms.mailbox, keys.data(), IC_MARK_KEY, count) != NOERROR) st->marksWaiting = 1;
    if (ICOpenOutbQueue(task, &out) != NOERROR || ZDBMarkDrop(out->hDB, keys.data(), IC_MARK_KEY, count) != NOERROR)
      st->marksWaiting = 1;
  }

  for (ICPending* p : all) Finish(task, *p);
  b.ready.clear();
  return result;
}

// The outbound controller's domain list: load from the outbound queue,
// the choice of the next hop to dispatch, write-back of the outcome and the
// reset of held messages.  See osc_domainlist.h.
#include "osc_domainlist.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "addin.h"
#include "ossettings.h"
#include "osmem.h"
#include "timedate.h"
#include "wq_format.h"
#include "zdbdatabase.h"

namespace {

constexpr const char* kWaitingFormula = "((WQMsgStatus = 1) | (WQMsgStatus = 2))";
constexpr const char* kHeldFormula = "(WQMsgStatus = 12)";
constexpr WORD kClearBatch = 65406;
constexpr WORD kRecipGrowth = 20;
constexpr DWORD kLoadedGrowth = 100;

bool DebugOn() { return OSSettingNumber(OS_SET_DEBUG_WQ) != 0; }

template <class T>
T* Alloc(HANDLE* h, DWORD size) {
  *h = NULLHANDLE;
  if (OSMemAlloc(MEMTYPE_DOMAINRECORD, size, h) != NOERROR) return nullptr;
  auto* p = static_cast<T*>(OSLockObject(*h));
  if (p == nullptr) {
    OSMemFree(*h);
    *h = NULLHANDLE;
    return nullptr;
  }
  std::memset(static_cast<void*>(p), 0, size);
  return p;
}

void Free(HANDLE h) {
  if (h == NULLHANDLE) return;
  OSUnlockObject(h);
  OSMemFree(h);
}

void DestroyMsgRecord(MsgRecord* m) {
  if (DebugOn())
    AddInLogMessageText("<DEBUG> WQ:DestroyMRec: hMRec: %lu", NOERROR, static_cast<unsigned long>(m->Handle));
  if (m->RecipEntries != nullptr) DADestroy(m->RecipEntries);
  Free(m->Handle);
}

void DestroyDomainRecord(DomainRecord* d) {
  for (MsgRecord* m = d->FirstMsg; m != nullptr;) {
    MsgRecord* next = m->Next;
    DestroyMsgRecord(m);
    m = next;
  }
  Free(d->hDomainName);
  Free(d->Handle);
}

// Unlinks and frees a MsgRecord from its DomainRecord's chain.
void UnlinkMsgRecord(DomainRecord* d, MsgRecord* m) {
  MsgRecord** link = &d->FirstMsg;
  HANDLE* hlink = &d->hFirstMsg;
  while (*link != nullptr && *link != m) {
    hlink = &(*link)->hNext;
    link = &(*link)->Next;
  }
  if (*link == nullptr) return;
  *link = m->Next;
  *hlink = m->hNext;
  DestroyMsgRecord(m);
}

// Unlinks and frees a DomainRecord that has no MsgRecord left.
void UnlinkDomainRecord(DomainList* list, DomainRecord* d) {
  DomainRecord** link = &list->buckets[d->HashValue];
  while (*link != nullptr && *link != d) link = &(*link)->Next;
  if (*link == nullptr) return;
  *link = d->Next;
  DestroyDomainRecord(d);
}

DomainRecord* CreateDomainRecord(DomainList* list, const char* name, WORD len, DWORD kind, DWORD hash) {
  HANDLE h = NULLHANDLE;
  auto* d = Alloc<DomainRecord>(&h, sizeof(DomainRecord));
  if (d == nullptr) return nullptr;
  d->Handle = h;
  d->DomainName = Alloc<char>(&d->hDomainName, len + 1u);
  if (d->DomainName == nullptr) {
    Free(h);
    return nullptr;
  }
  std::memcpy(d->DomainName, name, len);
  d->DomainNameLen = len;
  d->Flags = kind;
  d->HashValue = hash;
  d->Next = list->buckets[hash];
  list->buckets[hash] = d;
  return d;
}

MsgRecord* CreateMsgRecord(DomainRecord* d, DWORD noteID, WORD retries) {
  HANDLE h = NULLHANDLE;
  auto* m = Alloc<MsgRecord>(&h, sizeof(MsgRecord));
  if (m == nullptr) return nullptr;
  m->Handle = h;
  m->RecipEntries = DACreate(sizeof(MsgRecipEntry), kRecipGrowth);
  if (m->RecipEntries == nullptr) {
    Free(h);
    return nullptr;
  }
  m->hRecipEntries = m->RecipEntries->hSelf;
  m->MsgID = noteID;
  m->Retries = retries;
  m->TryXmit = 1;
  m->Next = d->FirstMsg;
  m->hNext = d->hFirstMsg;
  d->FirstMsg = m;
  d->hFirstMsg = h;
  return m;
}

// Removes every record of one message from the unmarked DomainRecords
// (used when a load of that message fails part way).
void RemoveMessage(DomainList* list, DWORD noteID) {
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b) {
    for (DomainRecord* d = list->buckets[b]; d != nullptr;) {
      DomainRecord* nextD = d->Next;
      if (d->OSHLock == 0) {
        for (MsgRecord* m = d->FirstMsg; m != nullptr;) {
          MsgRecord* next = m->Next;
          if (m->MsgID == noteID) UnlinkMsgRecord(d, m);
          m = next;
        }
        if (d->FirstMsg == nullptr) UnlinkDomainRecord(list, d);
      }
      d = nextD;
    }
  }
}

STATUS InsertRecip(DomainList* list, DWORD noteID, WORD recipNum, const WQRecipient& r) {
  const DWORD hash = WQHashString(r.nextHop, r.nextHopLen);
  DomainRecord* d = list->buckets[hash];
  for (; d != nullptr; d = d->Next)
    if (d->OSHLock == 0 && d->DomainNameLen == r.nextHopLen && std::memcmp(d->DomainName, r.nextHop, r.nextHopLen) == 0)
      break;
  if (d == nullptr) d = CreateDomainRecord(list, r.nextHop, r.nextHopLen, r.data.nextHopKind, hash);
  if (d == nullptr) return ERR_WQ_DOMAINLIST;
  // A message is loaded once while it is held, its recipients one after
  // the other: its record in this next hop, if any, was made by this load
  // and is the head of the chain.
  MsgRecord* m = d->FirstMsg;
  if (m != nullptr && m->MsgID != noteID) m = nullptr;
  if (m == nullptr) m = CreateMsgRecord(d, noteID, r.data.retriesLeft);
  if (m == nullptr) {
    if (d->FirstMsg == nullptr) UnlinkDomainRecord(list, d);
    return ERR_WQ_DOMAINLIST;
  }
  MsgRecipEntry e{};
  e.RecipNum = recipNum;
  e.RecipData = r.data;
  e.RecipData.state = OSC_RCPT_HELD;
  e.RecipData.reason = 0;
  if (!DAAddEntry(&m->RecipEntries, &e)) return ERR_WQ_DOMAINLIST;
  return NOERROR;
}

bool IsFinalFailure(DWORD state) { return state == WQ_RCPT_FAILED || state == WQ_RCPT_FAILED_REASON; }

// True when a recipient of the queued message is still waiting (1 or 2).
bool HasWaitingRecipient(WQSMsg* msg) {
  const WORD n = WQSGetRecipientCount(msg);
  for (WORD i = 0; i < n; ++i) {
    WQSRecipData* rd = nullptr;
    if (WQSGetRecipientData(msg, i, &rd) != NOERROR || rd == nullptr) continue;
    if (rd->state == WQ_RCPT_OUTB_NEW || rd->state == WQ_RCPT_RETRY) return true;
  }
  return false;
}

// Loads one listed message (open in msg).  The message is saved or closed
// on every path.
STATUS LoadMessage(DomainList* list, WQSMsg* msg) {
  WQSMsgInfo* info = nullptr;
  WQSGetMsgInfo(msg, &info);
  const DWORD noteID = info->noteID;
  if (WQValidateQueuedMsg(msg) != NOERROR) return WQSCloseMsgAndUpdate(msg);

  const WORD n = WQSGetRecipientCount(msg);
  WORD loaded = 0;
  DWORD allDelivered = 1;
  for (WORD i = 0; i < n; ++i) {
    WQRecipient r{};
    STATUS sts = WQSGetRecipient(msg, i, &r);
    if (sts == NOERROR && (r.data.state == WQ_RCPT_OUTB_NEW || r.data.state == WQ_RCPT_RETRY)) {
      sts = InsertRecip(list, noteID, i, r);
      if (sts == NOERROR) ++loaded;
    } else if (sts == NOERROR && IsFinalFailure(r.data.state)) {
      allDelivered = 0;
    }
    if (sts != NOERROR) {
      RemoveMessage(list, noteID);
      WQSCloseMsg(msg);
      return sts;
    }
  }
  if (loaded == 0) {
    // Nothing left to send (every recipient finished earlier): finish it.
    WQSetMsgStatus(msg, allDelivered ? WQ_OUTB_SENT : WQ_OUTB_SOMEFAILED);
    return WQSCloseMsgAndUpdate(msg);
  }
  WQLoadedMsg entry{noteID, loaded, 0, allDelivered};
  STATUS sts = WQSetMsgStatus(msg, WQ_OUTB_HELD);
  if (sts == NOERROR && !DAAddEntry(&list->loaded, &entry)) sts = ERR_WQ_DOMAINLIST;
  if (sts != NOERROR) {
    RemoveMessage(list, noteID);
    WQSCloseMsg(msg);
    return sts;
  }
  sts = WQSCloseMsgAndUpdate(msg);
  if (sts != NOERROR) {
    // Not held after all: forget it so that it is loaded again later.
    RemoveMessage(list, noteID);
    DATruncate(list->loaded, DAGetNumberOfEntries(list->loaded) - 1);
  }
  return sts;
}

// Writes one finished MsgRecord back into the open queued message.  Sets
// *keep when the record stays in the list for another attempt; *failed when
// a recipient of it failed for good.
void WriteBackRecord(WQSMsg* msg, MsgRecord* m, bool* keep, bool* failed) {
  WQSMsgInfo* info = nullptr;
  WQSGetMsgInfo(msg, &info);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  bool retry = false, held = false;
  TIMEDATE nextRetry = now;
  const DWORD count = DAGetNumberOfEntries(m->RecipEntries);
  for (DWORD i = 0; i < count; ++i) {
    auto* e = static_cast<MsgRecipEntry*>(DAGetEntry(m->RecipEntries, static_cast<WORD>(i)));
    WQSRecipData* rd = nullptr;
    if (WQSGetRecipientData(msg, e->RecipNum, &rd) != NOERROR || rd == nullptr) continue;
    WQSRecipData& ed = e->RecipData;
    if (m->ErrorCode != 0 && ed.state != WQ_RCPT_DONE && ed.state != WQ_RCPT_FAILED) {
      ed.state = WQ_RCPT_FAILED;
      ed.reason = m->ErrorCode;
      ed.retriesLeft = 0;
    }
    switch (ed.state) {
      case WQ_RCPT_DONE:
      case WQ_RCPT_FAILED:
        *rd = ed;
        break;
      case OSC_RCPT_HELD:
        // Never tried in the dispatch: the queued record is unchanged and
        // the next attempt does not count as a retry.
        held = true;
        break;
      case OSC_RCPT_INFLIGHT:
        // The dispatch ended between RCPT and the text's acceptance: try
        // again at once, counted, so that a message that kills its worker
        // cannot be tried for ever.
        if (ed.retriesLeft > 0) ed.retriesLeft--;
        ed.retryTime = now;
        ed.state = ed.retriesLeft > 0 ? WQ_RCPT_RETRY : WQ_RCPT_FAILED;
        if (ed.reason == 0) ed.reason = TXT_RSN_CONNECTION_LOST.number;
        [[fallthrough]];
      case WQ_RCPT_RETRY:
        if (ed.state == WQ_RCPT_RETRY && info->retriesLeft != 0 && m->Retries != 0) {
          *rd = ed;
          retry = true;
          nextRetry = ed.retryTime;
          ed.state = OSC_RCPT_HELD;
        } else {
          ed.state = WQ_RCPT_FAILED;
          *rd = ed;
        }
        break;
      default:
        ed.state = WQ_RCPT_FAILED;
        *rd = ed;
        break;
    }
  }
  msg->recipsChanged = TRUE_;
  m->ErrorCode = 0;
  if (retry || held) {
    *keep = true;
    if (retry) {
      m->Retries--;
      m->RetryPending = 1;
      m->NextRetry = nextRetry;
    }
    m->TryXmit = 1;
    m->Done = 0;
    return;
  }
  *keep = false;
  for (DWORD i = 0; i < count; ++i) {
    auto* e = static_cast<const MsgRecipEntry*>(DAGetEntry(m->RecipEntries, static_cast<WORD>(i)));
    if (e->RecipData.state != WQ_RCPT_DONE) *failed = true;
  }
}

void FreeAllRecords(DomainList* list) {
  if (list->buckets == nullptr) return;
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b) {
    for (DomainRecord* d = list->buckets[b]; d != nullptr;) {
      DomainRecord* next = d->Next;
      DestroyDomainRecord(d);
      d = next;
    }
    list->buckets[b] = nullptr;
  }
}

}  // namespace

DWORD WQHashString(const char* name, WORD length) {
  DWORD sum = 0;
  for (WORD i = 0; i < length; ++i) sum += static_cast<DWORD>(static_cast<int>(static_cast<signed char>(name[i])));
  return sum % WQ_DOMAIN_BUCKETS;
}

STATUS WQSetMsgStatus(WQSMsg* msg, WORD state) { return WQSReplaceStatus(msg, state); }

// A recipient without an address or a next hop makes the whole message
// undeliverable: every recipient still waiting fails with 13301, so that
// the message's final state agrees with its recipients.
STATUS WQValidateQueuedMsg(WQSMsg* msg) {
  const WORD n = WQSGetRecipientCount(msg);
  bool bad = false;
  for (WORD i = 0; i < n && !bad; ++i) {
    WQRecipient r{};
    if (WQSGetRecipient(msg, i, &r) != NOERROR || r.addrLen == 0 || r.nextHopLen == 0) bad = true;
  }
  if (!bad) return NOERROR;
  for (WORD i = 0; i < n; ++i) {
    WQSRecipData* rd = nullptr;
    if (WQSGetRecipientData(msg, i, &rd) != NOERROR || rd == nullptr) continue;
    rd->reason = WQ_INVALID_RECIPIENT;
    if (rd->state == WQ_RCPT_OUTB_NEW || rd->state == WQ_RCPT_RETRY) {
      rd->state = WQ_RCPT_FAILED;
      rd->retriesLeft = 0;
    }
  }
  msg->recipsChanged = TRUE_;
  WQSetMsgStatus(msg, WQ_OUTB_SOMEFAILED);
  return WQ_INVALID_RECIPIENT;
}

STATUS WQClearWorkQueueMessages(WQSQueue* queue) {
  // Each pass changes what it found, so a bounded number of passes ends.
  for (int pass = 0; pass < 1000; ++pass) {
    WQSMsgList list{};
    WORD count = 0;
    STATUS sts = WQSCreateMsgList(queue, kClearBatch, WQS_SELECT_FORMULA, kHeldFormula, &list, &count);
    if (sts != NOERROR) return sts;
    if (count == 0) {
      WQSCloseMsgList(&list);
      return NOERROR;
    }
    for (WORD i = 0; i < count && sts == NOERROR; ++i) {
      WQSMsg msg{};
      sts = WQSOpenMsg(&list, i, &msg);
      if (sts != NOERROR) break;
      sts = WQSetMsgStatus(&msg, WQ_OUTB_NEW);
      if (sts == NOERROR) sts = WQSCloseMsgAndUpdate(&msg);
      else WQSCloseMsg(&msg);
    }
    WQSCloseMsgList(&list);
    if (sts != NOERROR) return sts;
  }
  return NOERROR;
}

STATUS WQOutbInitDomainList(WQSQueue* queue, DomainList* list) {
  std::memset(list, 0, sizeof *list);
  STATUS sts = WQClearWorkQueueMessages(queue);
  if (sts != NOERROR) return sts;
  const DWORD size = WQ_DOMAIN_BUCKETS * sizeof(DomainRecord*);
  sts = OSMemAlloc(MEMTYPE_DOMAINBUCKETS, size, &list->hBuckets);
  if (sts != NOERROR) return sts;
  list->buckets = static_cast<DomainRecord**>(OSLockObject(list->hBuckets));
  if (list->buckets == nullptr) {
    OSMemFree(list->hBuckets);
    list->hBuckets = NULLHANDLE;
    return ERR_WQ_DOMAIN_LOCK;
  }
  std::memset(list->buckets, 0, size);
  list->loaded = DACreate(sizeof(WQLoadedMsg), kLoadedGrowth);
  list->unreleased = DACreate(sizeof(DWORD), kLoadedGrowth);
  if (list->loaded == nullptr || list->unreleased == nullptr) {
    if (list->loaded) DADestroy(list->loaded);
    if (list->unreleased) DADestroy(list->unreleased);
    list->loaded = list->unreleased = nullptr;
    Free(list->hBuckets);
    list->hBuckets = NULLHANDLE;
    list->buckets = nullptr;
    return ERR_WQ_DOMAINLIST;
  }
  list->queue = queue;
  return NOERROR;
}

STATUS WQOutbTermDomainList(DomainList* list) {
  if (list->buckets == nullptr) return NOERROR;
  STATUS sts = WQUpdateWorkQueueFromDomainList(list);
  if (list->loaded != nullptr && !DADestroy(list->loaded) && sts == NOERROR) sts = ERR_WQ_DOMAINLIST;
  list->loaded = nullptr;
  // Every held message, the unreleased ones included, goes back to waiting.
  if (list->unreleased != nullptr) DADestroy(list->unreleased);
  list->unreleased = nullptr;
  const STATUS clearSts = WQClearWorkQueueMessages(list->queue);
  if (sts == NOERROR) sts = clearSts;
  FreeAllRecords(list);
  Free(list->hBuckets);
  list->hBuckets = NULLHANDLE;
  list->buckets = nullptr;
  return sts;
}

namespace {

// A message that left the table at a write-back, and whether its rewrite
// was stored (inside an update section: up to the section's commit).
struct Finished {
  DWORD noteID;
  bool saved;
};

// Forgets the messages loaded from table position `from` on (their held
// state was never stored).
void ForgetLoadedSince(DomainList* list, DWORD from) {
  const DWORD entries = DAGetNumberOfEntries(list->loaded);
  for (DWORD t = from; t < entries; ++t)
    RemoveMessage(list, static_cast<WQLoadedMsg*>(DAGetEntry(list->loaded, static_cast<WORD>(t)))->noteID);
  DATruncate(list->loaded, from);
}

// The update sections of one refresh.  A section holds at most
// kSectionMessages messages and is committed without a sync, so that a
// worker's record of its sent recipients waits for one short section
// rather than for the whole refresh; Finish ends with a synced commit, which
// puts every section of the refresh on disk.  A section whose commit fails
// stored nothing: the messages it loaded are forgotten and those it wrote
// back as finished are marked unsaved.  Without a database (or when a
// section cannot begin) each update is its own commit, as outside a refresh.
class RefreshSections {
 public:
  RefreshSections(DomainList* list, std::vector<Finished>* finished)
      : list_(list), finished_(finished), db_(list->queue ? list->queue->hDB : NULLHANDLE) {
    Begin();
  }
  RefreshSections(const RefreshSections&) = delete;
  RefreshSections& operator=(const RefreshSections&) = delete;
  ~RefreshSections() {
    if (open_) ZDBDbEndUpdateSection(db_, FALSE_);
  }
  // Counts one message written back or loaded; a full section is
  // committed and the next begun.  The failed commit's status, else NOERROR.
  STATUS Count() {
    if (++count_ < kSectionMessages) return NOERROR;
    const STATUS sts = Commit();
    Begin();
    return sts;
  }
  // Commits the open section and begins the next: the write-back's
  // compaction of the loaded table comes between, and a load section
  // must not span it.
  STATUS Split() {
    const STATUS sts = Commit();
    Begin();
    return sts;
  }
  // Commits the open section and syncs the log; the first failure.
  STATUS Finish() {
    STATUS sts = Commit();
    if (db_ != NULLHANDLE && ZDBDbBeginUpdateSection(db_) == NOERROR) {
      const STATUS syncSts = ZDBDbEndUpdateSection(db_, TRUE_);
      if (sts == NOERROR) sts = syncSts;
    }
    return sts;
  }

 private:
  static constexpr WORD kSectionMessages = 10;

  void Begin() {
    open_ = db_ != NULLHANDLE && ZDBDbBeginUpdateSection(db_, ZDB_SECTION_UNSYNCED) == NOERROR;
    count_ = 0;
    finishedFrom_ = finished_ ? finished_->size() : 0;
    loadedFrom_ = DAGetNumberOfEntries(list_->loaded);
  }
  STATUS Commit() {
    if (!open_) return NOERROR;
    open_ = false;
    const STATUS sts = ZDBDbEndUpdateSection(db_, TRUE_);
    if (sts == NOERROR) return NOERROR;
    if (finished_ != nullptr)
      for (std::size_t i = finishedFrom_; i < finished_->size(); ++i) (*finished_)[i].saved = false;
    if (list_->loaded != nullptr && DAGetNumberOfEntries(list_->loaded) > loadedFrom_)
      ForgetLoadedSince(list_, loadedFrom_);
    return sts;
  }

  DomainList* list_;
  std::vector<Finished>* finished_;
  HANDLE db_;
  bool open_ = false;
  WORD count_ = 0;
  std::size_t finishedFrom_ = 0;
  DWORD loadedFrom_ = 0;
};

// The load; with `sections`, its stores go into the refresh's sections.
STATUS LoadFromWorkQueue(DomainList* list, RefreshSections* sections) {
  WQSMsgList mlist{};
  WORD count = 0;
  list->lastTaken = 0;
  STATUS sts = WQSCreateMsgList(list->queue, WQ_LOAD_MAX, WQS_SELECT_FORMULA, kWaitingFormula, &mlist, &count);
  if (sts != NOERROR) return sts;
  for (WORD i = 0; i < count && sts == NOERROR; ++i) {
    WQSMsg msg{};
    const STATUS openSts = WQSOpenMsg(&mlist, i, &msg);
    if (openSts != NOERROR) {
      // One unreadable document must not keep the others from being sent.
      AddInLogMessageText("Outbound queue message %lu cannot be opened", openSts,
                          static_cast<unsigned long>(mlist.table ? mlist.table[i] : 0));
      continue;
    }
    sts = LoadMessage(list, &msg);
    if (sts == NOERROR) ++list->lastTaken;
    if (sts == NOERROR && sections != nullptr) sts = sections->Count();
  }
  WQSCloseMsgList(&mlist);
  return sts;
}

// A finished record of an unmarked next hop.
struct DoneRecord {
  DomainRecord* d;
  MsgRecord* m;
};

// The finished records of the unmarked next hops by message id, each
// message's in bucket order: one walk of the list instead of one per
// loaded message.
std::unordered_map<DWORD, std::vector<DoneRecord>> DoneRecords(DomainList* list) {
  std::unordered_map<DWORD, std::vector<DoneRecord>> done;
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b)
    for (DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next)
      if (d->OSHLock == 0)
        for (MsgRecord* m = d->FirstMsg; m != nullptr; m = m->Next)
          if (m->Done == 1) done[m->MsgID].push_back({d, m});
  return done;
}

// Unlinks and frees the records in `gone` from their next hops (each chain
// walked once), and the next hops left without a record.
void UnlinkRecords(DomainList* list, const std::vector<DoneRecord>& gone) {
  std::unordered_set<const MsgRecord*> doomed;
  std::vector<DomainRecord*> hops;
  std::unordered_set<const DomainRecord*> seen;
  for (const DoneRecord& r : gone) {
    doomed.insert(r.m);
    if (seen.insert(r.d).second) hops.push_back(r.d);
  }
  for (DomainRecord* d : hops) {
    MsgRecord** link = &d->FirstMsg;
    HANDLE* hlink = &d->hFirstMsg;
    while (*link != nullptr) {
      MsgRecord* m = *link;
      if (doomed.count(m) == 0) {
        hlink = &m->hNext;
        link = &m->Next;
        continue;
      }
      *link = m->Next;
      *hlink = m->hNext;
      DestroyMsgRecord(m);
    }
    if (d->FirstMsg == nullptr) UnlinkDomainRecord(list, d);
  }
}

// The write-back; `finished` (when given) collects the messages that were
// rewritten as finished and left the table.  Records that leave the list
// are freed after the walk, so that no address of a freed record is taken
// by a new one while the walk still holds it.
STATUS WriteBackDomainList(DomainList* list, std::vector<Finished>* finished, RefreshSections* sections) {
  if (list->buckets == nullptr || list->loaded == nullptr) return NOERROR;
  STATUS result = NOERROR;
  const std::unordered_map<DWORD, std::vector<DoneRecord>> done = DoneRecords(list);
  std::vector<DoneRecord> gone;
  const DWORD entries = DAGetNumberOfEntries(list->loaded);
  for (DWORD t = 0; t < entries && !done.empty(); ++t) {
    auto* entry = static_cast<WQLoadedMsg*>(DAGetEntry(list->loaded, static_cast<WORD>(t)));
    const auto it = done.find(entry->noteID);
    if (it == done.end()) continue;
    // A record that its worker stored as sent with the whole message needs
    // no write: the document already holds its final state.
    bool toWrite = false;
    for (const DoneRecord& r : it->second) {
      if (r.m->Stored == 0) {
        toWrite = true;
        continue;
      }
      const DWORD n = DAGetNumberOfEntries(r.m->RecipEntries);
      entry->pending = n >= entry->pending ? 0 : static_cast<WORD>(entry->pending - n);
      gone.push_back(r);
    }
    if (!toWrite) {
      if (entry->pending == 0) {
        if (finished != nullptr) finished->push_back({entry->noteID, true});
        entry->noteID = 0;
      }
      continue;
    }
    WQSMsg msg{};
    const STATUS openSts = WQSOpenMsgByMsgID(list->queue, entry->noteID, &msg);
    const bool open = openSts == NOERROR;
    if (!open) {
      // Its finished records are dropped: the message stays held.
      AddInLogMessageText("Outbound queue message %lu cannot be opened", openSts,
                          static_cast<unsigned long>(entry->noteID));
      DWORD dropped = 0;
      for (const DoneRecord& r : it->second) {
        if (r.m->Stored != 0) continue;
        dropped += DAGetNumberOfEntries(r.m->RecipEntries);
        gone.push_back(r);
      }
      entry->pending = dropped >= entry->pending ? 0 : static_cast<WORD>(entry->pending - dropped);
    }
    for (const DoneRecord& r : it->second) {
      if (!open) break;
      if (r.m->Stored != 0) continue;
      bool keep = false, failed = false;
      WriteBackRecord(&msg, r.m, &keep, &failed);
      if (keep) continue;
      const DWORD n = DAGetNumberOfEntries(r.m->RecipEntries);
      entry->pending = n >= entry->pending ? 0 : static_cast<WORD>(entry->pending - n);
      if (failed) entry->allDelivered = 0;
      gone.push_back(r);
    }
    bool saved = false;
    if (open) {
      STATUS sts = NOERROR;
      if (entry->pending == 0) {
        // Recipients that were never loaded (a load that stopped part way)
        // send the message round again instead of finishing it.
        WORD state = entry->allDelivered ? WQ_OUTB_SENT : WQ_OUTB_SOMEFAILED;
        if (HasWaitingRecipient(&msg)) state = WQ_OUTB_NEW;
        sts = WQSetMsgStatus(&msg, state);
      }
      const STATUS saveSts = WQSCloseMsgAndReQueue(&msg);
      if (sts == NOERROR) sts = saveSts;
      saved = sts == NOERROR;
      // The section's commit decides for its messages (Finished::saved).
      if (sts == NOERROR && sections != nullptr) sts = sections->Count();
      if (sts != NOERROR && result == NOERROR) result = sts;
    }
    if (entry->pending == 0) {
      if (open && finished != nullptr) finished->push_back({entry->noteID, saved});
      entry->noteID = 0;
    }
  }
  UnlinkRecords(list, gone);
  // Finished entries leave the table, so that its cost follows the mail
  // that is waiting, not all mail ever sent.
  DWORD kept = 0;
  for (DWORD t = 0; t < entries; ++t) {
    auto* entry = static_cast<WQLoadedMsg*>(DAGetEntry(list->loaded, static_cast<WORD>(t)));
    if (entry->noteID == 0) continue;
    if (kept != t) DAChangeEntry(list->loaded, static_cast<WORD>(kept), entry);
    ++kept;
  }
  DATruncate(list->loaded, kept);
  return result;
}

// Gives the messages of list->unreleased back to the waiting state, each
// with its own commit; those that cannot be stored yet stay in the array.
void ReleaseUnreleased(DomainList* list) {
  DynArray* a = list->unreleased;
  if (a == nullptr) return;
  DWORD kept = 0;
  const DWORD n = DAGetNumberOfEntries(a);
  for (DWORD i = 0; i < n; ++i) {
    const DWORD id = *static_cast<DWORD*>(DAGetEntry(a, static_cast<WORD>(i)));
    WQSMsg msg{};
    bool done = true;   // a message gone from the queue needs nothing
    if (WQSOpenMsgByMsgID(list->queue, id, &msg) == NOERROR) {
      DWORD state = 0;
      WQSGetDWORD(&msg, WQ_ITEM_STATUS, &state);
      if (state == WQ_OUTB_HELD) {
        done = WQSetMsgStatus(&msg, WQ_OUTB_NEW) == NOERROR && WQSCloseMsgAndUpdate(&msg) == NOERROR;
      } else {
        WQSCloseMsg(&msg);
      }
    }
    if (!done) DAChangeEntry(a, static_cast<WORD>(kept++), &id);
  }
  DATruncate(a, kept);
}

}  // namespace

STATUS WQUpdateDomainListFromWorkQueue(DomainList* list) { return LoadFromWorkQueue(list, nullptr); }

STATUS WQUpdateWorkQueueFromDomainList(DomainList* list) { return WriteBackDomainList(list, nullptr, nullptr); }

BOOL WQDoesDomainNeedProcessing(DomainRecord* d) {
  if (d->OSHLock != 0) return FALSE_;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  BOOL needed = FALSE_;
  for (MsgRecord* m = d->FirstMsg; m != nullptr; m = m->Next) {
    if (m->Done != 0) continue;
    if (m->RetryPending == 0 || TimeDateCompare(&m->NextRetry, &now) <= 0) {
      m->TryXmit = 1;
      needed = TRUE_;
    }
  }
  return needed;
}

// The write-back and the load are stored in short update sections and one
// sync at the end (RefreshSections), so that a refresh costs one synced
// commit instead of one per message and the workers' records interleave
// with it.  Should a section's commit fail, nothing of it was stored: the
// records it loaded are forgotten (so that nothing is loaded twice).
// Messages written back as finished whose rewrite was not stored (their
// section's commit, or their own update, failed) are still held in the
// queue: they are given back to the waiting state one by one, at once or at
// a later refresh.  Recipients that a worker recorded as sent stay sent.
STATUS WQOutbUpdateDomainList(DomainList* list) {
  ReleaseUnreleased(list);
  std::vector<Finished> finished;
  STATUS sts = NOERROR;
  STATUS endSts = NOERROR;
  {
    RefreshSections sections(list, &finished);
    sts = WriteBackDomainList(list, &finished, &sections);
    const STATUS splitSts = sections.Split();
    if (sts == NOERROR) sts = splitSts;
    if (sts == NOERROR) sts = LoadFromWorkQueue(list, &sections);
    endSts = sections.Finish();
    if (sts == NOERROR) sts = endSts;
  }
  // A finished message whose rewrite was not stored is still held; so is
  // every one of a refresh whose final sync failed.
  bool lost = false;
  for (const Finished& f : finished) {
    if (f.saved && endSts == NOERROR) continue;
    lost = true;
    if (list->unreleased == nullptr || !DAAddEntry(&list->unreleased, &f.noteID))
      AddInLogMessageText("Outbound queue message %lu stays held until sendcontrol starts again", endSts,
                          static_cast<unsigned long>(f.noteID));
  }
  if (lost) ReleaseUnreleased(list);
  if (sts != NOERROR) return sts;
  if (DebugOn()) {
    sts = WQDumpDomainList(list);
    if (sts != NOERROR) return sts;
  }
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b)
    for (DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next)
      if (WQDoesDomainNeedProcessing(d)) return WQ_MAIL_PENDING;
  return WQ_NO_MAIL_PENDING;
}

DWORD WQOutbDueMessageCount(DomainList* list) {
  DWORD due = 0;
  if (list->buckets == nullptr) return 0;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b)
    for (const DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next)
      if (d->OSHLock == 0)
        for (const MsgRecord* m = d->FirstMsg; m != nullptr; m = m->Next)
          if (m->Done == 0 && (m->RetryPending == 0 || TimeDateCompare(&m->NextRetry, &now) <= 0)) ++due;
  return due;
}

namespace {

// True when another record of the same next hop is marked for a worker
// (such records share the bucket).
bool HopHeldElsewhere(const DomainList* list, const DomainRecord* d) {
  for (const DomainRecord* o = list->buckets[d->HashValue]; o != nullptr; o = o->Next)
    if (o != d && o->OSHLock != 0 && o->DomainNameLen == d->DomainNameLen &&
        std::memcmp(o->DomainName, d->DomainName, d->DomainNameLen) == 0)
      return true;
  return false;
}

}  // namespace

// A next hop that no worker holds goes first, so that the workers spread
// over the waiting next hops instead of two of them sending to one while
// another hop waits; a held hop's second record is chosen only when no
// other next hop needs work.
STATUS WQOutbGetSafeMessageListHandle(DomainList* list, HANDLE* hRecord, char** name, WORD* nameLen) {
  DomainRecord* chosen = nullptr;
  bool free = false;   // chosen's next hop is held by no worker
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS && !free; ++b) {
    for (DomainRecord* d = list->buckets[b]; d != nullptr && !free; d = d->Next) {
      if (!WQDoesDomainNeedProcessing(d)) continue;
      if (DebugOn())
        AddInLogMessageText("<DEBUG> WQ:DomainNeedsProc: hDRec: %lu", NOERROR, static_cast<unsigned long>(d->Handle));
      free = !HopHeldElsewhere(list, d);
      if (chosen == nullptr || free) chosen = d;
    }
  }
  if (chosen == nullptr) return WQ_NOTHING_TO_DISPATCH;
  chosen->OSHLock = 1;
  *hRecord = chosen->Handle;
  *name = chosen->DomainName;
  *nameLen = chosen->DomainNameLen;
  return NOERROR;
}

STATUS WQOutbReleaseDomainRecord(DomainList* list, HANDLE hRecord) {
  if (list->buckets == nullptr || hRecord == NULLHANDLE) return NOERROR;
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b) {
    for (DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next) {
      if (d->Handle != hRecord) continue;
      for (MsgRecord* m = d->FirstMsg; m != nullptr; m = m->Next) {
        m->OSHLock = 0;
        m->NextWorker = nullptr;
        if (m->TryXmit == 1) m->Done = 1;
      }
      d->FirstMsgWorker = nullptr;
      d->OSHLock = 0;
      return NOERROR;
    }
  }
  return ERR_WQ_DOMAIN_LOCK;
}

bool WQOutbDomainRecordMarked(const DomainList* list, HANDLE hRecord) {
  if (list->buckets == nullptr || hRecord == NULLHANDLE) return false;
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b)
    for (const DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next)
      if (d->Handle == hRecord) return d->OSHLock != 0;
  return false;
}

DWORD WQDomainRecordCount(const DomainList* list) {
  DWORD n = 0;
  if (list->buckets == nullptr) return 0;
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b)
    for (const DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next) ++n;
  return n;
}

DWORD WQLoadedMsgCount(const DomainList* list) { return list->loaded ? DAGetNumberOfEntries(list->loaded) : 0; }

STATUS WQDumpDomainList(DomainList* list) {
  AddInLogMessageText("<DEBUG>  Domain List Dump", NOERROR);
  AddInLogMessageText("<DEBUG> ------------------", NOERROR);
  bool any = false;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  for (DWORD b = 0; b < WQ_DOMAIN_BUCKETS; ++b) {
    for (DomainRecord* d = list->buckets[b]; d != nullptr; d = d->Next) {
      any = true;
      const std::string name(d->DomainName, d->DomainNameLen);
      AddInLogMessageText("<DEBUG> DomainName: %s", NOERROR, name.c_str());
      AddInLogMessageText("<DEBUG> Flags     : %lux", NOERROR, static_cast<unsigned long>(d->Flags));
      AddInLogMessageText("<DEBUG> HashValue : %lu", NOERROR, static_cast<unsigned long>(d->HashValue));
      AddInLogMessageText("<DEBUG> Bucket    : %lu", NOERROR, static_cast<unsigned long>(b));
      AddInLogMessageText("<DEBUG> Handle    : %lu", NOERROR, static_cast<unsigned long>(d->Handle));
      AddInLogMessageText("<DEBUG> OSHLock   : %lu", NOERROR, static_cast<unsigned long>(d->OSHLock));
      for (MsgRecord* m = d->FirstMsg; m != nullptr; m = m->Next) {
        AddInLogMessageText("<DEBUG> --------------------------", NOERROR);
        AddInLogMessageText("<DEBUG>   MsgID     : %lu", NOERROR, static_cast<unsigned long>(m->MsgID));
        AddInLogMessageText("<DEBUG>   Handle    : %lu", NOERROR, static_cast<unsigned long>(m->Handle));
        AddInLogMessageText("<DEBUG>   TryXmit   : %lu", NOERROR, static_cast<unsigned long>(m->TryXmit));
        AddInLogMessageText("<DEBUG>   OSHLock   : %lu", NOERROR, static_cast<unsigned long>(m->OSHLock));
        AddInLogMessageText("<DEBUG>   Done      : %lu", NOERROR, static_cast<unsigned long>(m->Done));
        AddInLogMessageText("<DEBUG>   ErrorCode : %lu", NOERROR, static_cast<unsigned long>(m->ErrorCode));
        AddInLogMessageText("<DEBUG>   Retries   : %lu", NOERROR, static_cast<unsigned long>(m->Retries));
        char secs[32] = "First Time";
        if (m->RetryPending)
          std::snprintf(secs, sizeof secs, "%d", static_cast<int>(TimeDateDifference(&m->NextRetry, &now)));
        AddInLogMessageText("<DEBUG>   SecsTillNextRetry : %s", NOERROR, secs);
        std::string idx;
        const DWORD n = DAGetNumberOfEntries(m->RecipEntries);
        for (DWORD i = 0; i < n; ++i)
          idx += std::to_string(static_cast<const MsgRecipEntry*>(DAGetEntry(m->RecipEntries, static_cast<WORD>(i)))->RecipNum) + ",";
        if (!idx.empty()) idx.pop_back();
        AddInLogMessageText("<DEBUG>   RecipIndex: %s", NOERROR, idx.c_str());
      }
      AddInLogMessageText("<DEBUG>   -------------------------", NOERROR);
    }
  }
  if (!any) AddInLogMessageText("<DEBUG> List Empty", NOERROR);
  AddInLogMessageText("<DEBUG>\n", NOERROR);
  return NOERROR;
}

// The delivery report task inside a fresh framework and a seeded data
// directory: its control block started, its four databases open, and
// helpers that write queued messages and SMTP.BOX documents directly and
// read back what the task posted in MAIL.BOX.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "addin.h"
#include "mailitems.h"
#include "mailmsg.h"
#include "osmem.h"
#include "ctx_test_fixture.h"
#include "datadir_seed.h"
#include "mta_log.h"
#include "mta_util.h"
#include "rpt.h"
#include "seed_util.h"
#include "test_files.h"
#include "wqs.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

struct RptRecip {
  RptRecip(std::string a, WORD r = 0, std::string o = {})
      : addr(std::move(a)), reason(r), orig(std::move(o)) {}
  std::string addr;
  WORD reason = 0;   // non-zero: failed with this reason
  std::string orig;  // original address (outbound); addr when empty
};

// A test writes through the handles in b, runs the task with the task cookie and reads the outcome
// back by note ID. b stays null until start-up has succeeded, and TearDown relies on that.
class RptTest : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;
  RPTCntrl_t* b = nullptr;

  // Configuration a test may change before SetUp's start-up (override).
  virtual void Configure(Config& c) {
    // SetUp calls this after the global block exists and before RPTStartup, so start-up sees the
    // values. An override replaces all of them unless it calls this one first. The administrator
    // test looks for the name Alice Admin in the notice it reads back.
    c.admin_count = 1;
    std::snprintf(c.administrators[0], sizeof c.administrators[0], "%s", "Alice Admin");
    c.SMTPPollingPeriod = 60;
    c.SMTPRetryAttempts = 3;
    c.SMTPMessageContent = 1;
    c.SMTPTavornDomainSepChar = '@';
    std::snprintf(c.Domain, sizeof c.Domain, "%s", "Acme");
    std::snprintf(c.SMTPFullHostDomain, sizeof c.SMTPFullHostDomain, "%s", "relay.example.test");
  }

  void SetUp() override {
    FrameworkEnv::SetUp();
    // The environment of the test run has to supply MAILRELAY_BIN, whose value is passed on here
    // under another name.
    setenv("KORVEL_CLS", std::getenv("MAILRELAY_BIN"), 1);
    SMLSResetProcessState();
    // A failed ASSERT leaves SetUp at once: the test body is skipped, but TearDown still runs and
    // finds b null if the block was not yet reached.
    ASSERT_EQ(SeedDataDirectory(dir.c_str()), NOERROR);
    CreateBlock(4);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "rpt", &task), NOERROR);
    // Reports carry this name in From, and the state 5 report test compares it literally.
    std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", "CN=relay1/O=Acme");
    Configure(pGlobCtx->config);
    ASSERT_EQ(WQInit(), NOERROR);
    ASSERT_EQ(RPTStartup(task), NOERROR);
    b = RPTBlock(task);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(RPTOpenAllDbs(task), NOERROR);
  }
  void TearDown() override {
    // With b null there is no control block to take apart. Otherwise the cookie is cleared last,
    // because RPTCloseAllDbs is given only the task and not the block.
    if (b != nullptr) {
      RPTCloseAllDbs(task);
      if (b->i18n) MTAi18nClose(b->i18n);
      MTSClose(&b->mts);
      MTAFreeGSM(b->gsm, task);
      mtaPutClientCookie(task, 0);
    }
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  // A statistic that cannot be read counts as 0, so a test can subtract a value taken before a
  // pass even if the pass is what creates it.
  static LONG Stat(const char* name) {
    LONG v = 0;
    if (StatQuery("MTA", name, &v) != NOERROR) v = 0;
    return v;
  }
  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }

  // A queued inbound message in `state`.
  NOTEID Inbound(WORD state, const std::string& from, const std::vector<RptRecip>& recips,
                 const std::string& body, const char* nhe = nullptr, WORD ndr = 0) {
    WQMsg m{};
    EXPECT_EQ(WQCreateMessage(&b->inbQueue, WQ_MSGTYPE_SIMPLE, WQ_ORIG_SMTP, state, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQInbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQInbAddFromItem(&m, from.data(), static_cast<WORD>(from.size())), NOERROR);
    for (WORD g = 0; g < recips.size(); ++g) {
      const RptRecip& r = recips[g];
      EXPECT_EQ(WQInbAppendRecipientsList(&m, r.addr.data(), static_cast<WORD>(r.addr.size())), NOERROR);
      // The append call takes no reason, so the recipient just added is fetched again by its index
      // g and edited in place. recipsChanged is set by hand because this edit bypasses the queue's
      // own calls.
      if (r.reason) {
        WQSRecipData* rd = nullptr;
        EXPECT_EQ(WQSGetRecipientData(&m.wqs, g, &rd), NOERROR);
        rd->state = WQ_RCPT_FAILED_REASON;
        rd->reason = r.reason;
        m.wqs.recipsChanged = TRUE_;
      }
    }
    if (nhe) { EXPECT_EQ(WQInbAppendNextHop(&m, nhe, static_cast<WORD>(std::strlen(nhe))), NOERROR); }
    m.wqs.image.info.ndrReason = ndr;
    // The body goes in by pieces of at most WQ_MAX_CHUNK bytes: one of WQ_MAX_CHUNK + 10 bytes
    // takes two calls, the second with 10. An empty body takes none.
    for (std::size_t off = 0; off < body.size(); off += WQ_MAX_CHUNK)
      EXPECT_EQ(WQInbAppendSMTPBody(&m, body.data() + off,
                                    static_cast<DWORD>(std::min<std::size_t>(WQ_MAX_CHUNK, body.size() - off))),
                NOERROR);
    EXPECT_EQ(WQInbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  // A queued outbound copy in `state`.
  NOTEID Outbound(WORD state, DWORD originator, const std::string& from, const std::vector<RptRecip>& recips,
                  DWORD source, DWORD flags, WORD ndr = 0, const char* err = nullptr,
                  const std::string& body = "Subject: x\r\n\r\nbody\r\n", bool reported = false) {
    WQMsg m{};
    EXPECT_EQ(WQCreateMessage(&b->outbQueue, WQ_MSGTYPE_EXTENDED, originator, state, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQOutbAddFromItem(&m, from.data(), static_cast<WORD>(from.size())), NOERROR);
    EXPECT_EQ(WQInbOutbSetMessageInfo(&m, source, 0, 0, 0, 3, flags), NOERROR);
    m.wqs.image.info.ndrReason = ndr;
    m.wqs.image.info.originator = originator;
    for (const RptRecip& r : recips) {
      const std::string hop = r.addr.substr(r.addr.find('@') + 1);
      const std::string orig = r.orig.empty() ? r.addr : r.orig;
      EXPECT_EQ(WQOutbAppendRecipientsList(&m, r.addr.data(), static_cast<WORD>(r.addr.size()), hop.data(),
                                           static_cast<WORD>(hop.size()), orig.data(), static_cast<WORD>(orig.size()),
                                           WQ_NEXTHOP_DOMAIN, r.reason),
                NOERROR);
    }
    // The pointer decides, not the length: an empty err is still handed over as a block of length
    // 0, which is a different case from passing null.
    if (err) { EXPECT_EQ(WQSAddDataBlock(&m.wqs, FALSE_, WQ_ITEM_ERRSTR, err, static_cast<WORD>(std::strlen(err))), NOERROR); }
    // Puts the copy in the condition a stopped task leaves behind: its report is posted, its purge
    // still to come.
    if (reported) { EXPECT_EQ(WQSAddDataBlock(&m.wqs, FALSE_, WQ_ITEM_REPORTED, "1", 1), NOERROR); }
    EXPECT_EQ(WQOutbAppendSMTPBody(&m, body.data(), static_cast<DWORD>(body.size())), NOERROR);
    EXPECT_EQ(WQOutbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  // An SMTP.BOX document as the router leaves it and xlateout marks it.
  NOTEID Source(const char* form = "Memo", int copies = 1, bool loopStop = false, bool withRecipients = true) {
    seed::Doc d(b->hSmtpBox);
    d.Text("Form", form).List("From", {"CN=Bob User/O=Acme"}).List("FromDomain", {"Acme"});
    d.List("SendTo", {"carol@far.example"}).Text("Subject", "Quarterly figures");
    if (withRecipients) d.List("Recipients", {"carol@far.example", "dave@far.example"});
    // A negative copies leaves the count item out altogether, which is not the same as a count of
    // 0.
    if (copies >= 0) d.Number(MAIL_OCHCOPIES_ITEM, copies);
    d.Number(MAIL_OCHSTATE_ITEM, 4);
    if (loopStop) d.Text(RPT_ITEM_LOOPSTOP, "1");
    EXPECT_EQ(d.Save(), NOERROR);
    // The ID is read after Save. Callers keep it to look the document up later and to name it as
    // the source in Outbound.
    NOTEID id = 0;
    ZDBNoteGetInfo(d.note(), _NOTE_ID, &id);
    return id;
  }

  // Every document of a database, by its items' texts (first entries).
  struct DocView {
    // Both maps are keyed by item name, so several items of one name share an entry. The text
    // comes from a lookup by name, the type from the last such item scanned.
    std::map<std::string, std::string> text;
    std::map<std::string, WORD> type;
  };
  // A search visits the documents, and a scan inside it visits the items of each. Both callbacks
  // are plain functions without captures, so their state travels through the void pointer: ctx for
  // the search, self for the scan.
  std::vector<DocView> Docs(HANDLE db, std::vector<std::vector<std::string>>* recipients = nullptr) const {
    struct Ctx {
      HANDLE db;
      std::vector<DocView>* out;
      std::vector<std::vector<std::string>>* recips;
    };
    std::vector<DocView> out;
    Ctx ctx{db, &out, recipients};
    ZDBSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, const SEARCH_MATCH* m) -> STATUS {
          auto* c = static_cast<Ctx*>(p);
          HANDLE note = NULLHANDLE;
          // A document that cannot be opened is left out, and NOERROR lets the search go on to the
          // next.
          if (ZDBNoteOpen(c->db, m->NoteID, 0, &note) != NOERROR) return NOERROR;
          DocView v;
          std::pair<HANDLE, DocView*> self(note, &v);
          ZDBItemScan(
              note,
              [](void* q, BLOCKID, const char* name, WORD nameLen, WORD, WORD type, BLOCKID, DWORD) -> STATUS {
                auto* dv = static_cast<std::pair<HANDLE, DocView*>*>(q);
                // The name comes with a length, so it is copied into a string to get the
                // terminator that the lookup by name needs.
                std::string n(name, nameLen);
                char buf[1024];
                ZDBItemGetText(dv->first, n.c_str(), buf, sizeof buf);
                dv->second->text[n] = buf;
                dv->second->type[n] = type;
                return NOERROR;
              },
              &self);
          // One list is pushed per document, even an empty one, so recipients[i] belongs to the
          // i-th document returned, provided the caller passes in an empty vector.
          if (c->recips) {
            std::vector<std::string> r;
            for (WORD i = 0; i < ZDBItemGetTextListEntries(note, "Recipients"); ++i) {
              char buf[512];
              ZDBItemGetTextListEntry(note, "Recipients", i, buf, sizeof buf);
              r.push_back(buf);
            }
            c->recips->push_back(r);
          }
          c->out->push_back(v);
          ZDBNoteClose(note);
          return NOERROR;
        },
        &ctx, nullptr);
    return out;
  }
  int CountForm(const std::vector<DocView>& docs, const std::string& form) const {
    // A document without a Form item is passed over; count is asked first because at would throw.
    int n = 0;
    for (const auto& d : docs)
      if (d.text.count("Form") && d.text.at("Form") == form) ++n;
    return n;
  }
  // The state of a queued document, -1 when it is gone.
  static int QueueState(HANDLE db, NOTEID id) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) return -1;
    // -1 also comes back for a document that opens but has no status item.
    const LONG s = ZDBItemGetLong(note, WQ_ITEM_STATUS, -1);
    ZDBNoteClose(note);
    return s;
  }
  static bool Exists(HANDLE db, NOTEID id) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) return false;
    ZDBNoteClose(note);
    return true;
  }
  static std::string ItemText(HANDLE db, NOTEID id, const char* item) {
    HANDLE note = NULLHANDLE;
    // Keeps a document that cannot be opened apart from one whose item reads as empty text; the
    // outcome table expects both values for RoutingState.
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) return "<gone>";
    char buf[512];
    ZDBItemGetText(note, item, buf, sizeof buf);
    ZDBNoteClose(note);
    return buf;
  }
};

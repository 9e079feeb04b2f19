// The inbound conversion task inside a fresh framework: a data directory
// seeded as `tavorn init` seeds it (address book, MIME tables, MAIL.BOX),
// the two work queues, the configuration read as the controller reads it,
// and the task's context; messages are queued as the SMTP server queues
// them, a pass is run in-process, and the results are read back from
// MAIL.BOX and both queues.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ctx_test_fixture.h"
#include "datadir_seed.h"
#include "ic.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "test_files.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "wqs.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbobject.h"
#include "osmem.h"
#include "ods.h"
#include "rtstream.h"
#include "rtrecords.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace ictest {

// The standard output of a shell command; *rc its exit status when asked.
inline std::string RunCommand(const std::string& cmd, int* rc = nullptr) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The base64 of in as a MIME body carries it: lines of 76 characters and
// a last one, each ended by CRLF.
inline std::string B64(const std::string& in) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < in.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? a[v & 63] : '=';
    if (i % 57 == 54) out += "\r\n";
  }
  return out + "\r\n";
}

// One document of MAIL.BOX: its items by name (text lists and texts as
// their entries; a time as "TIME"), and its "Body" items' raw bytes.
struct MailDoc {
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, WORD> types;
  std::map<std::string, WORD> flags;
  std::vector<std::string> bodies;
  // The "$FILE" items in order: attachment file name and bytes.
  std::vector<std::pair<std::string, std::string>> files;
  TIMEDATE posted{};
  bool Has(const std::string& n) const { return items.count(n) != 0; }
  std::string First(const std::string& n) const {
    auto it = items.find(n);
    return it == items.end() || it->second.empty() ? "" : it->second[0];
  }
  // The text runs of the rich-text Body (bytes >= 32 of the records, in order).
  std::string BodyText() const {
    std::string all;
    for (const std::string& b : bodies) all += b;
    return all;
  }
  // The text of the rich-text Body in the server's charset: the text
  // records, a line end per paragraph, an attachment icon as a line
  // "[attachment LABEL]".
  std::string Text() const {
    std::string out;
    for (const std::string& b : bodies) {
      const BYTE* stream = reinterpret_cast<const BYTE*>(b.data());
      const DWORD size = static_cast<DWORD>(b.size());
      for (DWORD at = 0; at < size;) {
        RT_RECORD rec;
        const char* why = "";
        if (!RTRecordAt(stream, size, at, &rec, &why)) return out + "\n(a damaged record)\n";
        const ODS_KIND* k = ODSKindOfKey(rec.Key);
        if (k && std::strcmp(k->Name, "PARAGRAPH") == 0 && !out.empty()) {
          out += "\n";
        } else if (k && k->Tail == RTTail::Text && rec.Length >= ODSLength(k->Type)) {
          std::vector<BYTE> host(RTHostLength(rec));
          RTRecordToHost(rec, host.data());
          std::string text(reinterpret_cast<const char*>(host.data() + k->HostLength), host.size() - k->HostLength);
          // A NUL in a text record is a line break within its paragraph.
          for (char& c : text)
            if (c == '\0') c = '\n';
          out += text;
        } else if (k && std::strcmp(k->Name, "HOTSPOT_BEGIN") == 0 && rec.Length >= ODSLength(k->Type)) {
          std::vector<BYTE> host(RTHostLength(rec));
          RTRecordToHost(rec, host.data());
          WORD counted = 0;
          std::memcpy(&counted, host.data() + offsetof(RT_HOTSPOT_BEGIN, DataLength), sizeof counted);
          const size_t tail = host.size() - k->HostLength;
          std::string label(reinterpret_cast<const char*>(host.data() + k->HostLength), std::min<size_t>(counted, tail));
          for (char& c : label)
            if (c == '\0') c = ' ';
          out += "\n[attachment " + label + "]\n";
        }
        at = RTNextOffset(rec, size);
      }
    }
    return out;
  }
};

// One queued message: its state, its recipients' states and reasons.
struct QueuedState {
  WORD state = 0;
  std::vector<DWORD> recipStates;
  std::vector<DWORD> recipReasons;
  std::vector<DWORD> recipKinds;
  std::vector<std::string> recipAddrs;
  std::vector<std::string> recipHops;
  std::string from;
  std::string nhe;
  WORD retriesLeft = 0;
  WORD reason = 0;  // the message's own reason (state 9)
};

struct QueuedMsg {
  std::string from;
  std::vector<std::string> recipients;
  std::string text;  // the whole DATA (header block, blank line, body) with CRLF
  bool trusted = true;
  bool markTrusted = true;  // write the trust item at all
  WORD retries = 2;
};

class ICTaskTest : public FrameworkEnv {
 protected:
  static constexpr size_t kChunk = 4096;
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;
  bool begun = false;

  void SetUp() override {
    char tmpl[] = "/tmp/xlateinXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    setenv("TAVORN_DATA", dir.c_str(), 1);
    const char* pairs[] = {"Directory", dir.c_str(), "ServerName", "CN=Relay/O=Acme", "Domain", "Local"};
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 3), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    ASSERT_EQ(SeedDataDirectory(dir.c_str()), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
    SMLSResetProcessState();
    CreateBlock(4);
    std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", "CN=Relay/O=Acme");
    MTACFinit(pGlobCtx);
    ASSERT_EQ(MTACFGetConfigData(&pGlobCtx->config), NOERROR);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlatein", &task), NOERROR);
    // Programs and data files beside the test binaries' programs.
    setenv("LD_LIBRARY_PATH", MAILRELAY_TEST_BIN_DIR, 1);
  }

  void TearDown() override {
    if (begun) ICTaskEnd(task);
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  Config& Cfg() { return pGlobCtx->config; }
  std::string Host() const { return pGlobCtx->config.SMTPFullHostDomain; }

  void Begin() {
    ASSERT_EQ(ICTaskBegin(task), NOERROR) << ServerLog();
    begun = true;
  }

  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }

  // Files of the attachments' temporary kind in the work directory.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> found;
    if (DIR* d = opendir(Cfg().SMTPWork)) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, IC_TEMP_PREFIX, sizeof IC_TEMP_PREFIX - 1) == 0) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }

  static std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  NOTEID Queue(const QueuedMsg& q) {
    WQSQueue inq{};
    EXPECT_EQ(WQInbOpenMessageQueue(&inq), NOERROR);
    WQMsg m{};
    EXPECT_EQ(WQInbCreateMessage(&inq, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQInbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQInbAddFromItem(&m, q.from.c_str(), static_cast<WORD>(q.from.size())), NOERROR);
    for (const std::string& r : q.recipients)
      EXPECT_EQ(WQInbAppendRecipientsList(&m, r.c_str(), static_cast<WORD>(r.size())), NOERROR);
    // In chunks, as the SMTP server stores them.
    for (size_t at = 0; at < q.text.size(); at += kChunk) {
      const size_t n = std::min(kChunk, q.text.size() - at);
      EXPECT_EQ(WQInbAppendSMTPBody(&m, q.text.data() + at, static_cast<DWORD>(n)), NOERROR);
    }
    EXPECT_EQ(WQInbStampPostedDateItem(&m), NOERROR);
    WQInbOutbSetMessageInfo(&m, 0, 0, 0, 0, q.retries, 0);
    if (q.markTrusted) { EXPECT_EQ(WQInbAddPeerTrustedItem(&m, q.trusted ? TRUE_ : FALSE_), NOERROR); }
    EXPECT_EQ(WQInbCloseMessage(&m), NOERROR);
    const std::vector<NOTEID> ids = Ids(inq.hDB);
    WQInbCloseMessageQueue(&inq);
    return ids.empty() ? 0 : ids.back();
  }

  STATUS Pass() { return ICMainLoop(task); }

  // Sets an item of this server's seeded connection document (type 4).
  void SetConnectionItem(const char* item, const char* value) {
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    bool found = false;
    for (NOTEID id : Ids(db)) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
      char form[64] = {};
      ZDBItemGetText(note, "Form", form, sizeof form);
      if (std::string(form) == "Connection") {
        ASSERT_EQ(ZDBItemSetText(note, item, value, 0xFFFF), NOERROR);
        ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
        found = true;
      }
      ZDBNoteClose(note);
    }
    ZDBDbClose(db);
    ASSERT_TRUE(found);
  }

  // Every document of a database, oldest first.
  static std::vector<NOTEID> Ids(HANDLE db) {
    std::vector<NOTEID> ids;
    auto proc = [](void* p, const SEARCH_MATCH* m) -> STATUS {
      static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
      return NOERROR;
    };
    ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, proc, &ids, nullptr);
    return ids;
  }

  std::vector<MailDoc> MailBox() {
    std::vector<MailDoc> docs;
    HANDLE db = NULLHANDLE;
    if (ZDBDbOpen("MAIL.BOX", &db) != NOERROR) return docs;
    for (NOTEID id : Ids(db)) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
      MailDoc d;
      struct Scan {
        MailDoc* doc;
        HANDLE db;
      } scan{&d, db};
      ZDBItemScan(note, [](void* p, BLOCKID, const char* name, WORD nameLen, WORD flags, WORD type, BLOCKID value,
                           DWORD valueLen) -> STATUS {
        MailDoc& doc = *static_cast<Scan*>(p)->doc;
        std::string n(name, nameLen);
        doc.types[n] = type;
        doc.flags[n] = flags;
        const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value)) + 2;
        const DWORD len = valueLen - 2;
        auto& entries = doc.items[n];
        if (type == TYPE_TEXT) {
          entries.emplace_back(reinterpret_cast<const char*>(v), len);
        } else if (type == TYPE_TEXT_LIST) {
          const WORD count = static_cast<WORD>(v[0] | (v[1] << 8));
          const BYTE* t = v + 2 + 2 * count;
          for (WORD i = 0; i < count; ++i) {
            const WORD l = static_cast<WORD>(v[2 + 2 * i] | (v[3 + 2 * i] << 8));
            entries.emplace_back(reinterpret_cast<const char*>(t), l);
            t += l;
          }
        } else if (type == TYPE_TIME) {
          std::memcpy(&doc.posted, v, sizeof(TIMEDATE));
          entries.emplace_back("TIME");
        } else if (type == TYPE_COMPOSITE) {
          doc.bodies.emplace_back(reinterpret_cast<const char*>(v), len);
        } else if (type == TYPE_OBJECT) {
          ZDBFILEINFO fi{};
          if (ZDBFileInfoRead(v - 2, valueLen, &fi) == NOERROR) {
            std::string bytes;
            HANDLE h = NULLHANDLE;
            if (fi.FileSize && ZDBDbReadObject(static_cast<Scan*>(p)->db, fi.ObjectID, 0, fi.FileSize, &h) == NOERROR) {
              const char* b = static_cast<const char*>(OSLockObject(h));
              if (b) bytes.assign(b, fi.FileSize);
              OSUnlockObject(h);
              OSMemFree(h);
            }
            doc.files.emplace_back(std::string(fi.FileName, fi.FileNameLength), bytes);
          }
        }
        OSUnlockBlock(value);
        return NOERROR;
      }, &scan);
      ZDBNoteClose(note);
      docs.push_back(d);
    }
    ZDBDbClose(db);
    return docs;
  }

  // Every message of a queue ("smtpibwq.zdb" or "smtpobwq.zdb"), oldest first.
  std::vector<QueuedState> Queued(bool inbound) {
    std::vector<QueuedState> out;
    WQSQueue q{};
    const STATUS opened = inbound ? WQInbOpenMessageQueue(&q) : WQOutbOpenMessageQueue(&q);
    if (opened != NOERROR) return out;
    for (NOTEID id : Ids(q.hDB)) {
      WQSMsg m{};
      if (WQSOpenMsgByMsgID(&q, id, &m) != NOERROR) continue;
      QueuedState s;
      DWORD state = 0;
      WQSGetDWORD(&m, "WQMsgStatus", &state);
      s.state = static_cast<WORD>(state);
      WQSMsgInfo* info = nullptr;
      WQSGetMsgInfo(&m, &info);
      if (info) {
        s.retriesLeft = info->retriesLeft;
        s.reason = info->ndrReason;
      }
      for (WORD i = 0;; ++i) {
        WQSRecipData* rd = nullptr;
        if (WQSGetRecipientData(&m, i, &rd) != NOERROR || !rd) break;
        s.recipStates.push_back(rd->state);
        s.recipReasons.push_back(rd->reason);
        s.recipKinds.push_back(rd->nextHopKind);
        WQRecipient r{};
        if (WQSGetRecipient(&m, i, &r) == NOERROR) {
          s.recipAddrs.emplace_back(r.addr ? r.addr : "", r.addr ? r.addrLen : 0);
          s.recipHops.emplace_back(r.nextHop ? r.nextHop : "", r.nextHop ? r.nextHopLen : 0);
        }
      }
      char from[1024] = {};
      WORD fromLen = 0;
      WQSGetDataBlock(&m, "WQFrom", from, sizeof from, &fromLen);
      s.from.assign(from, fromLen);
      char nhe[257] = {};
      WORD len = 0;
      WQSGetDataBlock(&m, "WQIBNHE", nhe, 256, &len);
      s.nhe.assign(nhe, len);
      WQSCloseMsg(&m);
      out.push_back(s);
    }
    if (inbound) {
      WQInbCloseMessageQueue(&q);
    } else {
      WQOutbCloseMessageQueue(&q);
    }
    return out;
  }
};

}  // namespace ictest

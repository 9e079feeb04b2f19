// The parts of the relay fixture that use the store: reading the inbound
// queue and editing the address book of a data directory.
#include "relay_fixture.h"

#include "osenv.h"
#include "osmem.h"
#include "wq_api.h"
#include "zdb.h"

namespace relaytest {

namespace {

// What ReadOne needs, passed through ZDBSearch's untyped param: the same queue opened twice, as a
// database for the items of a note and as a queue for the message body. It owns nothing;
// InboundQueue closes both after the search.
struct Reader {
  HANDLE db;
  const WQSQueue* queue;
  std::vector<Stored>* out;
};

// Returns NOERROR even for a note that cannot be opened, so that one unreadable message is left
// out and the search goes on. A message whose body cannot be opened is still listed, with size 0
// and empty text.
STATUS ReadOne(void* param, const SEARCH_MATCH* match) {
  auto* r = static_cast<Reader*>(param);
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(r->db, match->NoteID, 0, &note) != NOERROR) return NOERROR;
  Stored s;
  char from[512] = "";
  ZDBItemGetText(note, WQ_ITEM_FROM, from, sizeof from);
  s.from = from;
  s.state = ZDBItemGetLong(note, WQ_ITEM_STATUS, -1);
  ZDBNoteClose(note);
  s.bodySize = 0;
  WQSMsg m{};
  if (WQSOpenMsgByMsgID(r->queue, match->NoteID, &m) == NOERROR) {
    WQSDataStreamBlock dsb{};
    if (WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb) == NOERROR) {
      s.bodySize = WQSGetSizeOfDataStreamBlock(&dsb);
      // The text's head, enough to find a test's token in it.
      std::vector<char> buf(kStoredTextSize);
      WORD state = WQ_READ_MORE;
      DWORD n = 0;
      // One read, no loop: a body of 100000 bytes reports bodySize 100000 but gives at most 65536
      // bytes of text. If the read fails, the size stays and the text is empty.
      if (WQSGetDataStreamBlock(&m, &dsb, &state, buf.data(), kStoredTextSize, &n) == NOERROR) s.text.assign(buf.data(), n);
      WQSCloseDataStreamBlock(&dsb);
    }
    WQSCloseMsg(&m);
  }
  r->out->push_back(s);
  return NOERROR;
}

}  // namespace

// Points the whole test process at `dir` and leaves it there. The arena is created only when none
// is attached, so a test can call this repeatedly. An unopenable queue gives an empty result too,
// but also records a test failure.
std::vector<Stored> InboundQueue(const std::string& dir) {
  std::vector<Stored> q;
  OSSetDataDirectory(dir.c_str());
  if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
  WQSQueue queue{};
  HANDLE db = NULLHANDLE;
  if (WQInbOpenMessageQueue(&queue) != NOERROR || ZDBDbOpen("smtpibwq.zdb", &db) != NOERROR) {
    ADD_FAILURE() << "cannot open the inbound queue of " << dir;
    // The queue may already be open when only the database failed to open.
    if (queue.hDB) WQInbCloseMessageQueue(&queue);
    return q;
  }
  HANDLE formula = NULLHANDLE;
  WORD len = 0;
  Reader r{db, &queue, &q};
  if (ZDBFormulaCompile(nullptr, 0, "@All", 0xFFFF, &formula, &len, nullptr) == NOERROR) {
    EXPECT_EQ(ZDBSearch(db, formula, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, ReadOne, &r, nullptr),
              NOERROR);
    OSMemFree(formula);
  }
  ZDBDbClose(db);
  WQInbCloseMessageQueue(&queue);
  return q;
}

// A non-null `text` wins and `number` is then ignored. The document is the first match in $Servers
// for the ServerName of the data directory's settings.
void RelayFixture::SetServerItem(const char* item, double number, const char* text) {
  OSSetDataDirectory(dir.c_str());
  char server[256] = "";
  ASSERT_TRUE(OSGetEnvironmentString("ServerName", server, sizeof server));
  const char* items[] = {"ServerName"};
  HANDLE lookup = NULLHANDLE;
  ASSERT_EQ(NAMELookup(NULLHANDLE, "$Servers", server, 1, items, &lookup), NOERROR);
  const void* p = OSLockObject(lookup);
  // The id is copied out while the block is locked; 0 stands for no match and is refused once the
  // lookup is freed.
  const NOTEID id = NAMEGetMatchCount(p) ? NAMEGetNoteID(p, 0) : 0;
  OSUnlockObject(lookup);
  OSMemFree(lookup);
  ASSERT_NE(id, 0u);
  HANDLE db = NULLHANDLE, note = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  ASSERT_EQ(text ? ZDBItemSetText(note, item, text, 0xFFFF) : ZDBItemSetNumber(note, item, number), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

namespace {

std::string Renamed(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Collects the ids first and edits afterwards, so no note is updated while the search is running.
void RelayFixture::RenameInternetDomain(const std::string& from, const std::string& to) {
  OSSetDataDirectory(dir.c_str());
  if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
  HANDLE db = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  std::vector<NOTEID> ids;
  ZDBSearch(
      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* p, const SEARCH_MATCH* m) -> STATUS {
        static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
        return NOERROR;
      },
      &ids, nullptr);
  for (NOTEID id : ids) {
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    bool changed = false;
    for (const char* item : {"SMTPFullHostDomain", "InternetAddress", "SMTPDomainSuffixes"}) {
      const WORD n = ZDBItemGetTextListEntries(note, item);
      if (n == 0) continue;
      std::vector<std::string> values;
      for (WORD i = 0; i < n; ++i) {
        char buf[512] = "";
        const WORD len = ZDBItemGetTextListEntry(note, item, i, buf, sizeof buf);
        values.push_back(Renamed(std::string(buf, len), from, to));
      }
      // The suffixes are rebuilt as a list, the first value creating it and the others appended;
      // the other two items are written as a single text.
      if (std::string(item) == "SMTPDomainSuffixes") {
        for (std::size_t i = 0; i < values.size(); ++i)
          ASSERT_EQ(i == 0 ? ZDBItemCreateTextList(note, item, values[i].data(), static_cast<WORD>(values[i].size()))
                           : ZDBItemAppendTextList(note, item, values[i].data(), static_cast<WORD>(values[i].size()), FALSE_),
                    NOERROR);
      } else {
        ASSERT_EQ(ZDBItemSetText(note, item, values[0].data(), static_cast<WORD>(values[0].size())), NOERROR);
      }
      changed = true;
    }
    if (changed) { ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR); }
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
}

}  // namespace relaytest

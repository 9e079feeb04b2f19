// Copying a whole database: information text, identifier (set through
// libtavorn.so bound at run time), replica information, documents and
// access list arrive in a fresh database; a failing step is traced under
// its call's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctx_test_fixture.h"
#include "mta_log.h"
#include "mta_util.h"
#include "osstatus.h"
#include "test_files.h"
#include "zdb.h"

namespace {

// Adds a root task and tracing to the base environment. The block must exist before MTACreateCTX
// can take a slot in it, and the root's name is what log lines start with.
class DbCopyEnv : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    // Runs before and after each test, both times while the base environment is up.
    SMLSResetProcessState();
    CreateBlock(8);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    // The tests look for failure traces in the server log. A mask of 0 matches no trace class, so
    // without this line a missing trace would prove nothing.
    pGlobCtx->traceMask = MTA_TRACE_COMMON;
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  // Reads the file anew on each call, so the result holds what has been logged up to that moment.
  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }

  // A database with an information text, an identifier of its own, replica
  // information, two documents and an access list of two entries.
  void MakeSource(const char* name) {
    // The helper returns void because the ASSERT macros of GoogleTest need that. It leaves the
    // database closed, and the tests open it again by name.
    ASSERT_EQ(ZDBDbCreate(name, 0xFF01, FALSE_), NOERROR);
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen(name, &db), NOERROR);
    ASSERT_EQ(ZDBDbInfoSet(db, "Queue copy\ncategory\nclass\ndesign"), NOERROR);
    ASSERT_EQ(ZDBDbIDSet(db, &kID), NOERROR);
    DBREPLICAINFO replica{};
    // Differs from kID on purpose, so a copy that mixed up the identifier and the replica
    // identifier would show when read back. Flags and interval are non-zero so that untouched
    // defaults cannot pass.
    replica.ID = TIMEDATE{{0x1111, 0x2222}};
    replica.Flags = 0x0100;
    replica.CutoffInterval = 90;
    ASSERT_EQ(ZDBDbReplicaInfoSet(db, &replica), NOERROR);
    for (const char* subject : {"first", "second"}) {
      HANDLE note = NULLHANDLE;
      ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
      ASSERT_EQ(ZDBItemSetText(note, "Subject", subject, 0xFFFF), NOERROR);
      // The note reaches the database with this update, so it has to come before the close.
      ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
      ZDBNoteClose(note);
    }
    HANDLE acl = NULLHANDLE;
    // The list is edited in memory and reaches the database through ZDBDbStoreACL. The handle
    // stays with the caller, who frees it after storing.
    ASSERT_EQ(ZDBDbReadACL(db, &acl), NOERROR);
    ASSERT_EQ(ACLAddEntry(acl, "CN=Alice/O=Local", ACL_LEVEL_MANAGER, nullptr, 0), NOERROR);
    ASSERT_EQ(ACLAddEntry(acl, "-Default-", ACL_LEVEL_READER, nullptr, 0), NOERROR);
    ASSERT_EQ(ZDBDbStoreACL(db, acl, 0, 0), NOERROR);
    OSMemFree(acl);
    ZDBDbClose(db);
  }

  // Kept in the fixture so that MakeSource and the test bodies compare against the same value.
  static constexpr TIMEDATE kID{{0xCAFE0001, 0x00C0FFEE}};
};

// Search callback: param is the vector that Subjects hands to ZDBSearch. It just notes the id and
// returns NOERROR, with which the search goes on to the next match.
STATUS CollectSubject(void* param, const SEARCH_MATCH* match) {
  auto* out = static_cast<std::vector<NOTEID>*>(param);
  out->push_back(match->NoteID);
  return NOERROR;
}

// Works in two passes: the search collects ids, and the notes are opened once it has returned. The
// subjects come back in the order of the search.
std::vector<std::string> Subjects(HANDLE db) {
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectSubject, &ids, nullptr);
  std::vector<std::string> out;
  for (NOTEID id : ids) {
    HANDLE note = NULLHANDLE;
    // A note that fails to open is left out, so the list comes up short and the comparison in the
    // test fails.
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
    char buf[64];
    ZDBItemGetText(note, "Subject", buf, sizeof buf);
    out.push_back(buf);
    ZDBNoteClose(note);
  }
  return out;
}

}  // namespace

TEST_F(DbCopyEnv, CopyCarriesInformationIdentifierDocumentsAndAccessList) {
  MakeSource("source.zdb");
  // The target is created empty beforehand, since the copy works on two open handles and takes the
  // source first.
  ASSERT_EQ(ZDBDbCreate("copy.zdb", 0xFF01, FALSE_), NOERROR);
  HANDLE src = NULLHANDLE, dst = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("source.zdb", &src), NOERROR);
  ASSERT_EQ(ZDBDbOpen("copy.zdb", &dst), NOERROR);
  ASSERT_EQ(MTADbCopyExtended(root, src, dst, nullptr, NOTE_CLASS_ALL, 0, 0), NOERROR);
  ZDBDbClose(src);
  ZDBDbClose(dst);

  // Read back through a fresh handle.
  ASSERT_EQ(ZDBDbOpen("copy.zdb", &dst), NOERROR);
  char info[ZDB_INFO_SIZE] = {};
  ASSERT_EQ(ZDBDbInfoGet(dst, info), NOERROR);
  EXPECT_STREQ(info, "Queue copy\ncategory\nclass\ndesign");
  TIMEDATE id{};
  ASSERT_EQ(ZDBDbIDGet(dst, &id), NOERROR);
  EXPECT_EQ(std::memcmp(&id, &kID, sizeof id), 0);
  DBREPLICAINFO replica{};
  ASSERT_EQ(ZDBDbReplicaInfoGet(dst, &replica), NOERROR);
  EXPECT_EQ(replica.ID.Innards[0], 0x1111u);
  EXPECT_EQ(replica.Flags, 0x0100);
  EXPECT_EQ(replica.CutoffInterval, 90);
  EXPECT_EQ(Subjects(dst), (std::vector<std::string>{"first", "second"}));
  HANDLE acl = NULLHANDLE;
  ASSERT_EQ(ZDBDbReadACL(dst, &acl), NOERROR);
  WORD level = 0;
  EXPECT_EQ(ACLLookupAccess(acl, "CN=Alice/O=Local", &level), NOERROR);
  EXPECT_EQ(level, ACL_LEVEL_MANAGER);
  // This name is not in the list, so the answer comes from the -Default- entry. Together the two
  // lookups show that both entries were copied.
  EXPECT_EQ(ACLLookupAccess(acl, "CN=Someone/O=Else", &level), NOERROR);
  EXPECT_EQ(level, ACL_LEVEL_READER);
  OSMemFree(acl);
  ZDBDbClose(dst);
  // A failing step is traced with the word failed, so its absence shows that no step went wrong
  // unnoticed behind a NOERROR result.
  EXPECT_EQ(ServerLog().find("failed"), std::string::npos);
}

TEST_F(DbCopyEnv, FailingStepIsTracedUnderItsCallsName) {
  MakeSource("source.zdb");
  ASSERT_EQ(ZDBDbCreate("readonly.zdb", 0xFF01, FALSE_), NOERROR);
  HANDLE src = NULLHANDLE, dst = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("source.zdb", &src), NOERROR);
  // Opened for reading only: the first write, the information text, fails.
  ASSERT_EQ(ZDBDbOpenUntrusted((dir + "/readonly.zdb").c_str(), &dst), NOERROR);
  // The error has to reach the caller as well as the log.
  EXPECT_NE(MTADbCopyExtended(root, src, dst, nullptr, NOTE_CLASS_ALL, 0, 0), NOERROR);
  ZDBDbClose(src);
  ZDBDbClose(dst);
  char lead[256];
  const std::string log = ServerLog();
  // The lead-in is loaded from the message table and cut to the length returned, so the test keeps
  // working when its wording changes.
  const std::string text(lead, OSLoadString(NULLHANDLE, SMLS_TRACE_LEADIN, lead, sizeof lead));
  EXPECT_NE(log.find("MAILRELAY: " + text + "ZDBDbInfoSet() failed"), std::string::npos) << log;
  // Reading the information text succeeded, so the trace must name the write that failed and not
  // the read before it.
  EXPECT_EQ(log.find("ZDBDbInfoGet() failed"), std::string::npos) << log;
}

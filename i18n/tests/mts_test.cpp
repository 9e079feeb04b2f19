// MIME type and charset tables: the seeded tables load and every charset
// name of the charset modules resolves to the module's own id; documents
// that break a table's rules are refused with that rule's status; look-ups
// and their argument checks; nothing leaks on any path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "charsets.h"
#include "mts.h"
#include "osenv.h"
#include "osmem.h"
#include "seed_util.h"
#include "zdb.h"

namespace {

// Each test runs with a fresh data directory and a fresh shared arena. The tables that MTSInit
// loads are charged to that arena, so a test that leaves a handle open, or a load that fails
// halfway and keeps its memory, shows up as a difference in TearDown.
class MtsTest : public ::testing::Test {
 protected:
  std::string dir;
  // Taken after the arena exists, so the arena's own needs are in both figures and only the test's
  // allocations can make them differ.
  DWORD usedBefore = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/i18nmtsXXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Must come before any database is made: the tests name it by MTS_DATABASE alone and expect to
    // find it in this directory.
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    DWORD free = 0;
    OSSharedArenaUsage(&usedBefore, &free);
  }
  void TearDown() override {
    // Every path frees what it allocated.
    DWORD used = 0, free = 0;
    OSSharedArenaUsage(&used, &free);
    // Equality catches both memory left behind and memory given back twice.
    EXPECT_EQ(used, usedBefore);
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover file cannot end the test run.
    std::filesystem::remove_all(dir, ec);
  }

  // A table database of its two views, a valid file type and charset, and
  // one more document changed by `edit` (FileID or CharSet by `form`).
  void MakeTables(const char* form, const std::function<void(seed::Doc&)>& edit) {
    HANDLE db;
    ASSERT_EQ(seed::CreateDb(MTS_DATABASE, "MIME Tables", &db), NOERROR);
    // The formulas sort the documents by their Form item, so both kinds live in one database and a
    // broken document of one kind never reaches the other kind's view.
    ASSERT_EQ(seed::AddView(db, MTS_VIEW_FILEID, "Form = \"FileID\"", {}), NOERROR);
    ASSERT_EQ(seed::AddView(db, MTS_VIEW_CHARSET, "Form = \"CharSet\"", {}), NOERROR);
    auto fileType = [](seed::Doc& d) {
      d.Text("Form", "FileID")
          .Number("MTA_FileID_Value", 7)
          .Text("MTA_FileID_MIMEType", "application")
          .Text("MTA_FileID_MIMESubType", "pdf")
          .Text("MTA_FileID_Extension", "pdf")
          .Text("MTA_FileID_Description", "PDF document");
    };
    auto charset = [](seed::Doc& d) {
      d.Text("Form", "CharSet")
          .List("MTA_CharSetID", {"ISO-2022-JP", "csISO2022JP"})
          .Number("MTA_CharSetID_Value", CSID_ISO2022JP)
          .Number("MTA_CharSetID_IntReg", 1)
          .Text("MTA_CharSetID_Type", "M");
    };
    {
      // The braces end the Doc before ZDBDbClose gives up the database it was made on.
      seed::Doc d(db);
      fileType(d);
      ASSERT_EQ(d.Save(), NOERROR);
    }
    {
      seed::Doc d(db);
      charset(d);
      ASSERT_EQ(d.Save(), NOERROR);
    }
    // Without a form `edit` is not called, so callers may pass an empty function; calling one
    // would throw.
    if (form != nullptr) {
      seed::Doc d(db);
      if (std::strcmp(form, "FileID") == 0)
        fileType(d);
      else
        charset(d);
      // Runs after the valid values are set, so a case states just the item it changes and all
      // others still satisfy the rules.
      edit(d);
      ASSERT_EQ(d.Save(), NOERROR);
    }
    ZDBDbClose(db);
  }
};

// The charset records of the charset modules (name, charset id; id 0: the
// module converts the charset itself).
struct ModuleCharset {
  // Used in failure messages alone; the look-up goes by name.
  const char* module;
  const char* name;
  LONG CSID;
};
// Several names may share an id: euc-kr and x-euckr both give CSID_KSC5601. Spelling is mixed case
// on purpose of the look-up, which must ignore case.
const ModuleCharset kModuleCharsets[] = {
    {"us", "US-ASCII", CSID_ASCII},
    {"jp", "ISO-2022-JP", CSID_ISO2022JP},   {"jp", "x-sjis", CSID_SJIS},      {"jp", "x-euc-jp", CSID_EUCJP_JA},
    {"kr", "euc-kr", CSID_KSC5601},          {"kr", "x-euckr", CSID_KSC5601},     {"kr", "iso-2022-kr", CSID_NO_ID},
    {"tw", "x-big5", CSID_BIG5},          {"tw", "x-euctw", CSID_EUCTW},
    {"cn", "X-GBK", CSID_GB},
    {"lt", "ISO-8859-1", CSID_8859_1},      {"lt", "ISO-8859-2", CSID_8859_2},  {"lt", "ISO-8859-3", CSID_8859_3},
    {"lt", "ISO-8859-4", CSID_8859_4},      {"lt", "ISO-8859-5", CSID_8859_5},  {"lt", "ISO-8859-6", CSID_8859_6},
    {"lt", "ISO-8859-7", CSID_8859_7},      {"lt", "ISO-8859-8", CSID_8859_8},  {"lt", "ISO-8859-9", CSID_8859_9},
    {"lt", "KOI8-R", CSID_KOI8R},
    {"un", "unicode-1-1-utf-7", CSID_UTF7},
};

}  // namespace

TEST_F(MtsTest, SeededTablesLoadAndEveryModuleNameResolvesToTheModulesId) {
  ASSERT_EQ(seed::SeedMimeTables(), NOERROR);
  MTSHandle h;
  // Starts as a non-zero value, so the check for NOERROR below shows that MTSInit stores a status
  // on success too.
  STATUS core = 1;
  ASSERT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &h, &core), NOERROR);
  EXPECT_EQ(core, NOERROR);
  ASSERT_NE(h.fileIds, nullptr);
  ASSERT_NE(h.charSets, nullptr);
  EXPECT_GT(h.fileIds->count, 0u);
  EXPECT_GT(h.charSets->count, 0u);
  for (const ModuleCharset& m : kModuleCharsets) {
    // The look-up lowers its argument in place, so the constant name is copied first. The longest,
    // unicode-1-1-utf-7, takes 17 characters and a NUL.
    char name[MTS_CHARSET_NAME_SIZE];
    std::strcpy(name, m.name);
    MTSCharSetInfo info;
    STATUS status = 1;
    const STATUS s = MTSMapCSet2Id(&h, name, &info, &status);
    if (m.CSID == 0) {
      // Known to the tables it would lose the module's own converters.
      EXPECT_EQ(s, ERR_MTS_CHARSET_UNKNOWN) << m.module << ' ' << m.name;
      continue;
    }
    // Fatal, because the fields of info are compared next and mean nothing after a failed look-up.
    ASSERT_EQ(s, NOERROR) << m.module << ' ' << m.name;
    EXPECT_EQ(info.CSID, m.CSID) << m.module << ' ' << m.name;
    EXPECT_GT(info.length, 0) << m.name;
    EXPECT_EQ(info.length, std::strlen(info.name)) << m.name;
    EXPECT_NE(info.name[0], ' ') << m.name;
  }
  // Every seeded charset names its canonical name first, in lower case.
  const MTSCharSetEntry* e = h.charSets->entries();
  for (DWORD i = 0; i < h.charSets->count; ++i) {
    // Fatal, because names[0] is read below and exists only if the count is above 0.
    ASSERT_GT(e[i].nameCount, 0u);
    EXPECT_NE(e[i].CSID, 0);
    for (const char* p = e[i].names[0].name; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << e[i].names[0].name;
  }
  // Closing also clears the handle's fields, which lets the same variable go to MTSInit again, as
  // later tests do.
  EXPECT_EQ(MTSClose(&h), NOERROR);
  EXPECT_EQ(h.charSets, nullptr);
  EXPECT_EQ(h.fileIdHandle, NULLHANDLE);
}

TEST_F(MtsTest, CharsetLookUpGivesTheCanonicalNameAndLowersTheArgument) {
  MakeTables(nullptr, {});
  MTSHandle h;
  STATUS core;
  ASSERT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &h, &core), NOERROR);
  // This is the second name of the charset document, in another case. The answer must be the first
  // name of the list, lowered, so the caller gets one spelling whichever alias it asked with.
  char name[] = "CSISO2022JP";
  MTSCharSetInfo info;
  STATUS status;
  ASSERT_EQ(MTSMapCSet2Id(&h, name, &info, &status), NOERROR);
  EXPECT_STREQ(info.name, "iso-2022-jp");
  // The length leaves out the NUL: iso-2022-jp has 11 characters.
  EXPECT_EQ(info.length, 11);
  EXPECT_EQ(info.CSID, CSID_ISO2022JP);
  EXPECT_STREQ(name, "csiso2022jp");
  char unknown[] = "X-Unknown";
  EXPECT_EQ(MTSMapCSet2Id(&h, unknown, &info, &status), ERR_MTS_CHARSET_UNKNOWN);
  EXPECT_STREQ(unknown, "x-unknown");
  // info still held CSID_ISO2022JP from the look-up before, so a 0 here shows that a miss clears
  // it.
  EXPECT_EQ(info.CSID, 0);
  char other[] = "ABC";
  EXPECT_EQ(MTSMapCSet2Id(nullptr, other, &info, &status), ERR_MTS_BAD_ARGS);
  // Lowering comes before the check of the handle: even a refused call changes the name.
  EXPECT_STREQ(other, "abc");
  EXPECT_EQ(MTSMapCSet2Id(&h, nullptr, &info, &status), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSMapCSet2Id(&h, other, nullptr, &status), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSMapCSet2Id(&h, other, &info, nullptr), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSClose(&h), NOERROR);
  // Without a charset table nothing is known.
  ASSERT_EQ(MTSInit(MTS_FILEIDS, &h, &core), NOERROR);
  EXPECT_EQ(h.charSets, nullptr);
  // A table that was not asked for counts as one without entries, not as a bad argument.
  EXPECT_EQ(MTSMapCSet2Id(&h, other, &info, &status), ERR_MTS_CHARSET_UNKNOWN);
  EXPECT_EQ(MTSClose(&h), NOERROR);
}

// Each case adds one broken document to the valid ones. A single one is enough to refuse the whole
// table, and two statuses come back: the returned one tells which table failed, the core one which
// rule.
TEST_F(MtsTest, BrokenDocumentsAreRefusedWithTheirRulesStatus) {
  const std::string longName(32, 'x');
  // The numeric cases differ in width. 65536 has 0 in its low 16 bits and is refused like 0, but
  // 70000 would be cut to 4464, a plausible file id, so that value must be checked before it is
  // narrowed.
  struct Case {
    const char* what;
    const char* form;
    std::function<void(seed::Doc&)> edit;
    STATUS result;
    STATUS core;
  } cases[] = {
      {"file id 0", "FileID", [](seed::Doc& d) { d.Number("MTA_FileID_Value", 0); }, ERR_MTS_FILEIDS_READ,
       ERR_MTS_FILEID_VALUE},
      {"file id beyond 16 bits", "FileID", [](seed::Doc& d) { d.Number("MTA_FileID_Value", 70000); },
       ERR_MTS_FILEIDS_READ, ERR_MTS_FILEID_VALUE},
      {"empty MIME type", "FileID", [](seed::Doc& d) { d.Text("MTA_FileID_MIMEType", ""); }, ERR_MTS_FILEIDS_READ,
       ERR_MTS_FILEID_TYPE},
      {"no subtype", "FileID", [](seed::Doc& d) { ZDBItemDelete(d.note(), "MTA_FileID_MIMESubType", 0xFFFF); },
       ERR_MTS_FILEIDS_READ, ERR_MTS_FILEID_SUBTYPE},
      {"extension of 16", "FileID", [](seed::Doc& d) { d.Text("MTA_FileID_Extension", std::string(16, 'e')); },
       ERR_MTS_FILEIDS_READ, ERR_MTS_FILEID_EXTENSION},
      {"description of 32", "FileID", [&](seed::Doc& d) { d.Text("MTA_FileID_Description", longName); },
       ERR_MTS_FILEIDS_READ, ERR_MTS_FILEID_DESCRIPTION},
      {"charset id 0", "CharSet", [](seed::Doc& d) { d.Number("MTA_CharSetID_Value", 0); }, ERR_MTS_CHARSETS_READ,
       ERR_MTS_CHARSET_VALUE},
      {"no charset id", "CharSet", [](seed::Doc& d) { ZDBItemDelete(d.note(), "MTA_CharSetID_Value", 0xFFFF); },
       ERR_MTS_CHARSETS_READ, ERR_MTS_CHARSET_VALUE},
      {"no names", "CharSet", [](seed::Doc& d) { ZDBItemDelete(d.note(), "MTA_CharSetID", 0xFFFF); },
       ERR_MTS_CHARSETS_READ, ERR_MTS_CHARSET_NAMES},
      {"name of 32", "CharSet", [&](seed::Doc& d) { d.List("MTA_CharSetID", {"iso-2022-jp", longName}); },
       ERR_MTS_CHARSETS_READ, ERR_MTS_CHARSET_NAMES},
      {"registry 0", "CharSet", [](seed::Doc& d) { d.Number("MTA_CharSetID_IntReg", 0); }, ERR_MTS_CHARSETS_READ,
       ERR_MTS_CHARSET_INTREG},
      {"registry 0 in its 16 bits", "CharSet", [](seed::Doc& d) { d.Number("MTA_CharSetID_IntReg", 65536); },
       ERR_MTS_CHARSETS_READ, ERR_MTS_CHARSET_INTREG},
      {"no type", "CharSet", [](seed::Doc& d) { d.Text("MTA_CharSetID_Type", ""); }, ERR_MTS_CHARSETS_READ,
       ERR_MTS_CHARSET_TYPE},
  };
  for (const Case& c : cases) {
    // Takes away the database of the previous case; in the first round there is none, which remove
    // accepts.
    std::filesystem::remove(dir + "/" + MTS_DATABASE);
    MakeTables(c.form, c.edit);
    MTSHandle h;
    STATUS core = 0;
    EXPECT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &h, &core), c.result) << c.what;
    EXPECT_EQ(core, c.core) << c.what;
    // A table read before the failure stays until MTSClose.
    if (c.result == ERR_MTS_CHARSETS_READ) {
      // File types are read before charsets, so a charset failure finds their table already
      // attached.
      EXPECT_NE(h.fileIds, nullptr) << c.what;
    }
    // Null in both kinds of failure: a refused charset table is not attached, and after a file
    // type failure there is none either, although its documents are valid.
    EXPECT_EQ(h.charSets, nullptr) << c.what;
    // Needed even though MTSInit failed, since the handle may still own the first table.
    EXPECT_EQ(MTSClose(&h), NOERROR);
    // Only the tables asked for are read.
    const WORD other = c.result == ERR_MTS_CHARSETS_READ ? MTS_FILEIDS : MTS_CHARSETS;
    // The database still holds the broken document, but in the view that is not asked for.
    EXPECT_EQ(MTSInit(other, &h, &core), NOERROR) << c.what;
    EXPECT_EQ(MTSClose(&h), NOERROR);
  }
}

TEST_F(MtsTest, MissingDatabaseOrViewAndBadArguments) {
  MTSHandle h;
  STATUS core = 0;
  // The directory is still empty here. No MTSClose follows, so TearDown also checks that a failed
  // open holds no arena memory.
  EXPECT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &h, &core), ERR_MTS_DB_OPEN);
  EXPECT_EQ(core, ERR_ZDB_NOEXIST);
  EXPECT_EQ(MTSInit(MTS_FILEIDS, nullptr, &core), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSClose(nullptr), ERR_MTS_NULL_HANDLE);
  HANDLE db;
  ASSERT_EQ(seed::CreateDb(MTS_DATABASE, "MIME Tables", &db), NOERROR);
  ASSERT_EQ(seed::AddView(db, MTS_VIEW_FILEID, "Form = \"FileID\"", {}), NOERROR);
  ZDBDbClose(db);
  EXPECT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &h, &core), ERR_MTS_CHARSETS_READ);
  // The core status is the database's own here, because the view is missing and no document rule
  // was broken.
  EXPECT_EQ(core, ERR_ZDB_NOT_FOUND);
  EXPECT_EQ(h.fileIds->count, 0u);  // an empty view is an empty table
  EXPECT_EQ(MTSClose(&h), NOERROR);
  ASSERT_EQ(ZDBDbOpen(MTS_DATABASE, &db), NOERROR);
  // A view name the reader has no table for gets its own status, apart from a known view that the
  // database lacks.
  EXPECT_EQ(MTSReadTable(db, &h, "$Other"), ERR_MTS_BAD_VIEW);
  ZDBDbClose(db);
}

TEST_F(MtsTest, FileTypesKeepTheirFlagsAndLookUpsFollowTheRecogniser) {
  MakeTables("FileID", [](seed::Doc& d) {
    // The word "unknown" stands for no value, in either case: this document has both items, yet
    // its flags come out as 0 below.
    d.Number("MTA_FileID_Value", 8).Text("MTA_FileID_MIMEType", "unknown").Text("MTA_FileID_Extension", "Unknown");
  });
  MTSHandle h;
  STATUS core;
  ASSERT_EQ(MTSInit(MTS_FILEIDS, &h, &core), NOERROR);
  // Entry 0 is the valid document with id 7, entry 1 the edited one with id 8.
  ASSERT_EQ(h.fileIds->count, 2u);
  const MTSFileIdEntry* e = h.fileIds->entries();
  EXPECT_EQ(e[0].id, 7);
  EXPECT_EQ(e[0].flags, MTS_FLAG_KNOWN_TYPE | MTS_FLAG_HAS_EXTENSION);
  EXPECT_STREQ(e[0].description, "PDF document");
  EXPECT_EQ(e[0].descriptionLength, 12);
  EXPECT_EQ(e[1].flags, 0u);
  // The recogniser answers id 0 for every file, and no record has id 0.
  MTSFileIdInfo info;
  STATUS status;
  EXPECT_EQ(MTSMapFileId(&h, "/tmp/x.pdf", "x.pdf", &info, &status), ERR_MTS_FILE_NOT_FOUND);
  // The file name may be null, which only changes the status; a null path is refused below.
  EXPECT_EQ(MTSMapFileId(&h, "/tmp/x.pdf", nullptr, &info, &status), ERR_MTS_FILE_NOT_FOUND_NONAME);
  EXPECT_EQ(info.id, 0);
  EXPECT_EQ(MTSMapFileId(&h, nullptr, "x.pdf", &info, &status), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSMapFileId(&h, "/tmp/x.pdf", "x.pdf", nullptr, &status), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSMapFileId(nullptr, "/tmp/x.pdf", "x.pdf", &info, &status), ERR_MTS_BAD_ARGS);
  EXPECT_EQ(MTSClose(&h), NOERROR);
}

// The forms of a seeded data directory: every database that carries forms
// has the five forms of mail with their layouts, Memo the default; no form
// shows the blind copies or the recipient list, none holds anything but
// its title, default mark and layout; and a mail note renders through the
// seeded forms with and without its mail header.  The Server document
// lists the charset plug-ins as languages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compound.h"
#include "datadir_seed.h"
#include "formlayout.h"
#include "osenv.h"
#include "osmem.h"
#include "rtstream.h"
#include "zdb.h"

namespace {

using Strings = std::vector<std::string>;

// Checks what seeding leaves on disk by reading it back through the core. The fixture seeds a
// fresh temporary data directory for each test, and the tests open databases there by bare name.
// Two tests walk the form notes and compare their layouts and items with the tables below, one
// renders an unsaved mail note through the seeded forms and compares the paragraphs, and the last
// reads the Server document. Item names and paragraphs are compared in order, so reordering a
// form's fields fails as well.
const Strings kHeader = {"From", "SendTo", "CopyTo", "PostedDate", "Subject"};

Strings Cat(const Strings& a, const Strings& b) {
  Strings out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct Expected {
  const char* name;  // one of the form's names
  Strings fields;
};

// Six names for the five forms that a later test counts, so two of the names lead to the same
// note. The table copies kHeader while it is initialized, so kHeader has to stay defined above it.
const Expected kForms[] = {
    {"Memo", Cat(kHeader, {"Body"})},
    {"Mail", Cat(kHeader, {"Body"})},
    {"Reply", Cat(kHeader, {"Body"})},
    {"Delivery Report", Cat(kHeader, {"IntendedRecipient", "DeliveryDate", "RouteServers", "Body"})},
    {"Trace Report", Cat(kHeader, {"IntendedRecipient", "DeliveryDate", "RouteServers", "Body"})},
    {"NonDelivery Report", Cat(kHeader, {"FailureReason", "IntendedRecipient", "OriginalSubject", "Body"})},
};

STATUS CollectName(void* param, BLOCKID, const char* name, WORD nameLen, WORD, WORD, BLOCKID, DWORD) {
  static_cast<Strings*>(param)->emplace_back(name, nameLen);
  return NOERROR;
}

class SeededFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/seedforms.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The directory has to be set before seeding, and it stays set in the process until the next
    // test replaces it.
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    ASSERT_EQ(SeedDataDirectory(dir_.c_str()), NOERROR);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal cannot fail a test.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(SeededFormsTest, EveryDatabaseWithFormsHasTheFormsOfMail) {
  for (const char* dbName : {"mtaforms.zdb", "mailbox.ztf", "MAIL.BOX", "SMTP.BOX", "mail4.ztp", "smtpform.ztp"}) {
    HANDLE db;
    ASSERT_EQ(ZDBDbOpen(dbName, &db), NOERROR) << dbName;
    NOTEID defaultForm = 0, memo = 0;
    ASSERT_EQ(ZDBDbGetSpecialNoteID(db, ZDB_SPECIAL_DEFAULT_FORM, &defaultForm), NOERROR) << dbName;
    ASSERT_EQ(ZCXFindDesignNote(db, "Memo", NOTE_CLASS_FORM, &memo), NOERROR) << dbName;
    // The default form is compared by note ID, so a second form that also carried the name "Memo"
    // would not pass as the default.
    EXPECT_EQ(defaultForm, memo) << dbName;
    for (const Expected& e : kForms) {
      SCOPED_TRACE(std::string(dbName) + " " + e.name);
      NOTEID id;
      ASSERT_EQ(ZCXFindDesignNote(db, e.name, NOTE_CLASS_FORM, &id), NOERROR);
      HANDLE form;
      ASSERT_EQ(ZDBNoteOpen(db, id, 0, &form), NOERROR);
      Strings fields;
      WORD count = FormLayoutFieldCount(form);
      for (WORD i = 0; i < count; ++i) {
        FORMFIELD f;
        ASSERT_EQ(FormLayoutGetField(form, i, &f), NOERROR);
        fields.push_back(f.Item);
        // Header fields have to come first: positions 0 to 4 must carry the mark and later ones
        // must not. In "Delivery Report" that leaves IntendedRecipient, at position 5, through
        // Body, at position 8, unmarked.
        bool header = i < kHeader.size();
        EXPECT_EQ(f.MailHeader != FALSE_, header) << f.Item;
        // Checks both directions: Body must have no label, and a field other than Body must have
        // one.
        EXPECT_EQ(std::string(f.Label).empty(), fields.back() == "Body") << f.Item << " is labelled " << f.Label;
      }
      EXPECT_EQ(fields, e.fields);
      // Nothing that names another note or database: the title, the
      // default mark of the default form and the layout alone.
      Strings items;
      ASSERT_EQ(ZDBItemScan(form, CollectName, &items), NOERROR);
      Strings want = {"$TITLE", "$Body"};
      // Tested by ID because another name of the default form finds the same marked note. The mark
      // goes between title and layout, the order in which AddForm writes them; "$Body" is expected
      // once, however many fields the layout has.
      if (id == defaultForm) want.insert(want.begin() + 1, "$DefaultForm");
      EXPECT_EQ(items, want);
      ZDBNoteClose(form);
    }
    ZDBDbClose(db);
  }
}

TEST_F(SeededFormsTest, NoFormShowsTheBlindCopiesOrTheRecipientList) {
  HANDLE db;
  ASSERT_EQ(ZDBDbOpen("mtaforms.zdb", &db), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(ZDBSearch(
                db, NULLHANDLE, nullptr, 0, NOTE_CLASS_FORM, nullptr,
                [](void* p, const SEARCH_MATCH* m) -> STATUS {
                  // Only IDs are gathered during the search; the notes are opened after it has
                  // ended.
                  static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
                  return NOERROR;
                },
                &ids, nullptr),
            NOERROR);
  // Guards the loop below, which would pass without checking anything if the search found no
  // forms.
  EXPECT_EQ(ids.size(), 5u);
  for (NOTEID id : ids) {
    HANDLE form;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &form), NOERROR);
    for (WORD i = 0; i < FormLayoutFieldCount(form); ++i) {
      FORMFIELD f;
      ASSERT_EQ(FormLayoutGetField(form, i, &f), NOERROR);
      // Compared without regard to case, so a spelling such as "BLINDCOPYTO" is caught too.
      EXPECT_STRCASENE(f.Item, "BlindCopyTo");
      EXPECT_STRCASENE(f.Item, "Recipients");
    }
    ZDBNoteClose(form);
  }
  ZDBDbClose(db);
}

// The texts of the paragraphs of a rendering of `note` through `form`.
Strings Render(HANDLE note, HANDLE form) {
  HANDLE ct;
  // Created without a note or item name, so the result comes back from CompoundTextClose as a
  // memory object, which is unlocked and freed below.
  EXPECT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
  EXPECT_EQ(CompoundTextAddRenderedNote(ct, note, form, 0), NOERROR);
  HANDLE h = NULLHANDLE;
  DWORD size = 0;
  char file[256] = "";
  EXPECT_EQ(CompoundTextClose(ct, &h, &size, file, sizeof file), NOERROR);
  Strings out;
  const BYTE* v = static_cast<const BYTE*>(OSLockObject(h));
  // Record offsets count from the third byte, hence v + 2 and size - 2 throughout. The test of `v`
  // comes first because size - 2 would wrap around for a size of 0.
  for (DWORD at = 0; v && at < size - 2;) {
    RT_RECORD rec;
    if (!RTRecordAt(v + 2, size - 2, at, &rec, nullptr)) break;
    // Each paragraph record starts a new string, and the text runs that follow are joined to it,
    // so a label and its value compare as one line. Text before the first paragraph is dropped.
    if (rec.Key == RTSIG_PARAGRAPH) out.emplace_back();
    if (rec.Key == RTSIG_TEXT && !out.empty())
      out.back().append(reinterpret_cast<const char*>(rec.Data) + ODSLength(ODS_RT_TEXT),
                        rec.Length - ODSLength(ODS_RT_TEXT));
    at = RTNextOffset(rec, size - 2);
  }
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

TEST_F(SeededFormsTest, AMailNoteRendersThroughTheSeededForms) {
  HANDLE box, forms;
  ASSERT_EQ(ZDBDbOpen("SMTP.BOX", &box), NOERROR);
  ASSERT_EQ(ZDBDbOpen("mtaforms.zdb", &forms), NOERROR);
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(box, &note), NOERROR);
  ZDBItemSetText(note, "From", "Alice Admin", 0xFFFF);
  ZDBItemCreateTextList(note, "SendTo", "bob@example.org", 0xFFFF);
  // This item and Recipients are set so that a form showing either would add a paragraph and fail
  // the comparison.
  ZDBItemCreateTextList(note, "BlindCopyTo", "eve@example.org", 0xFFFF);
  ZDBItemCreateTextList(note, "Recipients", "bob@example.org", 0xFFFF);
  ZDBItemSetText(note, "Subject", "Plans", 0xFFFF);
  ZDBItemSetText(note, "FailureReason", "No such user", 0xFFFF);
  HANDLE body;
  ASSERT_EQ(CompoundTextCreate(note, "Body", &body), NOERROR);
  ASSERT_EQ(CompoundTextAddText(body, 0, 0, "Hello", 5, nullptr, 0, nullptr), NOERROR);
  // The body has to be closed before the note is rendered; the outputs are null because the text
  // goes into the note's "Body" item.
  ASSERT_EQ(CompoundTextClose(body, nullptr, nullptr, nullptr, 0), NOERROR);
  // The note has no CopyTo or PostedDate, so Memo gives three header lines and the body. Hiding
  // the header leaves only "Hello". In "NonDelivery Report" FailureReason is not a header field
  // and still shows, while IntendedRecipient and OriginalSubject are absent from the note.
  struct Case {
    const char* form;
    const char* hide;
    Strings want;
  } cases[] = {
      {"Memo", nullptr, {"From: Alice Admin", "To: bob@example.org", "Subject: Plans", "Hello"}},
      {"Memo", "yes", {"Hello"}},
      {"NonDelivery Report", "yes", {"Reason: No such user", "Hello"}},
  };
  for (const Case& c : cases) {
    NOTEID id;
    ASSERT_EQ(ZCXFindDesignNote(forms, c.form, NOTE_CLASS_FORM, &id), NOERROR);
    HANDLE form;
    ASSERT_EQ(ZDBNoteOpen(forms, id, 0, &form), NOERROR);
    if (c.hide) ZDBItemSetText(note, FORM_HIDE_MAIL_HEADER_ITEM, c.hide, 0xFFFF);
    EXPECT_EQ(Render(note, form), c.want) << c.form << " " << (c.hide ? c.hide : "shown");
    // The same note serves all cases, so the hide item must not carry over to the next one. The
    // first case never set it, so the result of the deletion is not checked.
    ZDBItemDelete(note, FORM_HIDE_MAIL_HEADER_ITEM, 0xFFFF);
    ZDBNoteClose(form);
  }
  ZDBNoteClose(note);
  ZDBDbClose(forms);
  ZDBDbClose(box);
}

}  // namespace

// This server's Server document lists every charset plug-in as a language,
// so the tasks know the network charsets of text beyond ASCII.
TEST_F(SeededFormsTest, TheServerListsEveryCharsetPlugIn) {
  HANDLE db;
  ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(ZDBSearch(
                db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* p, const SEARCH_MATCH* m) -> STATUS {
                  static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
                  return NOERROR;
                },
                &ids, nullptr),
            NOERROR);
  Strings languages;
  int servers = 0;
  for (NOTEID id : ids) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    // Starts empty so that a document without a "Form" item does not match "Server".
    char form[64] = "";
    ZDBItemGetText(note, "Form", form, sizeof form);
    if (std::string(form) == "Server") {
      ++servers;
      for (WORD i = 0; i < ZDBItemGetTextListEntries(note, "SMTPLanguageParam"); ++i) {
        char entry[128] = "";
        ZDBItemGetTextListEntry(note, "SMTPLanguageParam", i, entry, sizeof entry);
        languages.push_back(entry);
      }
    }
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
  // With two Server documents their lists would run together in `languages`, so the count is
  // checked as well.
  EXPECT_EQ(servers, 1);
  EXPECT_EQ(languages, (Strings{"lt", "jp", "kr", "tw", "cn", "un"}));
}

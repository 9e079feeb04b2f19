// Mail messages of a mailbox: opening only existing mailboxes, messages
// stored only by an update, header items by code with their names and
// types, text lists handed over by handle, and the kind of a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mailmsg.h"
#include "mailstatus.h"
#include "osenv.h"
#include "osmem.h"
#include "timedate.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"
#include "zdbsearch.h"
#include "zdbtypes.h"

namespace {

// Exercises the mail message calls against a real mailbox in a temporary data directory. The
// fixture gives each test a fresh "mail.box", opened as box_, and one unsaved message, msg_. Tests
// change the message and then read it back, either directly or through StoreAndReopen, which shows
// what really reached the database. A test that closes msg_ itself must set it to null, because
// TearDown closes whatever is left.
class MailMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
    char tmpl[] = "/tmp/mailmsg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    ASSERT_EQ(ZDBDbCreate("mail.box", NOTE_CLASS_DOCUMENT, FALSE_), NOERROR);
    // Opened in upper case although it was created in lower case, so each test also relies on the
    // name being found regardless of case.
    ASSERT_EQ(MailOpenMessageFile("MAIL.BOX", &box_), NOERROR);
    ASSERT_EQ(MailCreateMessage(box_, &msg_), NOERROR);
  }
  void TearDown() override {
    // The message goes before its database, and both before the directory is removed; null handles
    // from a SetUp that stopped early are skipped.
    if (msg_) MailCloseMessage(msg_);
    if (box_) MailCloseMessageFile(box_);
    std::filesystem::remove_all(dir_);
  }
  // Stores the message and opens the stored copy.
  HANDLE StoreAndReopen() {
    // Saving gives the note an ID, which then opens a second handle. The caller closes that one;
    // msg_ stays open for the fixture.
    EXPECT_EQ(ZDBNoteUpdate(msg_, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(msg_, _NOTE_ID, &id);
    HANDLE stored = NULLHANDLE;
    EXPECT_EQ(ZDBNoteOpen(box_, id, 0, &stored), NOERROR);
    return stored;
  }
  std::string dir_;
  HANDLE box_ = NULLHANDLE;
  HANDLE msg_ = NULLHANDLE;
};

// Gives 0 for a missing item, which lets a test check absence and type with the same call. The
// flags are written only when the item exists.
WORD ItemType(HANDLE note, const char* name, WORD* flags = nullptr) {
  BLOCKID item;
  WORD type = 0;
  if (ZDBItemInfo(note, name, 0xFFFF, &item, &type, nullptr, nullptr) != NOERROR) return 0;
  if (flags) ZDBItemQuery(note, item, nullptr, 0, nullptr, flags, nullptr, nullptr, nullptr);
  return type;
}

// Builds a list with the data type prefix that ValidTextList expects. `size` is updated as entries
// are added and is the length to hand over with the block. The block is the caller's until a
// message takes it.
HANDLE MakeList(std::initializer_list<const char*> entries, WORD* size) {
  HANDLE h = NULLHANDLE;
  EXPECT_EQ(ListAllocate(0, 0, TRUE_, &h, nullptr, size), NOERROR);
  WORD n = 0;
  for (const char* e : entries)
    EXPECT_EQ(ListAddEntry(h, TRUE_, size, n++, e, static_cast<WORD>(std::strlen(e))), NOERROR);
  return h;
}

TEST_F(MailMsg, OnlyExistingMailboxesOpen) {
  // Starts non-null so that the check below proves the output is reset on failure.
  HANDLE h = 0x1234;
  EXPECT_NE(MailOpenMessageFile("SMTP.BOX", &h), NOERROR);
  EXPECT_EQ(h, NULLHANDLE);
  // Both spellings are checked, because a wrongly created file could have either on a
  // case-sensitive file system.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/SMTP.BOX"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/smtp.box"));
}

// A new message holds nothing and is stored only by an update.
TEST_F(MailMsg, MessageIsStoredOnlyByUpdate) {
  EXPECT_EQ(ItemType(msg_, "Form"), 0);
  ASSERT_EQ(MailAddHeaderItem(msg_, MAIL_SUBJECT_ITEM_NUM, "dropped", 7), NOERROR);
  ASSERT_EQ(MailCloseMessage(msg_), NOERROR);
  // Keeps TearDown from closing the handle a second time.
  msg_ = NULLHANDLE;
  int count = 0;
  // The lambda captures nothing so that it can be passed as a plain callback; the counter travels
  // through `param`.
  auto countProc = [](void* param, const SEARCH_MATCH*) -> STATUS {
    ++*static_cast<int*>(param);
    return NOERROR;
  };
  ASSERT_EQ(ZDBSearch(box_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, countProc, &count, nullptr),
            NOERROR);
  EXPECT_EQ(count, 0);
}

// Every code writes its item as a summary item of its type; text lists of
// one entry hold the text given.
TEST_F(MailMsg, HeaderItemsByCode) {
  TIMEDATE when;
  OSCurrentTIMEDATE(&when);
  // Codes and names are written out instead of using the constants, so a changed constant or a
  // wrong row in the table makes the test fail.
  struct {
    WORD code;
    const char* name;
    WORD type;
  } rows[] = {
      {0, "SendTo", TYPE_TEXT_LIST},         {2, "From", TYPE_TEXT_LIST},
      {3, "Subject", TYPE_TEXT_LIST},        {4, "ComposedDate", TYPE_TIME},
      {5, "PostedDate", TYPE_TIME},          {8, "FailureReason", TYPE_TEXT},
      {9, "Recipients", TYPE_TEXT_LIST},     {10, "RoutingState", TYPE_TEXT},
      {11, "Form", TYPE_TEXT},               {12, "OriginalForm", TYPE_TEXT},
      {15, "DeliveryReport", TYPE_TEXT},     {18, "Categories", TYPE_TEXT},
      {19, "FromDomain", TYPE_TEXT_LIST},    {23, "ReturnReceipt", TYPE_TEXT_LIST},
  };
  for (auto& r : rows) {
    // Each text item stores its own item name as its value, so a value written under the wrong
    // name would show when read back.
    STATUS s = r.type == TYPE_TIME ? MailAddHeaderItem(msg_, r.code, &when, sizeof when)
                                   : MailAddHeaderItem(msg_, r.code, r.name, static_cast<WORD>(std::strlen(r.name)));
    ASSERT_EQ(s, NOERROR) << r.code;
    EXPECT_STREQ(MailHeaderItemName(r.code), r.name);
  }
  // Checked on the stored copy, so types, flags and values must survive saving.
  HANDLE stored = StoreAndReopen();
  for (auto& r : rows) {
    WORD flags = 0;
    EXPECT_EQ(ItemType(stored, r.name, &flags), r.type) << r.name;
    EXPECT_TRUE(flags & ITEM_SUMMARY) << r.name;
    if (r.type == TYPE_TIME) {
      TIMEDATE back{};
      ASSERT_TRUE(ZDBItemGetTime(stored, r.name, &back));
      EXPECT_EQ(std::memcmp(&back, &when, sizeof when), 0);
    } else {
      char text[64];
      ZDBItemGetText(stored, r.name, text, sizeof text);
      EXPECT_STREQ(text, r.name);
      // Plain text items come through here too and are expected to count as one entry.
      EXPECT_EQ(ZDBItemGetTextListEntries(stored, r.name), 1);
    }
  }
  ZDBNoteClose(stored);
}

TEST_F(MailMsg, BadCodesAndValuesAreRefused) {
  // The gaps between the known codes, the first one past the last, and the largest WORD.
  for (WORD code : {1, 6, 7, 13, 14, 16, 17, 20, 21, 22, 24, 0xFFFF})
    EXPECT_EQ(MailAddHeaderItem(msg_, code, "x", 1), ERR_MAIL_BAD_ITEM_CODE) << code;
  // One byte is not the size of a TIMEDATE.
  EXPECT_EQ(MailAddHeaderItem(msg_, MAIL_POSTEDDATE_ITEM_NUM, "x", 1), ERR_MAIL_BAD_ITEM_VALUE);
  // A null value is refused only because the length is not 0.
  EXPECT_EQ(MailAddHeaderItem(msg_, MAIL_SUBJECT_ITEM_NUM, nullptr, 3), ERR_MAIL_BAD_ITEM_VALUE);
  // Code and value are good here, so the refusal comes from the message handle.
  EXPECT_NE(MailAddHeaderItem(NULLHANDLE, MAIL_SUBJECT_ITEM_NUM, "x", 1), NOERROR);
  EXPECT_EQ(MailHeaderItemName(1), nullptr);
}

// Adding an item again replaces it, also one the caller wrote otherwise.
TEST_F(MailMsg, AddingReplacesTheItem) {
  ASSERT_EQ(ZDBItemAppendTextList(msg_, "Subject", "old one", 0xFFFF, TRUE_), NOERROR);
  ASSERT_EQ(ZDBItemAppendTextList(msg_, "Subject", "old two", 0xFFFF, TRUE_), NOERROR);
  ASSERT_EQ(MailAddHeaderItem(msg_, MAIL_SUBJECT_ITEM_NUM, "new", 3), NOERROR);
  char text[32];
  // One entry must be left, and the search for a second "Subject" item below must fail; together
  // they cover old text kept in the same item or in another one.
  EXPECT_EQ(ZDBItemGetTextListEntries(msg_, "Subject"), 1);
  ZDBItemGetText(msg_, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "new");
  BLOCKID first;
  ASSERT_EQ(ZDBItemInfo(msg_, "Subject", 0xFFFF, &first, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ZDBItemInfoNext(msg_, first, "Subject", 0xFFFF, nullptr, nullptr, nullptr, nullptr),
            ERR_ZDB_ITEM_NOT_FOUND);
}

// A list given by handle belongs to the message on success (it is freed
// with it) and stays the caller's on failure.
TEST_F(MailMsg, ListsByHandle) {
  WORD size = 0;
  HANDLE list = MakeList({"Alice Admin/Local", "bob@example.org", "Carol"}, &size);
  // From here on the message owns the block, so the test does not free it; the same holds for
  // sendTo below.
  ASSERT_EQ(MailAddRecipientsItem(msg_, list, size), NOERROR);
  WORD size2 = 0;
  HANDLE sendTo = MakeList({"x@y", "z@w"}, &size2);
  ASSERT_EQ(MailAddHeaderItemByHandle(msg_, MAIL_SENDTO_ITEM_NUM, sendTo, size2, 0), NOERROR);

  HANDLE stored = StoreAndReopen();
  // Stops the test if the count is wrong, since entry 1, the second one counted from 0, is read
  // next.
  ASSERT_EQ(ZDBItemGetTextListEntries(stored, "Recipients"), 3);
  char text[64];
  ZDBItemGetTextListEntry(stored, "Recipients", 1, text, sizeof text);
  EXPECT_STREQ(text, "bob@example.org");
  EXPECT_EQ(ItemType(stored, "Recipients"), TYPE_TEXT_LIST);
  EXPECT_EQ(ZDBItemGetTextListEntries(stored, "SendTo"), 2);
  ZDBNoteClose(stored);

  // Refused: a time item, an unknown code, a list longer than its block, a
  // plain text block.  The caller's block survives each and is freed here.
  WORD size3 = 0;
  // One block serves all refusals in turn, which works only if none of them frees or takes it.
  HANDLE mine = MakeList({"kept"}, &size3);
  EXPECT_EQ(MailAddHeaderItemByHandle(msg_, MAIL_POSTEDDATE_ITEM_NUM, mine, size3, 0), ERR_MAIL_BAD_ITEM_VALUE);
  EXPECT_EQ(MailAddHeaderItemByHandle(msg_, 7, mine, size3, 0), ERR_MAIL_BAD_ITEM_CODE);
  // The list itself is well formed and spare bytes would be accepted, so it is the comparison with
  // the block size that refuses this.
  EXPECT_EQ(MailAddRecipientsItem(msg_, mine, static_cast<WORD>(size3 + 100)), ERR_MAIL_BAD_ITEM_VALUE);
  // Three bytes are less than the type and count words need.
  EXPECT_EQ(MailAddRecipientsItem(msg_, mine, 3), ERR_MAIL_BAD_ITEM_VALUE);
  EXPECT_EQ(MailAddRecipientsItem(NULLHANDLE, mine, size3), ERR_MAIL_BAD_ITEM_VALUE);
  // A non-zero handle passes the null check and is refused only once the message is asked for its
  // item and class.
  EXPECT_NE(MailAddRecipientsItem(0x7777, mine, size3), NOERROR);
  // Locking and then freeing the block show that it still exists and still belongs to the caller.
  EXPECT_NE(OSLockObject(mine), nullptr);
  OSUnlockObject(mine);
  EXPECT_EQ(OSMemFree(mine), NOERROR);
  // The refused calls must not have deleted the three recipients added earlier.
  EXPECT_EQ(ZDBItemGetTextListEntries(msg_, "Recipients"), 3);
}

TEST_F(MailMsg, MessageTypeByForm) {
  struct {
    const char* form;
    WORD type;
  } rows[] = {
      {nullptr, MAIL_MSG_ORDINARY},
      {"Memo", MAIL_MSG_ORDINARY},
      {"Delivery Report", MAIL_MSG_DELIVERY_REPORT},
      {"Trace Report", MAIL_MSG_DELIVERY_REPORT},
      {"NonDelivery Report", MAIL_MSG_NONDELIVERY_REPORT},
      {"Return Receipt", MAIL_MSG_RETURN_RECEIPT},
      {"Return Receipts", MAIL_MSG_ORDINARY},
  };
  for (auto& r : rows) {
    // The row without a form has to come first: later rows replace the item, but nothing removes
    // it again.
    if (r.form) {
      ASSERT_EQ(MailAddHeaderItem(msg_, MAIL_FORM_ITEM_NUM, r.form, static_cast<WORD>(std::strlen(r.form))), NOERROR);
    }
    // 0 is none of the message types, so the check also proves that the call wrote its output.
    WORD type = 0;
    ASSERT_EQ(MailGetMessageType(msg_, &type), NOERROR);
    EXPECT_EQ(type, r.type) << (r.form ? r.form : "(none)");
  }
}

}  // namespace

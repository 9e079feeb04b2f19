// Queued-message documents: what a save stores, open and requeue, the
// split address lists of inbound messages, the recipient-count limit, the
// USERDATA name fields, WQInit, and damaged documents that must fail their
// open with an error.
#include <sqlite3.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "wq_test_env.h"
#include "wqs_internal.h"

namespace {

using wqtest::WQEnv;

// The queues inq_ and outq_, the directory dir_ and the Make helpers that the tests below use come
// from the fixture base.
class MessageTest : public WQEnv {};

std::vector<std::string> Addresses(int n, std::size_t len = 20) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string a = "u" + std::to_string(i) + "@example.test";
    if (a.size() < len) a.insert(0, len - a.size(), 'x');
    out.push_back(a);
  }
  return out;
}

TEST_F(MessageTest, SavedInboundMessageReadsBack) {
  std::string msgID;
  const NOTEID id = MakeInbound({"a@x.test", "b@y.test"}, "Subject: hi\r\n\r\nbody\r\n", &msgID);
  ASSERT_NE(id, 0u);
  // The ID is eight characters, a dot at index 8, then eight more.
  EXPECT_EQ(msgID.size(), 17u);
  EXPECT_EQ(msgID[8], '.');

  WQSMsg m{};
  // The key here is the NOTEID that MakeInbound returned, not the 17-character string in msgID.
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  EXPECT_EQ(m.image.msgType, WQ_MSGTYPE_SIMPLE);
  EXPECT_EQ(m.image.listCount, 1);
  EXPECT_EQ(m.image.info.recipCount, 2);
  EXPECT_EQ(m.image.info.noteID, id);
  EXPECT_EQ(m.image.info.originator, WQ_ORIG_SMTP);
  DWORD v = 0;
  EXPECT_EQ(WQSGetDWORD(&m, WQ_ITEM_STATUS, &v), NOERROR);
  EXPECT_EQ(v, WQ_INB_NEW);
  EXPECT_EQ(WQSGetDWORD(&m, WQ_ITEM_VERWQ, &v), NOERROR);
  EXPECT_EQ(v, 3u);
  TIMEDATE td{};
  EXPECT_EQ(WQSGetTIMEDATE(&m, WQ_ITEM_POSTED, &td), NOERROR);
  EXPECT_EQ(WQSGetTIMEDATE(&m, WQ_ITEM_NEXTEVENT, &td), NOERROR);
  // An absent item has its own error code, so a caller can tell it from an item that was found.
  EXPECT_EQ(WQSGetDWORD(&m, "NoSuchItem", &v), ERR_WQ_NO_ITEM);

  WQRecipient r{};
  // Recipient indexes start at 0, so 1 is the second address and 2 is already past the end of this
  // two-recipient message.
  ASSERT_EQ(WQSGetRecipient(&m, 1, &r), NOERROR);
  EXPECT_EQ(std::string(r.addr, r.addrLen), "b@y.test");
  EXPECT_EQ(r.data.state, WQ_RCPT_INB_NEW);
  EXPECT_EQ(r.data.retriesLeft, 0);
  EXPECT_NE(WQSGetRecipient(&m, 2, &r), NOERROR);

  // The stored information block: type word, the byte 32, the terminated
  // name and zeros up to the payload.
  const BYTE* data = nullptr;
  DWORD len = 0;
  WORD type = 0;
  ASSERT_EQ(WQSFindValue(m.hNote, WQ_ITEM_MSGINFO, &type, &data, &len), NOERROR);
  EXPECT_EQ(type, WQ_TYPE_USERDATA);
  ASSERT_EQ(len, 88u);
  EXPECT_EQ(data[0], 32);
  // The 18 characters fill data[1] to data[18], so the loop that follows starts at 19 and covers
  // the terminator as well as the padding up to byte 31.
  EXPECT_EQ(std::memcmp(data + 1, "WQS_MSG_INFO_BLOCK", 18), 0);
  for (int i = 19; i < 32; ++i) EXPECT_EQ(data[i], 0) << i;
  // The recipient records: the format name, then zeros in the name field.
  ASSERT_EQ(WQSFindValue(m.hNote, WQ_ITEM_RECIPDATA, &type, &data, &len), NOERROR);
  EXPECT_EQ(data[0], 32);
  // This name has 12 characters, so its terminator is at 13, where the loop below begins.
  EXPECT_EQ(std::memcmp(data + 1, "WQSRecipData", 12), 0);
  for (int i = 13; i < 32; ++i) EXPECT_EQ(data[i], 0) << i;
  WQSCloseMsg(&m);
}

TEST_F(MessageTest, MessageWithoutRecipientsStoresEmptyLists) {
  // Both directions run through the same checks; they differ only in the two items that an
  // outbound message carries in addition.
  for (const bool outbound : {false, true}) {
    const NOTEID id = outbound ? MakeOutbound({}, "", "") : MakeInbound({}, "");
    const WQSQueue& q = outbound ? outq_ : inq_;
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&q, id, &m), NOERROR);
    // Even with no recipients there is one list, WQSRecip0, so the list count starts at 1 and not
    // at 0.
    EXPECT_EQ(m.image.listCount, 1);
    EXPECT_EQ(m.image.info.recipCount, 0);
    EXPECT_TRUE(ZDBItemIsPresent(m.hNote, "WQSRecip0", 0xFFFF));
    // The presence result is turned into a bool and compared with outbound, which checks both that
    // the item exists on outbound messages and that it is absent on inbound ones.
    EXPECT_EQ(ZDBItemIsPresent(m.hNote, WQ_ITEM_NHE, 0xFFFF) != 0, outbound);
    EXPECT_EQ(ZDBItemIsPresent(m.hNote, WQ_ITEM_PO, 0xFFFF) != 0, outbound);
    EXPECT_EQ(WQSGetRecipientCount(&m), 0);
    WQSCloseMsg(&m);
  }
}

TEST_F(MessageTest, InboundAddressListsSplitBelowTheLimit) {
  // 40-byte addresses cost 42 bytes each in a list; the first list holds
  // as many as stay below 60416 bytes with its 2-byte count.
  const auto addrs = Addresses(3000, 40);
  const NOTEID id = MakeInbound(addrs, "x");
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  // The 2 is the list's count word and the 1 keeps the total strictly below the limit: 60413 / 42
  // gives 1438. That many entries take 60398 bytes, and one more would make 60440.
  const WORD perList = static_cast<WORD>((60416 - 2 - 1) / 42);  // 1438
  // Division rounded up: (3000 + 1437) / 1438 = 3, for lists of 1438, 1438 and 124 addresses.
  EXPECT_EQ(m.image.listCount, (3000 + perList - 1) / perList);
  EXPECT_EQ(m.image.info.recipCount, 3000);
  for (DWORD i = 0; i < DAGetNumberOfEntries(m.listBlocks); ++i) {
    auto* b = static_cast<WQSListBlock*>(DAGetEntry(m.listBlocks, static_cast<WORD>(i)));
    EXPECT_LT(b->length - 2, 60416u) << "list " << i;
  }
  // Every recipient reads back with its own address, including the first
  // and last of the second list.
  for (WORD g : {WORD(0), WORD(perList - 1), perList, WORD(perList + 1), WORD(2999)}) {
    WQRecipient r{};
    ASSERT_EQ(WQSGetRecipient(&m, g, &r), NOERROR) << g;
    EXPECT_EQ(std::string(r.addr, r.addrLen), addrs[g]) << g;
  }
  WQSCloseMsg(&m);
}

TEST_F(MessageTest, ListSplitsExactlyWhenTheNextAddressWouldReachTheLimit) {
  // A list of n entries of length 4 has 2 + 6n bytes: 10068 entries give
  // 60410 bytes, the 10069th would reach 60416 and starts list 1.
  struct Case {
    int count;
    WORD lists;
    WORD inLast;
  };
  // In the second case a single address spills over, so list 1 holds exactly one entry.
  for (const Case c : {Case{10068, 1, 10068}, Case{10069, 2, 1}}) {
    std::vector<std::string> addrs(static_cast<std::size_t>(c.count), "abcd");
    // The marker is also four characters long, so the byte arithmetic is unchanged, yet reading it
    // back proves that the final index reaches the final entry and not one of its identical
    // neighbours.
    addrs.back() = "last";
    const NOTEID id = MakeInbound(addrs, "x");
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
    EXPECT_EQ(m.image.listCount, c.lists) << c.count;
    auto* last = static_cast<WQSListBlock*>(DAGetEntry(m.listBlocks, static_cast<WORD>(c.lists - 1)));
    EXPECT_EQ(WQSListCount(OSLockObject(last->h), last->length), c.inLast) << c.count;
    WQRecipient r{};
    ASSERT_EQ(WQSGetRecipient(&m, static_cast<WORD>(c.count - 1), &r), NOERROR);
    EXPECT_EQ(std::string(r.addr, r.addrLen), "last");
    WQSCloseMsg(&m);
  }
}

TEST_F(MessageTest, RecipientCountStopsAt65535) {
  for (const bool outbound : {false, true}) {
    WQMsg m{};
    ASSERT_EQ(outbound ? WQOutbCreateMessage(&outq_, &m) : WQInbCreateMessage(&inq_, &m), NOERROR);
    // Start just below the limit rather than appending 65533 recipients.
    m.wqs.image.info.recipCount = 65533;
    // Both append functions sit behind one call so that the same sequence checks the limit in
    // either direction.
    const auto append = [&]() {
      return outbound ? WQOutbAppendRecipientsList(&m, "a@b", 3, "b", 1, "a@b", 3, 2, 0)
                      : WQInbAppendRecipientsList(&m, "a@b", 3);
    };
    // The two calls take the count to 65534 and then 65535, the largest value a WORD can hold; one
    // more would wrap it to 0.
    EXPECT_EQ(append(), NOERROR);
    EXPECT_EQ(append(), NOERROR);
    EXPECT_EQ(m.wqs.image.info.recipCount, 65535);
    // The refused append must change nothing: the count stays at 65535 and no record is added.
    EXPECT_EQ(append(), ERR_WQ_MEMORY);
    EXPECT_EQ(m.wqs.image.info.recipCount, 65535);
    // Only the two accepted appends created records, because the starting count of 65533 was
    // written directly into the information block.
    EXPECT_EQ(DAGetNumberOfEntries(m.wqs.recipData), 2u);
    // The message is discarded, not saved, since its count no longer agrees with its two records.
    EXPECT_EQ(outbound ? WQOutbDiscardMessage(&m) : WQInbDiscardMessage(&m), NOERROR);
  }
}

TEST_F(MessageTest, RequeueLowersRetriesButNotBelowZero) {
  const NOTEID id = MakeOutbound({"a@x.test"}, "H: v\r\n", "b", 1);
  // The message starts with one retry. The first requeue takes it to 0 and the second must leave
  // it there; an unguarded decrement of a WORD would give 65535.
  for (WORD expected : {WORD(0), WORD(0)}) {
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndReQueue(&m), NOERROR);
    // The message is opened again so that the value checked is the stored one and not what was
    // left in memory by the requeue.
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
    EXPECT_EQ(m.image.info.retriesLeft, expected);
    WQSCloseMsg(&m);
  }
}

TEST_F(MessageTest, UpdateStoresChangedRecordsAndInfo) {
  const NOTEID id = MakeOutbound({"a@x.test", "b@y.test"}, "H: v\r\n", "b", 3);
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
  WQSRecipData* rd = nullptr;
  ASSERT_EQ(WQSGetRecipientData(&m, 1, &rd), NOERROR);
  EXPECT_EQ(rd->retriesLeft, 3);
  EXPECT_EQ(rd->state, WQ_RCPT_OUTB_NEW);
  // The record is copied first and handed back through WQSSetRecipientData, so the fields not
  // touched here keep their stored values.
  WQSRecipData changed = *rd;
  changed.state = WQ_RCPT_FAILED;
  changed.reason = 13156;
  ASSERT_EQ(WQSSetRecipientData(&m, 1, &changed), NOERROR);
  WQSMsgInfo* info = nullptr;
  // The pointer refers to the information block of the open message, so a change made through it
  // is stored by the closing update without a separate set call.
  WQSGetMsgInfo(&m, &info);
  info->creatorWord2 = 42;
  ASSERT_EQ(WQSCloseMsgAndUpdate(&m), NOERROR);

  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
  WQRecipient r{};
  ASSERT_EQ(WQSGetRecipient(&m, 1, &r), NOERROR);
  EXPECT_EQ(r.data.state, WQ_RCPT_FAILED);
  EXPECT_EQ(r.data.reason, 13156u);
  // The next hop and original address must survive a rewrite of the recipient record, although
  // neither was touched by this test.
  EXPECT_EQ(std::string(r.nextHop, r.nextHopLen), "hop.y.test");
  EXPECT_EQ(std::string(r.origAddr, r.origAddrLen), "orig-b@y.test");
  EXPECT_EQ(m.image.info.creatorWord2, 42);
  // An update leaves the retry count alone; it is the requeue that lowers it.
  EXPECT_EQ(m.image.info.retriesLeft, 3);
  EXPECT_EQ(m.image.info.origNoteID, 77u);
  WQSCloseMsg(&m);
}

// The stored items of a note, read from the queue's file with SQLite
// itself and split by the serialised layout (count; per item name length,
// flags, value length, name, value): each item's name and the byte range of
// its value.
struct StoredItem {
  std::string name;
  // Offsets into the whole blob: from is the first byte of the value and to is one past its last.
  std::size_t from, to;
};
// Returns an empty vector when the file can't be opened or no usable blob is found, so callers
// must check for that before comparing. On success blob holds the complete serialised bytes that
// the ranges index.
std::vector<StoredItem> StoredItems(const std::string& path, NOTEID id, std::string* blob) {
  sqlite3* db = nullptr;
  std::vector<StoredItem> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT items FROM notes WHERE id = ?", -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, id);
  // SQLite's blob pointer dies with the statement, so the bytes are copied into the caller's
  // string before the finalize.
  if (sqlite3_step(st) == SQLITE_ROW)
    blob->assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  auto num = [&](std::size_t at, int n) {
    std::size_t v = 0;
    // Numbers are stored low byte first, so the loop runs from the highest byte down: bytes 34 12
    // (hex) give 0x1234. The cast to unsigned char keeps a byte of 0x80 or more from being
    // sign-extended.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>((*blob)[at + i]);
    return v;
  };
  if (blob->size() < 4) return out;
  std::size_t at = 4;
  // Parsing starts after the 4-byte count and stops early when fewer than 8 bytes remain, too few
  // for another item header.
  for (std::size_t i = 0, n = num(0, 4); i < n && at + 8 <= blob->size(); ++i) {
    // The header is 2 bytes of name length, 2 of flags and 4 of value length. With the header at
    // offset 4, a 2-byte name and a 10-byte value, the name starts at 12, the value covers 14 up
    // to 24, and the next header is at 24.
    const std::size_t nl = num(at, 2), vl = num(at + 4, 4);
    out.push_back({blob->substr(at + 8, nl), at + 8 + nl, at + 8 + nl + vl});
    at += 8 + nl + vl;
  }
  return out;
}

TEST_F(MessageTest, RewriteKeepsTheItemsInPlaceAndChangesOnlyTheRewrittenValues) {
  const NOTEID id = MakeOutbound({"a@x.test", "b@y.test"}, "H: v\r\n", std::string(20000, 'b'), 3);
  const std::string path = dir_ + "/smtpobwq.zdb";
  std::string before;
  const std::vector<StoredItem> items = StoredItems(path, id, &before);
  ASSERT_FALSE(items.empty());
  // The only items whose bytes may differ after a step; all others must stay identical.
  const std::set<std::string> rewritten = {WQ_ITEM_STATUS, WQ_ITEM_MSGINFO, WQ_ITEM_RECIPDATA};
  // Held by a load, then one recipient sent, then the message requeued:
  // the steps of a delivery, each a rewrite of the same items.
  for (int step = 0; step < 3; ++step) {
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
    if (step == 0) {
      ASSERT_EQ(WQSReplaceStatus(&m, WQ_OUTB_HELD), NOERROR);
    }
    if (step == 1) {
      WQSRecipData* rd = nullptr;
      ASSERT_EQ(WQSGetRecipientData(&m, 0, &rd), NOERROR);
      // The record is changed in place through the pointer, so recipsChanged is set by hand to
      // mark the records as needing to be stored.
      rd->state = WQ_RCPT_DONE;
      m.recipsChanged = TRUE_;
    }
    if (step == 2) {
      ASSERT_EQ(WQSReplaceStatus(&m, WQ_OUTB_NEW), NOERROR);
      ASSERT_EQ(WQSCloseMsgAndReQueue(&m), NOERROR);
    } else {
      ASSERT_EQ(WQSCloseMsgAndUpdate(&m), NOERROR);
    }
    std::string after;
    const std::vector<StoredItem> now = StoredItems(path, id, &after);
    // The item count and the total size are asserted first because the ranges taken from the first
    // snapshot are applied to every later blob, and they would point at wrong bytes if anything
    // had grown or shrunk.
    ASSERT_EQ(now.size(), items.size()) << "step " << step;
    ASSERT_EQ(after.size(), before.size()) << "step " << step;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Names are compared by position, so two items that swapped places would fail here even if
      // the total size stayed the same.
      EXPECT_EQ(now[i].name, items[i].name) << "step " << step << ": the items moved";
      if (rewritten.count(items[i].name) != 0) continue;
      EXPECT_EQ(after.substr(items[i].from, items[i].to - items[i].from),
                before.substr(items[i].from, items[i].to - items[i].from))
          << "step " << step << ": " << items[i].name << " changed";
    }
    // Each step is compared with the one before it, so a failure names the step that caused the
    // change.
    before = after;
  }
  // What the steps stored reads back.
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
  DWORD state = 0;
  EXPECT_EQ(WQSGetDWORD(&m, WQ_ITEM_STATUS, &state), NOERROR);
  EXPECT_EQ(state, static_cast<DWORD>(WQ_OUTB_NEW));
  WQRecipient r{};
  ASSERT_EQ(WQSGetRecipient(&m, 0, &r), NOERROR);
  EXPECT_EQ(r.data.state, WQ_RCPT_DONE);
  ASSERT_EQ(WQSGetRecipient(&m, 1, &r), NOERROR);
  EXPECT_EQ(r.data.state, WQ_RCPT_OUTB_NEW);
  // Of the three steps only the last requeues, so the count goes from 3 to 2.
  EXPECT_EQ(m.image.info.retriesLeft, 2);
  WQSCloseMsg(&m);
}

TEST_F(MessageTest, DamagedDocumentsFailTheirOpen) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*damage)(HANDLE note);
  };
  const Case cases[] = {
      {"info block cut short",
       [](HANDLE n) {
         // The good item is removed first, so that the short one stands in its place and not
         // beside it.
         ZDBItemDelete(n, WQ_ITEM_MSGINFO, 0xFFFF);
         // The block begins with the expected byte 32 but is only 20 bytes long, too short even
         // for the 32-byte name field.
         const char junk[20] = {32};
         ZDBItemAppend(n, 0, WQ_ITEM_MSGINFO, 0xFFFF, WQ_TYPE_USERDATA, junk, sizeof junk);
       }},
      {"info block missing", [](HANDLE n) { ZDBItemDelete(n, WQ_ITEM_MSGINFO, 0xFFFF); }},
      {"recipient records missing", [](HANDLE n) { ZDBItemDelete(n, WQ_ITEM_RECIPDATA, 0xFFFF); }},
      {"recipient records claim too many entries",
       [](HANDLE n) {
         DynArray* da = DACreate(24, 1);
         WQSRecipData r{};
         DAAddEntry(&da, &r);
         // One record was really added; raising the count by hand makes the stored array claim
         // 5000.
         da->used = 5000;
         ZDBItemDelete(n, WQ_ITEM_RECIPDATA, 0xFFFF);
         WQSAppendDynArrayToNote(n, da, WQ_ITEM_RECIPDATA, WQ_ITEM_RECIPDATA);
         DADestroy(da);
       }},
      {"recipient records of the wrong size",
       [](HANDLE n) {
         // Two entries match the message's two recipients, so the count is right and only the
         // 4-byte entry size is wrong.
         DynArray* da = DACreate(4, 2);
         DWORD v = 0;
         DAAddEntry(&da, &v);
         DAAddEntry(&da, &v);
         ZDBItemDelete(n, WQ_ITEM_RECIPDATA, 0xFFFF);
         WQSAppendDynArrayToNote(n, da, WQ_ITEM_RECIPDATA, WQ_ITEM_RECIPDATA);
         DADestroy(da);
       }},
      {"address list missing", [](HANDLE n) { ZDBItemDelete(n, "WQSRecip0", 0xFFFF); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh message, so one kind of damage can't hide another.
    const NOTEID id = MakeInbound({"a@x.test", "b@x.test"}, "body");
    HANDLE note = NULLHANDLE;
    // The damage is done on the note itself, beneath the message functions, and written back
    // before the message is opened.
    ASSERT_EQ(ZDBNoteOpen(inq_.hDB, id, 0, &note), NOERROR);
    c.damage(note);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
    WQSMsg m{};
    EXPECT_NE(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR) << c.what;
    // A failed open must leave no note handle behind, which is why this loop has no WQSCloseMsg.
    EXPECT_EQ(m.hNote, NULLHANDLE) << c.what;
  }
}

TEST_F(MessageTest, ShortAddressListFailsTheRecipientRead) {
  const NOTEID id = MakeInbound({"a@x.test", "b@x.test"}, "body");
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteOpen(inq_.hDB, id, 0, &note), NOERROR);
  // The list is replaced by one with a single address, while the information block and the records
  // still describe two recipients.
  ZDBItemDelete(note, "WQSRecip0", 0xFFFF);
  ZDBItemAppendTextList(note, "WQSRecip0", "a@x.test", 8, TRUE_);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  WQSMsg m{};
  // The open succeeds despite the mismatch; it comes to light only when the recipient without an
  // address is read.
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  WQRecipient r{};
  EXPECT_EQ(WQSGetRecipient(&m, 0, &r), NOERROR);
  EXPECT_NE(WQSGetRecipient(&m, 1, &r), NOERROR);
  WQSCloseMsg(&m);
}

TEST_F(MessageTest, QueueModifiedSeesEachNewWrite) {
  MakeInbound({"a@x.test"}, "b");
  WQSQueueNames names{};
  ASSERT_EQ(WQLoadQueueNames(TRUE_, &names), NOERROR);
  WQSQueue q{};
  ASSERT_EQ(WQSOpenQueueForRead(&names, 0, &q), NOERROR);
  BOOL modified = FALSE_;
  // The first check after opening reports the message written beforehand. It also takes note of
  // that state, so the second check, with no write between them, reports no change.
  ASSERT_EQ(WQSQueueModified(&q, &modified), NOERROR);
  EXPECT_TRUE(modified);
  ASSERT_EQ(WQSQueueModified(&q, &modified), NOERROR);
  EXPECT_FALSE(modified);
  // This write goes through the fixture's own queue handle, and q must still notice it.
  MakeInbound({"a@x.test"}, "b");
  ASSERT_EQ(WQSQueueModified(&q, &modified), NOERROR);
  EXPECT_TRUE(modified);
  WQSCloseQueueForRead(&q);
}

TEST_F(MessageTest, InitCreatesQueuesOnceAndCleansUpAfterAMissingTemplate) {
  // Both exist after the fixture's WQInit; a second run opens them.
  EXPECT_EQ(WQInit(), NOERROR);
  // The fixture's handles are closed before the outbound queue's file is deleted.
  WQInbCloseMessageQueue(&inq_);
  WQOutbCloseMessageQueue(&outq_);

  // Without its template the outbound queue cannot be made, and no
  // half-made file is left behind for the next start to open.
  ASSERT_EQ(ZDBDbDelete("smtpobwq.zdb"), NOERROR);
  ASSERT_EQ(ZDBDbDelete("smtpobwq.ztf"), NOERROR);
  EXPECT_EQ(WQInit(), ERR_WQ_CREATE);
  WQSQueue q{};
  // The failing open shows that the unsuccessful WQInit left no queue file that could be taken for
  // a good one.
  EXPECT_EQ(WQOutbOpenMessageQueue(&q), ERR_WQ_OUTB_OPEN);
  // With a template back in place, the same call succeeds, so the earlier failure doesn't block a
  // later start.
  ASSERT_EQ(ZDBDbCreate("smtpobwq.ztf", 0, FALSE_), NOERROR);
  EXPECT_EQ(WQInit(), NOERROR);
  EXPECT_EQ(WQOutbOpenMessageQueue(&q), NOERROR);
  HANDLE info = NULLHANDLE;
  // The extra zeroed byte keeps the text terminated for strlen even if the information fills its
  // whole size.
  char text[ZDB_INFO_SIZE + 1] = {};
  EXPECT_EQ(ZDBDbInfoGet(q.hDB, text), NOERROR);
  (void)info;
  EXPECT_GT(std::strlen(text), 0u);
  WQOutbCloseMessageQueue(&q);
}

}  // namespace

// Test environment of the work-queue tests: a private data directory with
// empty queue templates, both queues created by WQInit and opened, and a
// private shared arena; plus small helpers to make and inspect messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"

namespace wqtest {

inline std::string MakeTempDir() {
  char tmpl[] = "/tmp/wqtest.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

// n bytes of a pattern that depends on the seed.
inline std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

class WQEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    // The queue names of the server's string table; numbers the table
    // already knows keep their own text.
    static const struct OSStatusText texts[] = {
        {13284, "smtpibwq.zdb"}, {13285, "smtpobwq.zdb"},   {13286, "smtpibwq.ztf"},
        {13287, "smtpobwq.ztf"}, {13288, "Outbound queue"}, {13289, "Inbound queue"},
    };
    OSRegisterStatusTexts(texts, sizeof texts / sizeof texts[0]);
  }

  // Where the test's data directory is made (a test may put it elsewhere).
  virtual std::string NewDataDirectory() { return MakeTempDir(); }

  void SetUp() override {
    dir_ = NewDataDirectory();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpibwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpobwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
    ASSERT_EQ(WQInbOpenMessageQueue(&inq_), NOERROR);
    ASSERT_EQ(WQOutbOpenMessageQueue(&outq_), NOERROR);
  }

  void TearDown() override {
    if (inq_.hDB) WQInbCloseMessageQueue(&inq_);
    if (outq_.hDB) WQOutbCloseMessageQueue(&outq_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A saved inbound message with the given recipients and body; returns
  // its note id.
  NOTEID MakeInbound(const std::vector<std::string>& recips, const std::string& body,
                     std::string* msgID = nullptr) {
    WQMsg m{};
    EXPECT_EQ(WQInbCreateMessage(&inq_, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQInbSetMsgIDStr(&m, &id), NOERROR);
    if (msgID) *msgID = id;
    EXPECT_EQ(WQInbAddFromItem(&m, "sender@example.test", 19), NOERROR);
    EXPECT_EQ(WQInbStampPostedDateItem(&m), NOERROR);
    for (const auto& r : recips)
      EXPECT_EQ(WQInbAppendRecipientsList(&m, r.data(), static_cast<WORD>(r.size())), NOERROR);
    AppendChunked(&m, body, WQInbAppendSMTPBody);
    EXPECT_EQ(WQInbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  // A saved outbound message: pre-header stays empty.
  NOTEID MakeOutbound(const std::vector<std::string>& recips, const std::string& header,
                      const std::string& body, WORD retries = 0) {
    WQMsg m{};
    EXPECT_EQ(WQOutbCreateMessage(&outq_, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQOutbAddFromItem(&m, "from@example.test", 17), NOERROR);
    EXPECT_EQ(WQInbOutbSetMessageInfo(&m, 77, 5, 0, 0, retries, WQ_REPORT_TRACE), NOERROR);
    for (const auto& r : recips) {
      const std::string nh = "hop." + r.substr(r.find('@') + 1);
      const std::string po = "orig-" + r;
      EXPECT_EQ(WQOutbAppendRecipientsList(&m, r.data(), static_cast<WORD>(r.size()), nh.data(),
                                           static_cast<WORD>(nh.size()), po.data(), static_cast<WORD>(po.size()),
                                           WQ_NEXTHOP_DOMAIN, 0),
                NOERROR);
    }
    AppendChunked(&m, header, WQOutbAppendSMTPBodyHeader);
    AppendChunked(&m, body, WQOutbAppendSMTPBody);
    EXPECT_EQ(WQOutbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  static void AppendChunked(WQMsg* m, const std::string& data, STATUS (*append)(WQMsg*, const void*, DWORD)) {
    for (std::size_t off = 0; off < data.size(); off += WQ_MAX_CHUNK) {
      const std::size_t n = std::min<std::size_t>(WQ_MAX_CHUNK, data.size() - off);
      EXPECT_EQ(append(m, data.data() + off, static_cast<DWORD>(n)), NOERROR);
    }
  }

  // The state item of a stored document, -1 when it cannot be opened.
  static long StoredState(const WQSQueue& q, NOTEID id) {
    WQSMsg m{};
    if (WQSOpenMsgByMsgID(&q, id, &m) != NOERROR) return -1;
    DWORD st = 0;
    WQSGetDWORD(&m, WQ_ITEM_STATUS, &st);
    WQSCloseMsg(&m);
    return static_cast<long>(st);
  }

  static std::string Pattern(std::size_t n, unsigned seed = 1) { return wqtest::Pattern(n, seed); }

  std::string dir_;
  WQSQueue inq_{};
  WQSQueue outq_{};
};

}  // namespace wqtest

// The encapsulated message with the task's state in this process: content
// options 3 (encapsulated only), 4 (text and encapsulation as alternatives)
// and 5.  Python's email parser reads each copy; the part it decodes is
// opened with the core's database calls as one document without the
// envelope items, with FromDomain naming this host and with the form it was
// rendered with.  The work directory holds nothing afterwards, whatever
// the outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "encap_doc.h"
#include "mta_ctx.h"
#include "oc.h"
#include "xo_fixture.h"
#include "zdbitem.h"

namespace xotest {
namespace {

namespace fs = std::filesystem;

inline constexpr char kHost[] = "relay.mailrelay.test";

class Encap : public XlateoutTest {
 protected:
  void SetUp() override {
    XlateoutTest::SetUp();
    UseWorkDirectory();
  }

  void Run(const std::function<void(Config&)>& configure = {}) {
    StartInProcess(configure);
    ASSERT_EQ(Pass(), NOERROR) << Log();
  }

  testsupport::EncapsulatedDoc Open(const std::string& bytes) {
    return testsupport::ReadEncapsulated(bytes, dir_ + "/decoded.qzd");
  }

  // The part of a parsed copy that carries the encapsulated message.
  static const ParsedPart* EncapPart(const ParsedMessage& p) {
    for (const ParsedPart& part : p.parts)
      if (part.type.rfind("application/x-korvel-encap", 0) == 0) return &part;
    return nullptr;
  }
};

TEST_F(Encap, OptionsThreeFourAndFive) {
  Prepare();
  struct Case {
    const char* name;
    std::vector<Item> extra;
    const char* topType;
    const char* encapParam;   // X-Korvel-Encap of the message, "" none
    const char* partType;
    const char* fileName;
    int forms;                // the form note rendered with (none without rendering)
    const char* fromDomain;
    bool text;                // a readable text alternative
  };
  const std::vector<Case> cases = {
      {"option 4", {{"MailFormat", {"B"}}, {"FromDomain", {"Sales", "Other"}}}, "multipart/alternative", "encap3",
       "application/x-korvel-encap2", "encap2.qzd", 1, "Sales @ relay.mailrelay.test", true},
      // After a rendered message: no form of it stays for this one.
      {"option 3", {{"MailFormat", {"E"}}}, "application/x-korvel-encap2", "", "application/x-korvel-encap2",
       "encap2.qzd", 0, kHost, false},
      {"option 4 with quoted-printable", {{"MailFormat", {"B"}}, {"SMTPEncoding", {"Q"}}}, "multipart/alternative",
       "encap3", "application/x-korvel-encap2", "encap2.qzd", 1, kHost, true},
      // Alone, the file is the whole body: no line before or after it.
      {"option 3 with quoted-printable", {{"MailFormat", {"E"}}, {"SMTPEncoding", {"Q"}}},
       "application/x-korvel-encap2", "", "application/x-korvel-encap2", "encap2.qzd", 0, kHost, false},
  };
  std::vector<NOTEID> ids;
  for (const Case& c : cases) ids.push_back(DepositMail({"a@example.com"}, c.name, c.extra));
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(State(ids[i]), 4);
    const auto q = Queued(ids[i]);
    ASSERT_EQ(q.size(), 1u);
    const ParsedMessage p = Parse(q[0].text, true);
    EXPECT_EQ(p.defects, "") << q[0].text;
    EXPECT_EQ(p.contentType, c.topType);
    EXPECT_EQ(p.params.count("x-korvel-encap") ? p.params.at("x-korvel-encap") : "", c.encapParam);
    const ParsedPart* part = EncapPart(p);
    ASSERT_NE(part, nullptr) << q[0].text;
    EXPECT_EQ(part->type, c.partType);
    EXPECT_EQ(part->fileName, c.fileName);
    EXPECT_EQ(p.parts.size(), c.text ? 2u : 1u);
    if (c.text) {
      EXPECT_NE(p.body.find("Hello world."), std::string::npos) << p.body;
      // The text alternative is labelled as a message of that text alone.
      EXPECT_EQ(p.parts[0].type, "text/plain");
      EXPECT_EQ(p.parts[0].charset, "us-ascii");
    }
    const testsupport::EncapsulatedDoc e = Open(part->payload);
    ASSERT_TRUE(e.opened);
    EXPECT_EQ(e.documents, 1);
    EXPECT_EQ(e.forms, c.forms);
    EXPECT_EQ(e.subject, c.name);
    EXPECT_TRUE(e.present.at("Body"));
    EXPECT_FALSE(e.present.at("Recipients"));
    EXPECT_FALSE(e.present.at("$MAILRELAYOCHState"));
    EXPECT_EQ(e.fromDomain, c.fromDomain);
  }
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

TEST_F(Encap, OptionFiveIsBuiltLikeFourUnderItsOwnNames) {
  Prepare();
  const NOTEID id = DepositMail({"a@example.com"}, "five");
  Run([](Config& c) { c.SMTPMessageContent = 5; });
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  ParsedMessage p = Parse(q[0].text, true);
  EXPECT_EQ(p.defects, "") << q[0].text;
  EXPECT_EQ(p.contentType, "multipart/alternative");
  EXPECT_EQ(p.params.count("x-korvel-encap") ? p.params.at("x-korvel-encap") : "", "encap1");
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].type, "text/plain");
  EXPECT_NE(p.body.find("Hello world."), std::string::npos);
  EXPECT_EQ(p.parts[1].type, "application/x-korvel-encap1");
  EXPECT_EQ(p.parts[1].fileName, "encap1.qzd");
  const testsupport::EncapsulatedDoc e = Open(p.parts[1].payload);
  EXPECT_EQ(e.documents, 1);
  EXPECT_EQ(e.subject, "five");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

// A blind copy gets the same part as the shared copy; the next message
// its own document.
TEST_F(Encap, EveryCopyTheSamePartAndEachMessageItsOwn) {
  Prepare();
  const NOTEID first = DepositMail({"a@example.com", "x@example.net"}, "first",
                                   {{"MailFormat", {"E"}}, {"BlindCopyTo", {"x@example.net"}}});
  const NOTEID second = DepositMail({"a@example.com"}, "second", {{"MailFormat", {"E"}}});
  Run();
  const auto copies = Queued(first);
  ASSERT_EQ(copies.size(), 2u);
  const ParsedMessage a = Parse(copies[0].text, true), b = Parse(copies[1].text, true);
  ASSERT_EQ(a.parts.size(), 1u);
  ASSERT_EQ(b.parts.size(), 1u);
  EXPECT_EQ(a.parts[0].payload, b.parts[0].payload);
  const testsupport::EncapsulatedDoc e = Open(a.parts[0].payload);
  EXPECT_EQ(e.subject, "first");
  EXPECT_FALSE(e.present.at("BlindCopyTo"));
  EXPECT_FALSE(e.present.at("Recipients"));
  const auto next = Queued(second);
  ASSERT_EQ(next.size(), 1u);
  const ParsedMessage c = Parse(next[0].text, true);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(Open(c.parts[0].payload).subject, "second");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

// A copy that cannot be prepared fails its message alone and leaves no
// file; a work directory that is not there ends the pass and keeps the
// message for later.
TEST_F(Encap, FailuresLeaveNoFile) {
  Prepare();
  depositHook_ = [](HANDLE n) { ZDBItemSetNumber(n, "FromDomain", 3); };
  const NOTEID poison = DepositMail({"a@example.com"}, "poison", {{"MailFormat", {"E"}}});
  depositHook_ = nullptr;
  const NOTEID good = DepositMail({"a@example.com"}, "good", {{"MailFormat", {"E"}}});
  Run();
  EXPECT_EQ(State(poison), 3);
  const auto q = Queued(poison);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].ndrReason, static_cast<DWORD>(OC_STS_NOTLIST));
  EXPECT_EQ(State(good), 4);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
  CheckInvariant(poison);

  const NOTEID later = DepositMail({"a@example.com"}, "later", {{"MailFormat", {"E"}}});
  std::snprintf(OCContext(task_)->cfg.SMTPWork, sizeof OCContext(task_)->cfg.SMTPWork, "%s/missing", work_.c_str());
  EXPECT_NE(Pass(), NOERROR);
  EXPECT_LE(State(later), 0);  // still pending
  EXPECT_TRUE(Queued(later).empty());
  EXPECT_FALSE(fs::exists(work_ + "/missing"));
  std::snprintf(OCContext(task_)->cfg.SMTPWork, sizeof OCContext(task_)->cfg.SMTPWork, "%s", work_.c_str());
  ASSERT_EQ(Pass(), NOERROR) << Log();
  EXPECT_EQ(State(later), 4);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A work directory named relative to the working directory (as the body
// conversion library and the C library take it), which is not the data
// directory: the file is built, read and removed in one place.
TEST_F(Encap, RelativeWorkDirectory) {
  Prepare();
  std::filesystem::create_directories(work_ + "/rel");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work_);
  const NOTEID id = DepositMail({"a@example.com"}, "relative", {{"MailFormat", {"E"}}});
  StartInProcess([](Config& c) { std::snprintf(c.SMTPWork, sizeof c.SMTPWork, "rel"); });
  const STATUS pass = Pass();
  std::filesystem::current_path(before);
  ASSERT_EQ(pass, NOERROR) << Log();
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  const ParsedMessage p = Parse(q[0].text, true);
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(testsupport::ReadEncapsulated(p.parts[0].payload, dir_ + "/decoded.qzd").subject, "relative");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"rel"});
  EXPECT_TRUE(std::filesystem::is_empty(work_ + "/rel"));
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A task killed while it built or sent the file leaves it behind: the
// next start removes it with the database's side files.
TEST_F(Encap, LeftoverFileIsRemovedAtStart) {
  Prepare();
  HANDLE db = NULLHANDLE;
  const std::string leftover = work_ + "/ENCAP2.QZD";
  ASSERT_EQ(ZDBDbCreate(leftover.c_str(), 0xFF0D, TRUE_), NOERROR);
  ASSERT_EQ(ZDBDbOpen(leftover.c_str(), &db), NOERROR);
  ZDBDbClose(db);
  ASSERT_FALSE(WorkFiles().empty());
  StartInProcess();
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xotest

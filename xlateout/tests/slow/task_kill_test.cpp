// xlateout killed with SIGKILL at random moments while it converts: after
// restarts every message (some encapsulated) is converted exactly once, and at every moment the
// states of SMTP.BOX and the queue agree (nothing lost, nothing queued
// twice).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../xo_fixture.h"
#include "zdbobject.h"

namespace xotest {
namespace {

class TaskKill : public XlateoutTest {};

TEST_F(TaskKill, KilledConversionKeepsTheInvariant) {
  Prepare();
  std::vector<NOTEID> ids;
  std::string body;
  for (int i = 0; i < 400; ++i) body += "A line of the body to make the conversion take a while.\n";
  for (int i = 0; i < 120; ++i) {
    // Some with a blind copy (two copies), some with an unroutable recipient
    // (a request beside the copy), some encapsulated.
    std::vector<Item> items = {{"Form", {"Memo"}},
                               {"From", {"CN=Alice Admin/O=ACME"}},
                               {"SendTo", {"a@example.com"}},
                               {"Subject", {"kill " + std::to_string(i)}}};
    if (i % 4 == 0) items.push_back({"Recipients", {"a@example.com", "b@example.org"}});
    if (i % 4 == 1) items.push_back({"Recipients", {"a@example.com", "ghost@ACME"}});
    if (i % 4 == 2) items.push_back({"Recipients", {"a@example.com", "x@example.net"}}),
        items.push_back({"BlindCopyTo", {"x@example.net"}});
    // Encapsulated alone or beside the text.
    if (i % 4 == 3) items.push_back({"MailFormat", {i % 8 == 3 ? "E" : "B"}}), items.push_back({"Recipients", {"a@example.com"}});
    ids.push_back(Deposit(items, body.c_str()));
  }
  Start();
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    Kill();
    // A note whose copies were saved just before the kill but whose state
    // was not yet written has a recovery record, which gives it its state
    // at the next start.
    for (NOTEID id : ids)
      if (State(id) >= 3 || !RecoveryPending(id)) CheckInvariant(id);
    Restart();
  }
  ASSERT_TRUE(WaitConverted(ids)) << Log();
  for (NOTEID id : ids) CheckInvariant(id);
  EXPECT_EQ(OtherQueueDocuments(), 0);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(State(ids[i]), 4) << i;
}

// Messages with attachments (extracted into temporary files while they
// convert): the same invariant, and after the last start no temporary file
// of the task is left in the work directory.
TEST_F(TaskKill, KilledWhileAttachmentsConvertLeavesNoTemporaryFile) {
  Prepare();
  const std::string file = dir_ + "/big.bin";
  {
    std::mt19937 g(5);
    std::string data(200000, '\0');
    for (char& c : data) c = static_cast<char>(g() & 0xFF);
    std::ofstream(file, std::ios::binary) << data;
  }
  depositHook_ = [&](HANDLE note) {
    ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, file.c_str(), "big.bin", 0), NOERROR);
    ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, file.c_str(), "second.bin", 0), NOERROR);
  };
  std::vector<NOTEID> ids;
  for (int i = 0; i < 60; ++i) {
    std::vector<Item> extra;
    if (i % 3 == 1) extra.push_back({"SMTPEncoding", {"Q"}});
    if (i % 3 == 2) extra.push_back({"MailFormat", {"A"}});
    ids.push_back(DepositMail({"a@example.com"}, "attached " + std::to_string(i), extra));
  }
  depositHook_ = nullptr;
  auto temporaryFiles = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().rfind("xlateout-", 0) == 0) ++n;
    return n;
  };
  Start();
  std::mt19937 rng(777);
  for (int round = 0; round < 10; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    Kill();
    // A kill between saving a note's copies and writing its state leaves
    // the record that the next start completes the note from.
    for (NOTEID id : ids)
      if (!RecoveryPending(id)) CheckInvariant(id);
    Restart();
  }
  ASSERT_TRUE(WaitConverted(ids)) << Log();
  for (NOTEID id : ids) CheckInvariant(id);
  EXPECT_EQ(OtherQueueDocuments(), 0);
  for (NOTEID id : ids) EXPECT_EQ(State(id), 4) << id;
  EXPECT_EQ(temporaryFiles(), 0);
}

}  // namespace
}  // namespace xotest

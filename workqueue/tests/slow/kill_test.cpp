// A task killed with SIGKILL while it saves inbound messages and moves
// them into the outbound queue loses no message and leaves no
// half-written document: every stored document opens and reads back whole,
// every saved message is still in one of the queues, and a moved one is in
// the outbound queue.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "wq_test_env.h"

namespace {

using wqtest::WQEnv;

// The body carries its own length and seed so that a reader can check it.
std::string Body(unsigned seed, std::size_t len) {
  // LEN counts only the pattern, not this header line, so the full body is slightly longer than
  // len.
  std::string head = "LEN=" + std::to_string(len) + " SEED=" + std::to_string(seed) + "\n";
  return head + wqtest::Pattern(len, seed);
}

// The expected body is rebuilt from the header and compared in full, so a missing tail, a lost
// chunk or a changed byte all fail. A body too damaged to yield both numbers is rejected at once.
bool BodyIsWhole(const std::string& body) {
  unsigned long len = 0;
  unsigned seed = 0;
  if (std::sscanf(body.c_str(), "LEN=%lu SEED=%u\n", &len, &seed) != 2) return false;
  return body == Body(seed, len);
}

// Each report is one short write, such as "S", a space, the 17-character ID and a newline, 20
// bytes in all. Pipe writes this small are atomic, so a kill can't leave half a line.
void WriteLine(int fd, char kind, const char* id) {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%c %s\n", kind, id);
  // The child leaves through _exit here and elsewhere because it is a fork of the test process and
  // must not run that process's exit handlers. The differing codes tell which step failed.
  if (write(fd, line, static_cast<std::size_t>(n)) != n) _exit(3);
}

// The child: saves inbound messages and moves two of every three, forever.
[[noreturn]] void Writer(int fd, unsigned round) {
  WQSQueue in{}, out{};
  if (WQInbOpenMessageQueue(&in) != NOERROR || WQOutbOpenMessageQueue(&out) != NOERROR) _exit(2);
  for (unsigned i = 0;; ++i) {
    // Round 2 with i = 7 gives 200007, so bodies differ between rounds as long as i stays below
    // 100000.
    const unsigned seed = round * 100000 + i;
    WQMsg m{};
    char* id = nullptr;
    if (WQInbCreateMessage(&in, &m) != NOERROR || WQInbSetMsgIDStr(&m, &id) != NOERROR) _exit(4);
    for (const char* r : {"a@x.test", "b@x.test", "c@x.test"})
      if (WQInbAppendRecipientsList(&m, r, 8) != NOERROR) _exit(4);
    // The pattern length cycles through 20000, 60000, 100000, 140000 and 180000 bytes, so kills
    // fall into saves of quite different sizes.
    const std::string body = Body(seed, 20000 + (i % 5) * 40000);
    for (std::size_t off = 0; off < body.size(); off += WQ_MAX_CHUNK) {
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(WQ_MAX_CHUNK, body.size() - off));
      if (WQInbAppendSMTPBody(&m, body.data() + off, n) != NOERROR) _exit(4);
    }
    if (WQInbCloseMessage(&m) != NOERROR) _exit(5);
    // The report follows the successful close, so every reported ID stands for a finished save. A
    // kill between the two leaves a stored message that was never reported, which the final checks
    // allow.
    WriteLine(fd, 'S', id);
    // Messages with i = 2, 5, 8 and so on stay inbound, so both queues have documents to check.
    if (i % 3 == 2) continue;

    DWORD noteID = m.wqs.image.info.noteID;
    // A one-entry list is built by hand around the note ID, so the message just saved can be
    // opened by index 0 without a search of the queue.
    WQSMsgList list{};
    list.queue = in;
    list.table = &noteID;
    list.count = 1;
    WQMsg src{}, copy{};
    if (WQInbHKOpenMessage(&list, 0, &src) != NOERROR) _exit(6);
    if (WQMoveInbMsgToOutbQueue(&in, &out, &src, &copy) != NOERROR) _exit(6);
    // The moved copy gets a single recipient where the inbound message had three, which is why the
    // queues are later checked for 1 and 3.
    if (WQOutbAppendRecipientsList(&copy, "s@y.test", 8, "y.test", 6, "s@y.test", 8, 2, 0) != NOERROR) _exit(6);
    if (WQCloseMovedMessage(&copy) != NOERROR) _exit(7);
    // As with S, the move is reported only once it is complete, which lets the parent demand that
    // the message is in the outbound queue and gone from the inbound one.
    WriteLine(fd, 'M', id);
  }
}

class KillTest : public WQEnv {
 protected:
  // Every document of a queue: opens, reads whole; returns its WQMsgID.
  std::multiset<std::string> CheckQueue(const WQSQueue& q, WORD recipients) {
    // A multiset keeps duplicates, so a message stored twice shows up as a count of 2.
    std::multiset<std::string> ids;
    WQSMsgList list{};
    WORD count = 0;
    // The formula picks every document that has a status item, whatever its status.
    EXPECT_EQ(WQSCreateMsgList(&q, 65000, WQS_SELECT_FORMULA, "@IsAvailable(WQMsgStatus)", &list, &count), NOERROR);
    for (WORD i = 0; i < count; ++i) {
      WQSMsg m{};
      EXPECT_EQ(WQSOpenMsg(&list, i, &m), NOERROR) << "document " << list.table[i];
      // A document that failed to open is already recorded as a failure; it is skipped because
      // there is nothing to read or close.
      if (m.hNote == NULLHANDLE) continue;
      EXPECT_EQ(m.image.info.recipCount, recipients);
      char id[64] = {};
      WORD len = 0;
      WQSGetDataBlock(&m, WQ_ITEM_MSGID, id, 63, &len);
      EXPECT_EQ(len, 17) << "document " << list.table[i];
      ids.insert(std::string(id, len));
      WQSDataStreamBlock dsb{};
      EXPECT_EQ(WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);
      std::string body;
      std::vector<char> buf(65536);
      WORD state = 1;
      // The guard stops a stream that never reports its end. A hundred reads of up to 65536 bytes
      // are far more than the longest body needs.
      for (int guard = 0; guard < 100 && state != WQ_READ_END; ++guard) {
        DWORD n = 0;
        if (WQSGetDataStreamBlock(&m, &dsb, &state, buf.data(), 65536, &n) != NOERROR) break;
        body.append(buf.data(), n);
      }
      EXPECT_TRUE(BodyIsWhole(body)) << "document " << list.table[i] << " body of " << body.size();
      WQSCloseDataStreamBlock(&dsb);
      WQSCloseMsg(&m);
    }
    WQSCloseMsgList(&list);
    return ids;
  }
};

TEST_F(KillTest, KilledWriterLosesNothingAndLeavesNothingHalfWritten) {
  // The fixed seed repeats the same waits and delays, though the exact point of each kill still
  // depends on scheduling.
  std::mt19937 rng(12345);
  std::set<std::string> saved, moved;
  // All rounds use the same queues, so each new writer also has to work with whatever the previous
  // kill left behind.
  for (unsigned round = 1; round <= 12; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Writer(fds[1], round);
    }
    // The parent must drop its copy of the write end, or the reads after the kill would never see
    // end of file and would block.
    close(fds[1]);
    // Let the writer report a few messages, then kill it at a varying point.
    const unsigned want = 2 + rng() % 6;
    std::string pending;
    unsigned lines = 0;
    char buf[256];
    while (lines < want) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (char c : std::string(buf, static_cast<std::size_t>(n)))
        if (c == '\n') ++lines;
    }
    usleep(rng() % 30000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The writer loops forever, so an ordinary exit means that one of its calls failed; the exit
    // code names the step.
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
    // Reports still in the pipe outlive the writer and count as promises too, so they are drained
    // before the lines are parsed.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) pending.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string line = pending.substr(start, nl - start);
      if (line.size() < 3) continue;
      (line[0] == 'S' ? saved : moved).insert(line.substr(2));
    }
  }
  // Guards against a run in which the writers saved next to nothing and the checks below would
  // pass without meaning.
  ASSERT_GT(saved.size(), 6u);

  const auto inbound = CheckQueue(inq_, 3);
  const auto outbound = CheckQueue(outq_, 1);
  // Being in both queues is accepted here, since a kill in the middle of a move may leave the
  // original beside its copy; being in neither is a loss.
  for (const auto& id : saved)
    EXPECT_TRUE(inbound.count(id) + outbound.count(id) > 0) << "lost message " << id;
  for (const auto& id : moved) {
    EXPECT_EQ(outbound.count(id), 1u) << "moved message " << id;
    EXPECT_EQ(inbound.count(id), 0u) << "moved message " << id;
  }
}

}  // namespace

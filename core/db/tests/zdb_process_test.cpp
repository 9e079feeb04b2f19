// Several processes on one database: modified times stay strictly
// increasing across writers, a writer killed in the middle of an update
// leaves the document wholly old or wholly new, and read-modify-write
// inside update sections loses no other process's update.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "zdb_test_util.h"

namespace {

// Runs writers as forked processes and checks what they leave behind. The parent closes its
// database handle before each fork, because a SQLite connection must not be carried into a child,
// and every child opens its own. Children report through pipes and exit codes, since a gtest
// failure recorded in a child would not reach the parent. The parent reads the pipes, reaps the
// children and compares times as single integers made by Count, or reopens the database and reads
// the notes.
std::int64_t Count(const TIMEDATE& t) { return std::int64_t(t.Innards[1]) * 8640000 + t.Innards[0]; }

// A pipe may deliver fewer bytes than asked, so this loops until n bytes are in. End of file or an
// error gives false, which is how a writer that stopped early is noticed.
bool ReadAll(int fd, void* p, std::size_t n) {
  auto* b = static_cast<char*>(p);
  while (n) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

TEST_F(ZdbTest, ModifiedTimesStayStrictlyIncreasingAcrossTwoProcesses) {
  HANDLE db = MakeDb("shared.zdb");
  ZDBDbClose(db);
  constexpr int kWriters = 2, kUpdates = 150;
  int fds[kWriters][2];
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(pipe(fds[w]), 0);
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      close(fds[w][0]);
      HANDLE h, note;
      if (ZDBDbOpen("shared.zdb", &h) != NOERROR || ZDBNoteCreate(h, &note) != NOERROR) _exit(1);
      for (int i = 0; i < kUpdates; ++i) {
        ZDBItemSetNumber(note, "WQMsgStatus", i);
        if (ZDBNoteUpdate(note, 0) != NOERROR) _exit(2);
        TIMEDATE m;
        ZDBNoteGetInfo(note, _NOTE_MODIFIED, &m);
        if (write(fds[w][1], &m, sizeof m) != sizeof m) _exit(3);
      }
      // The child must not return into gtest: it would go on with the loop and its TearDown would
      // remove the directory the others still use.
      _exit(0);
    }
    // The parent gives up its write end, or ReadAll would wait forever instead of seeing end of
    // file when a writer dies.
    close(fds[w][1]);
  }
  std::set<std::int64_t> all;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer's own times must rise from here on, while the shared set catches a time that
    // both writers got.
    std::int64_t last = -1;
    for (int i = 0; i < kUpdates; ++i) {
      TIMEDATE m;
      ASSERT_TRUE(ReadAll(fds[w][0], &m, sizeof m)) << "writer " << w << " stopped at " << i;
      EXPECT_GT(Count(m), last);
      last = Count(m);
      EXPECT_TRUE(all.insert(Count(m)).second) << "two writes share one modified time";
    }
    close(fds[w][0]);
    int status = 0;
    waitpid(pids[w], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(ZDBDbOpen("shared.zdb", &db), NOERROR);
  TIMEDATE dbm;
  ASSERT_EQ(ZDBDbModifiedTime(db, &dbm, nullptr), NOERROR);
  // The database's modified time must equal the newest note time from either writer, not that of
  // the writer that finished last.
  EXPECT_EQ(Count(dbm), *all.rbegin());
  ZDBDbClose(db);
}

TEST_F(ZdbTest, KilledWriterLeavesTheDocumentWhollyOldOrWhollyNew) {
  HANDLE db = MakeDb("crash.zdb");
  NOTEID id = SaveDoc(db, "Round", 0);
  ZDBDbClose(db);
  constexpr int kItems = 40;
  const std::size_t kLen = 3000;
  for (int run = 0; run < 6; ++run) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      HANDLE h;
      if (ZDBDbOpen("crash.zdb", &h) != NOERROR) _exit(1);
      for (int round = 1; round < 1000000; ++round) {
        HANDLE note;
        if (ZDBNoteOpen(h, id, 0, &note) != NOERROR) _exit(2);
        // The letter changes with each round and all parts of a round share it, so a mix of two
        // neighbouring rounds is visible. Round 27 gives 'B' again, as round 1 did.
        std::string value(kLen, static_cast<char>('A' + round % 26));
        for (int i = 0; i < kItems; ++i)
          ZDBItemSetText(note, ("Part" + std::to_string(i)).c_str(), value.c_str(), static_cast<WORD>(kLen));
        ZDBItemSetNumber(note, "Round", round);
        if (ZDBNoteUpdate(note, 0) != NOERROR) _exit(3);
        ZDBNoteClose(note);
        char c = 1;
        // Sent only after the update has returned, so each byte the parent reads stands for one
        // finished round.
        if (write(fds[1], &c, 1) != 1) _exit(4);
      }
      _exit(0);
    }
    close(fds[1]);
    // Let it write a few rounds, then kill it wherever it is.
    char c;
    // Run 0 waits for 3 rounds and run 5 for 23; odd runs then sleep a little longer, so that the
    // kill lands at differing points of a round.
    for (int i = 0; i < 3 + run * 4; ++i) ASSERT_EQ(read(fds[0], &c, 1), 1);
    if (run % 2) usleep(300 * run);
    kill(pid, SIGKILL);
    int status;
    // Reaping the child before the database is reopened makes sure that the process is gone and
    // its file locks with it.
    waitpid(pid, &status, 0);
    close(fds[0]);

    ASSERT_EQ(ZDBDbOpen("crash.zdb", &db), NOERROR);
    HANDLE note;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    LONG round = ZDBItemGetLong(note, "Round", -1);
    // At least three rounds were reported finished, so the initial 0 here would mean that finished
    // updates were lost.
    ASSERT_GE(round, 1);
    // The stored Round selects the expected letter. The last finished round and the one in
    // progress both pass, as long as the number and all 40 parts come from the same update.
    std::string want(kLen, static_cast<char>('A' + round % 26));
    for (int i = 0; i < kItems; ++i) {
      char buf[kLen + 1];
      ZDBItemGetText(note, ("Part" + std::to_string(i)).c_str(), buf, sizeof buf);
      ASSERT_EQ(std::string(buf), want) << "run " << run << " item " << i;
    }
    ZDBNoteClose(note);
    ZDBDbClose(db);
  }
}

namespace {

// Returns -2 when the note does not open, so a missing note is not taken for a count.
double Read(HANDLE db, NOTEID id, const char* item) {
  HANDLE note;
  double v = -1;
  if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) return -2;
  ZDBItemGetNumber(note, item, &v);
  ZDBNoteClose(note);
  return v;
}

// Adds one to the item inside an update section (commit) or not at all
// (the section undone).
STATUS Increment(HANDLE db, NOTEID id, const char* item, bool commit) {
  // The section starts before the note is read. If it started only at the update, two processes
  // could both read 7 and both write 8.
  STATUS s = ZDBDbBeginUpdateSection(db);
  if (s != NOERROR) return s;
  HANDLE note;
  s = ZDBNoteOpen(db, id, 0, &note);
  if (s == NOERROR) {
    double v = 0;
    ZDBItemGetNumber(note, item, &v);
    ZDBItemSetNumber(note, item, v + 1);
    s = ZDBNoteUpdate(note, 0);
    ZDBNoteClose(note);
  }
  // Reached on failure too, so a begun section is not left open; a failed open or update ends it
  // as undone. The first error is returned in preference to the result of the ending.
  const STATUS end = ZDBDbEndUpdateSection(db, s == NOERROR && commit);
  return s != NOERROR ? s : end;
}

}  // namespace

TEST_F(ZdbTest, UpdateSectionCommitsOrUndoesItsUpdatesTogether) {
  HANDLE db = MakeDb("section.zdb");
  const NOTEID id = SaveDoc(db, "Count", 0);
  ASSERT_EQ(Increment(db, id, "Count", true), NOERROR);
  EXPECT_EQ(Read(db, id, "Count"), 1);
  // Undoing is not an error: the call still gives NOERROR, and only the unchanged count shows that
  // the update was dropped.
  ASSERT_EQ(Increment(db, id, "Count", false), NOERROR);
  EXPECT_EQ(Read(db, id, "Count"), 1);
  // Sections do not nest, and ending one that was never begun is refused.
  ASSERT_EQ(ZDBDbBeginUpdateSection(db), NOERROR);
  // The refused begin leaves the open section usable, as the next line still ends it successfully.
  EXPECT_NE(ZDBDbBeginUpdateSection(db), NOERROR);
  EXPECT_EQ(ZDBDbEndUpdateSection(db, TRUE_), NOERROR);
  EXPECT_NE(ZDBDbEndUpdateSection(db, TRUE_), NOERROR);
  // Closing the database undoes a section left open.
  ASSERT_EQ(ZDBDbBeginUpdateSection(db), NOERROR);
  HANDLE note;
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  ZDBItemSetNumber(note, "Count", 50);
  // The update itself succeeds inside the open section, yet after closing and reopening the count
  // is 1 and not 50.
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  ZDBDbClose(db);
  ASSERT_EQ(ZDBDbOpen("section.zdb", &db), NOERROR);
  EXPECT_EQ(Read(db, id, "Count"), 1);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, ReadModifyWriteInUpdateSectionsLosesNoUpdateAcrossProcesses) {
  HANDLE db = MakeDb("counter.zdb");
  const NOTEID id = SaveDoc(db, "Count", 0);
  ZDBDbClose(db);
  constexpr int kWriters = 4, kRounds = 25;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      HANDLE h;
      if (ZDBDbOpen("counter.zdb", &h) != NOERROR) _exit(1);
      for (int i = 0; i < kRounds; ++i)
        if (Increment(h, id, "Count", true) != NOERROR) _exit(2);
      ZDBDbClose(h);
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    waitpid(pids[w], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(ZDBDbOpen("counter.zdb", &db), NOERROR);
  // Four writers with 25 rounds each must give exactly 100; every lost increment would lower it by
  // one.
  EXPECT_EQ(Read(db, id, "Count"), kWriters * kRounds);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, OriginatorIdsAreUniqueAcrossProcessesAndHandles) {
  HANDLE db = MakeDb("oids.zdb");
  ZDBDbClose(db);
  constexpr int kWriters = 3, kIds = 150;   // more than one reserved block each
  int fds[kWriters][2];
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(pipe(fds[w]), 0);
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      close(fds[w][0]);
      HANDLE a, b;
      if (ZDBDbOpen("oids.zdb", &a) != NOERROR || ZDBDbOpen("oids.zdb", &b) != NOERROR) _exit(1);
      for (int i = 0; i < kIds; ++i) {
        ORIGINATORID oid;
        // Alternates between two handles of the same process, so that ids must differ between
        // handles as well as between processes.
        if (ZDBDbGenerateOID(i % 2 ? a : b, &oid) != NOERROR) _exit(2);
        // Only the Note part is sent, so uniqueness is demanded of it alone and not of the whole
        // originator id.
        if (write(fds[w][1], &oid.Note, sizeof oid.Note) != sizeof oid.Note) _exit(3);
      }
      _exit(0);
    }
    close(fds[w][1]);
  }
  std::set<std::int64_t> all;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kIds; ++i) {
      TIMEDATE t;
      ASSERT_TRUE(ReadAll(fds[w][0], &t, sizeof t)) << "writer " << w << " stopped at " << i;
      EXPECT_TRUE(all.insert(Count(t)).second) << "an originator id was handed out twice";
    }
    close(fds[w][0]);
    int status = 0;
    waitpid(pids[w], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// zdb_update_bench [UPDATES] [DIR]: note updates per second that 1, 4 and 8
// processes reach together on one database.  Each process opens the
// database, creates its own document and updates it UPDATES times (a
// WQMsgStatus change and a 2 KB text, as a work-queue state change does);
// every update is committed to disk before the next one starts.
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "osenv.h"
#include "zdb.h"

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int Writer(int updates) {
  HANDLE db, note;
  if (ZDBDbOpen("bench.zdb", &db) != NOERROR || ZDBNoteCreate(db, &note) != NOERROR) return 1;
  std::string body(2048, 'b');
  for (int i = 0; i < updates; ++i) {
    ZDBItemSetNumber(note, "WQMsgStatus", i % 12 + 1);
    ZDBItemSetText(note, "WQBody0", body.c_str(), static_cast<WORD>(body.size()));
    if (ZDBNoteUpdate(note, 0) != NOERROR) return 2;
  }
  ZDBNoteClose(note);
  ZDBDbClose(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int updates = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char tmpl[] = "/tmp/zdbbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  OSSetDataDirectory(dir.c_str());
  std::printf("%-10s %10s %10s %12s\n", "processes", "updates", "seconds", "updates/s");
  for (int procs : {1, 4, 8}) {
    ZDBDbCreate("bench.zdb", 0xFF01, TRUE_);
    double start = Now();
    for (int p = 0; p < procs; ++p) {
      pid_t pid = fork();
      if (pid == 0) _exit(Writer(updates));
    }
    bool ok = true;
    for (int p = 0; p < procs; ++p) {
      int status = 0;
      wait(&status);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double secs = Now() - start;
    std::printf("%-10d %10d %10.2f %12.0f%s\n", procs, procs * updates, secs, procs * updates / secs,
                ok ? "" : "  (a writer failed)");
  }
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}

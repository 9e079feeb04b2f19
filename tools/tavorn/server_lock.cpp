// The running server's identity: `tavorn server` holds an exclusive lock
// (flock) on DIR/tavorn.lock for its whole life and writes its process id
// into it.  The lock goes with the process however it ends, so the tools
// tell a running server from shared memory left behind by one that died,
// and find the server even when its shared memory's name was removed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"

namespace {

// The descriptor holding this process's lock; -1 when it holds none.
int g_lockFd = -1;

std::string LockPath(const std::string& dir) { return dir + "/" + kTavornServerLockFile; }

// The process id written in the lock file; 0 when none (yet).
pid_t ReadPid(int fd) {
  char text[32] = "";
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

int TavornTakeServerLock(const std::string& dir, pid_t* holder) {
  *holder = 0;
  // Close-on-exec: an add-in started by the server must not keep the lock
  // once the server is gone.
  const int fd = open(LockPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return TAVORN_LOCK_FAILED;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    *holder = ReadPid(fd);
    close(fd);
    errno = err;
    return err == EWOULDBLOCK ? TAVORN_LOCK_HELD : TAVORN_LOCK_FAILED;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
    const int err = errno;
    close(fd);
    errno = err;
    return TAVORN_LOCK_FAILED;
  }
  // The descriptor stays open, and the lock held, until the process ends
  // or gives it up.
  g_lockFd = fd;
  return TAVORN_LOCK_TAKEN;
}

void TavornReleaseServerLock() {
  if (g_lockFd < 0) return;
  // Emptied while still locked, so no tool reads a half-removed id.
  if (ftruncate(g_lockFd, 0) != 0) {
    // The id stays; the lock alone tells that no server runs.
  }
  close(g_lockFd);
  g_lockFd = -1;
}

bool TavornServerRunning(const std::string& dir, pid_t* pid) {
  *pid = 0;
  const int fd = open(LockPath(dir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool running = false;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    running = true;
    *pid = ReadPid(fd);
  }
  close(fd);
  return running;
}

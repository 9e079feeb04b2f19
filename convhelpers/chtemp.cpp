// Temporary files of the conversion tasks: named PREFIX<pid>-<n>.tmp in the
// task's work directory, created exclusively, mode 0600, never through a
// link, and swept at the next start when a killed run left them.  See
// chhelpers.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chhelpers.h"

namespace {

inline constexpr char kSuffix[] = ".tmp";

const char* WorkDir(const char* dir) { return dir && dir[0] ? dir : "."; }

// The end of a run of decimal digits at p, or null when there is none.
const char* Digits(const char* p) {
  const char* q = p;
  while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  return q == p ? nullptr : q;
}

}  // namespace

bool CHTempFileIsOurs(const char* name, const char* prefix) {
  const size_t p = std::strlen(prefix);
  if (std::strncmp(name, prefix, p) != 0) return false;
  const char* q = Digits(name + p);
  if (q == nullptr || *q != '-') return false;
  q = Digits(q + 1);
  return q != nullptr && std::strcmp(q, kSuffix) == 0;
}

int CHTempFileCreate(const char* dir, const char* prefix, DWORD* counter, char* path, DWORD size, int* fd) {
  if (fd) *fd = -1;
  const char* d = WorkDir(dir);
  const size_t dl = std::strlen(d);
  const char* slash = d[dl - 1] == '/' ? "" : "/";
  int err = ENAMETOOLONG;
  for (DWORD attempt = 0; attempt < CH_TEMP_CREATE_TRIES; ++attempt) {
    const int n = std::snprintf(path, size, "%s%s%s%ld-%lu%s", d, slash, prefix, static_cast<long>(getpid()),
                                static_cast<unsigned long>(++*counter), kSuffix);
    if (n < 0 || static_cast<DWORD>(n) >= size) break;
    // O_EXCL fails on any name that exists, a link (even a dangling one) included.
    const int f = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f >= 0) {
      if (fd) {
        *fd = f;
        return 0;
      }
      if (::close(f) == 0) return 0;
      err = errno;
      ::unlink(path);
      break;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  if (size) path[0] = '\0';
  return err;
}

int CHTempFileRemove(char* path) {
  if (path[0] == '\0') return 0;
  const int err = ::unlink(path) == 0 || errno == ENOENT ? 0 : errno;
  path[0] = '\0';
  return err;
}

DWORD CHTempFilesSweep(const char* dir, const char* prefix, CHTempSwept swept, int task) {
  DIR* d = ::opendir(WorkDir(dir));
  if (d == nullptr) return 0;  // nothing to sweep where nothing can be read
  const int dfd = ::dirfd(d);
  DWORD removed = 0;
  for (const dirent* e = ::readdir(d); e != nullptr; e = ::readdir(d)) {
    if (!CHTempFileIsOurs(e->d_name, prefix)) continue;
    // A link of our name is removed itself, never followed; a directory or
    // another special file of that name is no file of ours.
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) != 0) continue;
    ++removed;
    if (swept) swept(task, e->d_name);
  }
  ::closedir(d);
  return removed;
}

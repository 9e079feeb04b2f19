// Temporary files of the task (attachments extracted from a note, and any
// other file a part is built in): each is created exclusively, mode 0600,
// never through a link, under a name of its own in the work directory
// (SMTPWork), so no other process's file is ever written or removed.  The
// code that makes one removes it on every path; the files a killed task
// left behind carry the task's prefix and are removed at its next start,
// as is the encapsulation file (ocencap.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oc.h"
#include "zdbdatabase.h"

namespace {

inline constexpr char kPrefix[] = "xlateout-";
inline constexpr char kSuffix[] = ".tmp";

bool IsOurs(const char* name) {
  const size_t n = std::strlen(name), p = sizeof kPrefix - 1, s = sizeof kSuffix - 1;
  return n > p + s && std::strncmp(name, kPrefix, p) == 0 && std::strcmp(name + n - s, kSuffix) == 0;
}

}  // namespace

STATUS OCTempFileCreate(int task, char* path, DWORD size) {
  OC_CONTEXT* oc = OCContext(task);
  path[0] = '\0';
  const char* dir = oc->cfg.SMTPWork[0] ? oc->cfg.SMTPWork : ".";
  for (DWORD attempt = 0; attempt < OC_TEMP_CREATE_TRIES; ++attempt) {
    const int n = std::snprintf(path, size, "%s/%s%ld-%lu%s", dir, kPrefix, static_cast<long>(getpid()),
                                static_cast<unsigned long>(++oc->tempCounter), kSuffix);
    if (n < 0 || static_cast<DWORD>(n) >= size) break;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::close(fd) == 0) return NOERROR;
      ::unlink(path);
      break;
    }
    if (errno != EEXIST) break;
  }
  OC_TRACE(task, OC_STS_TEMPCREATE, "OCTempFileCreate");
  path[0] = '\0';
  return OCMsgFail(OC_STS_TEMPCREATE);
}

STATUS OCTempFileRemove(int task, char* path) {
  if (path[0] == '\0') return NOERROR;
  const int rc = ::unlink(path);
  const bool gone = rc == 0 || errno == ENOENT;
  if (!gone) OC_TRACE(task, OC_STS_TEMPFILE, "OCTempFileRemove");
  path[0] = '\0';
  return gone ? NOERROR : OC_STS_TEMPFILE;
}

STATUS OCTempFilesSweep(int task) {
  OC_CONTEXT* oc = OCContext(task);
  const char* dir = oc->cfg.SMTPWork[0] ? oc->cfg.SMTPWork : ".";
  DIR* d = ::opendir(dir);
  if (d == nullptr) return NOERROR;  // nothing to sweep where nothing can be read
  const int dfd = ::dirfd(d);
  DWORD removed = 0;
  for (const dirent* e = ::readdir(d); e != nullptr; e = ::readdir(d)) {
    if (!IsOurs(e->d_name)) continue;
    struct stat st {};
    // Only regular files of ours; a link of that name is removed, never followed.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  // The encapsulation file, with the files the database keeps beside it.
  char encap[OC_PATH_SIZE];
  OCEncapFilePath(task, encap, sizeof encap);
  if (ZDBDbDelete(encap) == NOERROR) ++removed;
  if (removed) SMLSTraceLogText(OC_TR, task, "Removed %lu temporary files left behind", static_cast<unsigned long>(removed));
  return NOERROR;
}

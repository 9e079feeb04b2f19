// The platform layer of the portable files over the POSIX file calls, with
// the translation of OS errors into file statuses.
#include "ifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Error {

// Many error numbers share one status, so the exact cause cannot be recovered from this result;
// makeStatus keeps it in the high half. Linux reports a refused F_SETLK as EAGAIN, which is how a
// range lock held elsewhere becomes kFileLocked.
int statusFromOsCode(int e) {
  switch (e) {
    case 0:
      return 0;
    case EPERM: case EACCES: case EROFS: case ETXTBSY:
      return kFileAccessDenied;
    case E2BIG: case ENOEXEC: case ECHILD: case EINVAL: case EDOM: case ERANGE: case EISDIR: case ENOTDIR:
    case ENOTTY: case ENXIO: case ESRCH: case EFAULT: case ENAMETOOLONG: case ENODEV: case ENOSYS:
      return kFileInvalidArg;
    case EBADF:
      return kFileInvalidHandle;
    case ENOENT:
      return kFileNotFound;
    case EMFILE:
      return kFileTooManyOpen;
    case EDEADLK: case EAGAIN: case EBUSY:
      return kFileLocked;
    case ENOSPC:
      return kFileDiskFull;
    case ENOMEM: case ENFILE: case ENOLCK:
      return kFileNoMemory;
    default:  // EEXIST, EXDEV, EINTR, EFBIG, EIO, EMLINK, ENOTBLK, EPIPE, ESPIPE, ENOTEMPTY and the rest
      return kFileFailed;
  }
}

// With ENOENT, which is 2 on Linux, the result is 0x00020000 | kFileNotFound. A caller that tests
// for one status must therefore look at the low 16 bits only.
int makeStatus(int e) { return (e << 16) | statusFromOsCode(e); }

}  // namespace Error

namespace Settings {

// 0xFC80 covers bit 7 and bits 10 to 15, so bits 8 and 9 pass unchecked. The access is compared as
// a whole value, so a mix of access bits that equals none of the three constants is refused.
bool isValidOpenPerm(std::uint16_t mode) {
  if ((mode & 0x000F) == 0 || (mode & 0xFC80) != 0) return false;
  std::uint16_t access = mode & maskAccessMode;
  std::uint16_t share = mode & maskShareMode;
  return (access == kFileRead || access == kFileWrite || access == kFileReadWrite) &&
         (share == 0 || share == 0x10 || share == 0x20 || share == 0x40);
}

}  // namespace Settings

namespace Mappings {

// The default branch turns every other access value into O_RDWR, so the mode has to be checked
// beforehand. The share bits play no part in the flags.
int accessMode(std::uint16_t mode) {
  switch (mode & maskAccessMode) {
    case kFileRead: return O_RDONLY;
    case kFileWrite: return O_WRONLY;
    default: return O_RDWR;
  }
}

// The -1 needs no test in iFileSeek: lseek rejects it with EINVAL, which becomes kFileInvalidArg.
int seekLocation(int origin) {
  switch (origin) {
    case kSeekBegin: return SEEK_SET;
    case kSeekCurrent: return SEEK_CUR;
    case kSeekEnd: return SEEK_END;
    default: return -1;
  }
}

}  // namespace Mappings

namespace {

// O_CLOEXEC keeps the descriptor from leaking into programs started by exec. On failure *handle is
// still written and holds -1.
int OpenWith(const char* path, int flags, mode_t perm, int* handle) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, perm);
  while (fd < 0 && errno == EINTR);
  *handle = fd;
  return fd < 0 ? Error::makeStatus(errno) : 0;
}

// The 32-bit form of a file offset; 775 (too big) when it does not fit.
int Offset32(off_t v, std::uint32_t* out) {
  // 0xFFFFFFFF is the largest offset accepted; 0x100000000 gives the EFBIG status and leaves *out
  // untouched.
  if (v < 0 || static_cast<std::uint64_t>(v) > 0xFFFFFFFFu) return Error::makeStatus(EFBIG);
  *out = static_cast<std::uint32_t>(v);
  return 0;
}

// `type` only tells unlocking from locking; the kind of lock follows from how the descriptor was
// opened. These are POSIX record locks, owned by the process: closing any of its descriptors for
// the file drops them.
int RangeLock(int handle, std::uint32_t offset, std::uint32_t length, short type) {
  int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return Error::makeStatus(errno);
  struct flock fl{};
  // A read-only descriptor can hold a shared lock only.
  fl.l_type = (type == F_UNLCK) ? F_UNLCK : ((flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
  fl.l_whence = SEEK_SET;  // absolute range: the file position never moves
  fl.l_start = offset;
  // A length of 0 means everything from the offset to the end of the file, however far it grows.
  fl.l_len = length;
  // F_SETLK does not wait: a conflicting lock fails at once.
  return ::fcntl(handle, F_SETLK, &fl) == 0 ? 0 : Error::makeStatus(errno);
}

}  // namespace

int iFileCreate(const char* path, std::uint16_t mode, int* handle) {
  return OpenWith(path, Mappings::accessMode(mode) | O_CREAT | O_TRUNC, 0666, handle);
}

// O_EXCL makes the existence test and the creation one step, so two callers cannot both create the
// name. The loser gets EEXIST, which maps to kFileFailed.
int iFileCreateNew(const char* path, std::uint16_t mode, int* handle) {
  return OpenWith(path, Mappings::accessMode(mode) | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, handle);
}

int iFileOpen(const char* path, std::uint16_t mode, int* handle) {
  return OpenWith(path, Mappings::accessMode(mode), 0, handle);
}

int iFileClose(int handle) { return ::close(handle) == 0 ? 0 : Error::makeStatus(errno); }

// Loops because read may return fewer bytes than asked. Reaching the end of the file is no error:
// the result is 0 and *read is below `size`. After an error *read stays 0, even if earlier rounds
// filled part of the buffer.
int iFileRead(int handle, void* buffer, std::uint32_t size, std::uint32_t* read) {
  *read = 0;
  std::uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::makeStatus(errno);
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  *read = done;
  return 0;
}

// Unlike iFileRead, a failure here reports the bytes already written, so a full disk can give both
// an error and a nonzero count.
int iFileWrite(int handle, const void* data, std::uint32_t length, std::uint32_t* written) {
  *written = 0;
  std::uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(handle, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *written = done;
      return Error::makeStatus(errno);
    }
    done += static_cast<std::uint32_t>(n);
  }
  *written = done;
  return 0;
}

// lseek moves the file before the result is checked, so a new position beyond 32 bits returns an
// error with the move already made. `position` may be null.
int iFileSeek(int handle, std::int32_t offset, int origin, std::uint32_t* position) {
  off_t at = ::lseek(handle, offset, Mappings::seekLocation(origin));
  if (at < 0) return Error::makeStatus(errno);
  std::uint32_t pos = 0;
  if (int s = Offset32(at, &pos); s != 0) return s;
  if (position) *position = pos;
  return 0;
}

int iFileGetPosition(int handle, std::uint32_t* position) { return iFileSeek(handle, 0, kSeekCurrent, position); }

int iFileGetSize(const char* path, std::uint32_t* size) {
  struct stat st;
  if (::stat(path, &st) != 0) return Error::makeStatus(errno);
  return Offset32(st.st_size, size);
}

// Finds the end by seeking there and then back to the old position. Another user of the same open
// file could see the position in between. A pipe cannot seek and gives an error.
int iFileIsEof(int handle, std::uint16_t* eof) {
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0) return Error::makeStatus(errno);
  off_t end = ::lseek(handle, 0, SEEK_END);
  if (end < 0) return Error::makeStatus(errno);
  *eof = end == at ? 1 : 0;
  if (end != at && ::lseek(handle, at, SEEK_SET) < 0) return Error::makeStatus(errno);
  return 0;
}

// Every stat failure counts as absent, including a denied directory or a dangling symbolic link,
// and the result is 0 in each case.
int iFileIsExist(const char* path, std::uint16_t* exists) {
  struct stat st;
  *exists = ::stat(path, &st) == 0 ? 1 : 0;
  return 0;
}

int iFileRemove(const char* path) { return ::unlink(path) == 0 ? 0 : Error::makeStatus(errno); }

// An existing target file is replaced without notice, as rename(2) does.
int iFileRename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : Error::makeStatus(errno); }

int iFileCreateDir(const char* path) { return ::mkdir(path, 0700) == 0 ? 0 : Error::makeStatus(errno); }

int iFileRemoveDir(const char* path) { return ::rmdir(path) == 0 ? 0 : Error::makeStatus(errno); }

int iFileLock(int handle, std::uint32_t offset, std::uint32_t length) {
  return RangeLock(handle, offset, length, F_WRLCK);
}

int iFileUnlock(int handle, std::uint32_t offset, std::uint32_t length) {
  return RangeLock(handle, offset, length, F_UNLCK);
}

// The buffer needs kFileSpecMax + 1 bytes. A longer path is cut to kFileSpecMax characters and
// still returns 0.
int iFileGetCurrentDir(char* buffer) {
  char path[4096];
  if (!::getcwd(path, sizeof path)) return Error::makeStatus(errno);
  std::size_t n = std::min<std::size_t>(std::strlen(path), kFileSpecMax);
  std::memcpy(buffer, path, n);
  buffer[n] = '\0';
  return 0;
}

int iFileGetTempDir(char* buffer) {
  std::strcpy(buffer, "/tmp");
  return 0;
}

int iFileGetDiskFree(const char* path, std::uint32_t* bytes) {
  struct statvfs vfs;
  if (::statvfs(path, &vfs) != 0) return Error::makeStatus(errno);
  // The product is formed in 64 bits and then capped: 2621440 free blocks of 4096 bytes are 10
  // GiB, reported as 0xFFFFFFFF.
  std::uint64_t n = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *bytes = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  return 0;
}

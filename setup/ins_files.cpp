// The installer's file work: the kit's "bin" and "data" copied into the
// server's directories, and the owners of the installed files.
//
// The target directories belong to the server's user while the installer
// runs as root, so nothing is done through a name that user could have
// made a link: a file is written into a fresh temporary file created with
// O_EXCL|O_NOFOLLOW beside its target, given its mode, times and owner on
// the descriptor and renamed over the target (a running program keeps its
// old file, and a link at the target is replaced, not followed); a
// directory is entered with O_NOFOLLOW, so a link where the kit has a
// directory stops the copy; owners are set with fchown on a descriptor
// opened with O_NOFOLLOW below directories so entered.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ins.h"

namespace {

constexpr const char* kKitPrograms = "bin";
constexpr const char* kKitData = "data";
constexpr const char* kFormsDb = "mtaforms.zdb";
constexpr const char* kServerProgram = "tavorn";
constexpr const char* kServerIni = "tavorn.ini";
// Temporary names tried beside a target before giving up.
constexpr int kTempAttempts = 100;
constexpr std::size_t kCopyBlock = 65536;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A failure: the path it concerns and errno.
struct Failure {
  std::string path;
  int error = 0;
};

bool Fail(Failure* f, const std::string& path) {
  f->path = path;
  f->error = errno;
  return false;
}

// The visible names of a directory (no name beginning with a dot).
bool ListDirectory(int dirFd, std::vector<std::string>* names) {
  const int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* d = fdopendir(dup);
  if (!d) {
    close(dup);
    return false;
  }
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names->push_back(e->d_name);
  closedir(d);
  return true;
}

int OpenDirectory(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A directory given by its absolute name (trailing '/' allowed).
int OpenDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return OpenDirectory(AT_FDCWD, p.c_str());
}

bool CopyBytes(int from, int to) {
  std::vector<char> buf(kCopyBlock);
  for (;;) {
    const ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// One file: into a fresh temporary file beside the target, then renamed.
bool CopyFile(int srcDir, int dstDir, const std::string& name, const std::string& shown, const InsOwner& owner,
              Failure* f) {
  Fd src(openat(srcDir, name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (src.get() < 0 || fstat(src.get(), &st) != 0) return Fail(f, shown);
  std::string temp;
  int fd = -1;
  for (int i = 0; i < kTempAttempts && fd < 0; ++i) {
    temp = ".relaysetup." + std::to_string(getpid()) + "." + std::to_string(i);
    fd = openat(dstDir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(f, shown);
  Fd out(fd);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  const bool written = CopyBytes(src.get(), fd) && (!owner.known || fchown(fd, owner.uid, owner.gid) == 0) &&
                       fchmod(fd, st.st_mode & 07777) == 0 && futimens(fd, times) == 0 && fsync(fd) == 0;
  if (!written || renameat(dstDir, temp.c_str(), dstDir, name.c_str()) != 0) {
    Fail(f, shown);
    unlinkat(dstDir, temp.c_str(), 0);
    return false;
  }
  return true;
}

bool CopyTree(int srcDir, int dstDir, const std::string& shown, const InsOwner& owner, Failure* f);

// One directory: made when missing (with the kit's mode, times and the
// owner), entered without following a link.
bool CopyDirectory(int srcDir, int dstDir, const std::string& name, const std::string& shown, const InsOwner& owner,
                   Failure* f) {
  Fd src(OpenDirectory(srcDir, name.c_str()));
  struct stat st;
  if (src.get() < 0 || fstat(src.get(), &st) != 0) return Fail(f, shown);
  const bool made = mkdirat(dstDir, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return Fail(f, shown);
  Fd dst(OpenDirectory(dstDir, name.c_str()));
  if (dst.get() < 0) return Fail(f, shown);
  if (made && ((owner.known && fchown(dst.get(), owner.uid, owner.gid) != 0) || fchmod(dst.get(), st.st_mode & 07777) != 0))
    return Fail(f, shown);
  if (!CopyTree(src.get(), dst.get(), shown, owner, f)) return false;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (made && futimens(dst.get(), times) != 0) return Fail(f, shown);
  return true;
}

bool CopyTree(int srcDir, int dstDir, const std::string& shown, const InsOwner& owner, Failure* f) {
  std::vector<std::string> names;
  if (!ListDirectory(srcDir, &names)) return Fail(f, shown);
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = shown + "/" + name;
    if (fstatat(srcDir, name.c_str(), &st, 0) != 0) return Fail(f, path);
    if (S_ISDIR(st.st_mode)) {
      if (!CopyDirectory(srcDir, dstDir, name, path, owner, f)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!CopyFile(srcDir, dstDir, name, path, owner, f)) return false;
    }
  }
  return true;
}

// Copies kit/part into `target`; prints the failure under `label`.
bool CopyPart(const char* part, const std::string& target, const InsOwner& owner, const char* label) {
  Failure f;
  const std::string kitPart = InsKitDirectory() + part;
  Fd src(OpenDirectory(kitPart));
  Fd dst(OpenDirectory(target));
  bool ok = src.get() >= 0 ? dst.get() >= 0 ? CopyTree(src.get(), dst.get(), part, owner, &f) : Fail(&f, target)
                           : Fail(&f, kitPart);
  if (ok) return true;
  std::fprintf(stderr, "relaysetup: %s: %s\n", f.path.c_str(), std::strerror(f.error));
  std::fprintf(stderr, "%s: %s\n", label, std::strerror(f.error));
  return false;
}

// Gives the owner to every regular file of the target that the kit has.
void OwnTree(int kitDir, int dstDir, const InsOwner& owner) {
  std::vector<std::string> names;
  if (!ListDirectory(kitDir, &names)) return;
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(kitDir, name.c_str(), &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd kitSub(OpenDirectory(kitDir, name.c_str()));
      Fd dstSub(OpenDirectory(dstDir, name.c_str()));
      if (kitSub.get() >= 0 && dstSub.get() >= 0) OwnTree(kitSub.get(), dstSub.get(), owner);
    } else if (S_ISREG(st.st_mode)) {
      InsOwnFile(dstDir, name.c_str(), owner);  // single failures ignored
    }
  }
}

void OwnPart(const char* part, const std::string& target, const InsOwner& owner, const char* label,
             const char* extraFile) {
  if (!owner.known) return;
  Fd kit(OpenDirectory(InsKitDirectory() + part));
  if (kit.get() < 0) {
    std::perror(label);
    return;
  }
  Fd dst(OpenDirectory(target));
  if (dst.get() < 0) return;
  OwnTree(kit.get(), dst.get(), owner);
  if (extraFile) InsOwnFile(dst.get(), extraFile, owner);
}

}  // namespace

bool InsOwnFile(int dirFd, const char* name, const InsOwner& owner) {
  Fd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
  // A hard link made beside the file since it was installed could name a
  // file of the system: only a file with no other name changes owner.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  return fchown(fd.get(), owner.uid, owner.gid) == 0;
}

bool getUidAndGid(const char* path, uid_t* uid, gid_t* gid) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *uid = st.st_uid;
  *gid = st.st_gid;
  return true;
}

InsOwners InsFindOwners(const std::string& programDir, const std::string& dataDir) {
  InsOwners o;
  o.program.known = getUidAndGid((programDir + kServerProgram).c_str(), &o.program.uid, &o.program.gid);
  o.data.known = getUidAndGid((dataDir + kServerIni).c_str(), &o.data.uid, &o.data.gid);
  // Never a fall-back owner: what cannot be examined keeps its owners.
  if (!o.program.known || !o.data.known) std::perror("Error accessing Tavorn or Data Directory: -");
  return o;
}

int MoveFilesToTheirPlaces(const std::string& programDir, const std::string& dataDir, const InsOwners& owners) {
  if (!CopyPart(kKitPrograms, programDir, owners.program, "ERROR: Coping executables failed -")) return 1;
  if (!CopyPart(kKitData, dataDir, owners.data, "ERROR: Coping Data files failed -")) return 1;
  return 0;
}

void ChangeOwnership(const std::string& programDir, const std::string& dataDir, const InsOwners& owners) {
  OwnPart(kKitPrograms, programDir, owners.program, "ERROR: Change Ownership on bin files failed -", nullptr);
  OwnPart(kKitData, dataDir, owners.data, "ERROR: Change Ownership on data files failed -", kFormsDb);
}

InsAsDataOwner::InsAsDataOwner(const InsOwner& owner) {
  if (geteuid() != 0 || !owner.known || owner.uid == 0) return;
  gid_ = getegid();
  if (setgroups(1, &owner.gid) != 0) return;
  if (setegid(owner.gid) != 0 || seteuid(owner.uid) != 0) {
    (void)setegid(gid_);
    (void)setgroups(1, &gid_);
    return;
  }
  switched_ = true;
}

InsAsDataOwner::~InsAsDataOwner() {
  if (!switched_) return;
  if (seteuid(0) == 0) {
    (void)setegid(gid_);
    (void)setgroups(1, &gid_);
  }
}

// "tavorn.ini" and the data directory.  The file is parsed into a cache
// that is refreshed whenever the file's identity (inode, size, change time)
// differs from the one cached, so that a change made by another process is
// seen by the next read.  Writes take an exclusive lock on "tavorn.ini.lck",
// read the file afresh, and replace it by rename only when a value changes.
#include "osenv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "osstatus.h"
#include "ostext.h"

namespace {

// Keeps the variables of the ini file in one process-wide EnvState and answers lookups from it. A
// lookup locks the state's mutex, and RefreshLocked finds the directory through DataDirLocked and
// has Parse reread the file if its FileIdentity moved. A set edits the cached list under a
// WriteLock and writes it out whole through Render and WriteFileAtomically. OSWriteEnvironmentFile
// and OSApplyProcessEnvironmentFile bypass the cache and its mutex.
struct Variable {
  std::string name;
  std::string value;
};

// The default size of -1 matches no real file. ctime is included because an edit can restore mtime
// but still moves ctime.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct EnvState {
  std::recursive_mutex lock;
  std::string dataDir;      // set by OSSetDataDirectory
  bool dataDirSet = false;
  std::string envDataDir;   // TAVORN_DATA, made absolute, read once
  bool envRead = false;
  std::string iniPath;
  std::string header;       // the "[...]" line of the file, kept on rewrite
  std::vector<Variable> vars;
  FileIdentity cached;
  bool loaded = false;
};

EnvState& State() {
  static EnvState* s = new EnvState;  // used until the very end of the process
  return *s;
}

// realpath fails for a directory that does not exist yet; the path then stays the textual one,
// with the working directory in front and trailing slashes removed. A lone "/" is kept.
std::string MakeAbsolute(const char* dir) {
  std::string d = dir;
  if (!d.empty() && d[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) d = std::string(cwd) + "/" + d;
  }
  if (char* real = realpath(d.c_str(), nullptr)) {
    d = real;
    std::free(real);
  }
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool Identity(const std::string& path, FileIdentity* id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  id->mtime = st.st_mtim;
  id->ctime = st.st_ctim;
  return true;
}

// Comments and lines without '=' are not stored, so a later rewrite leaves them out. For
// duplicates the last value takes the place of the first in the list, which keeps the order
// stable.
void Parse(const std::string& text, std::string* header, std::vector<Variable>* vars) {
  vars->clear();
  header->clear();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      if (header->empty()) *header = t;
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(t.substr(0, eq));
    if (name.empty()) continue;
    // Cut from the raw line, not the trimmed one, so blanks in the value survive: "A = b " gives
    // the name "A" and the value " b ".
    std::string value = line.substr(line.find('=') + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    bool replaced = false;
    for (auto& v : *vars)
      if (OSEqualNoCase(v.name, name)) {  // the last one wins
        v.value = value;
        replaced = true;
      }
    if (!replaced) vars->push_back({name, value});
  }
}

// TAVORN_DATA is looked up once, and not at all after OSSetDataDirectory was called. envRead is
// set even when the variable is missing, so a later setenv has no effect.
const std::string& DataDirLocked(EnvState& s) {
  if (s.dataDirSet) return s.dataDir;
  if (!s.envRead) {
    s.envRead = true;
    const char* e = std::getenv("TAVORN_DATA");
    if (e && e[0]) s.envDataDir = MakeAbsolute(e);
  }
  return s.envDataDir;
}

// Brings the cache up to date with the file; the caller holds the lock.
void RefreshLocked(EnvState& s) {
  const std::string& dir = DataDirLocked(s);
  std::string path = dir.empty() ? "" : dir + "/tavorn.ini";
  if (path != s.iniPath) {
    s.iniPath = path;
    s.loaded = false;
  }
  FileIdentity id;
  if (path.empty() || !Identity(path, &id)) {
    s.vars.clear();
    s.header.clear();
    s.loaded = false;
    return;
  }
  if (s.loaded && id == s.cached) return;
  // Comparing the identity from before and after the read shows whether the file was replaced
  // meanwhile; up to three reads are made, and the last result stands.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    FileIdentity after;
    if (!Identity(path, &after)) break;
    Parse(text.str(), &s.header, &s.vars);
    s.cached = after;
    s.loaded = true;
    if (after == id) return;  // not replaced while reading
    id = after;
  }
}

// Each refused character would change what Parse reads back: '=' would end the name early, a line
// end would split it, and a leading '[' would make the line a header. Outer blanks are refused
// because Parse trims them away.
bool ValidName(const char* name) {
  if (!name || !name[0]) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '=' || *p == '\n' || *p == '\r' || *p == '[') return false;
  return Trim(name) == name;
}

// The temporary file sits beside the target because rename replaces atomically only within one
// file system. fsync comes before rename so that a crash does not leave the new name on missing
// data.
STATUS WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_ENVIRONMENT_WRITE;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return ERR_ENVIRONMENT_WRITE;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ERR_ENVIRONMENT_WRITE;
  }
  return NOERROR;
}

std::string Render(const std::string& header, const std::vector<Variable>& vars) {
  std::string out = header.empty() ? "[Tavorn]\n" : header + "\n";
  for (const auto& v : vars) out += v.name + "=" + v.value + "\n";
  return out;
}

// Holds the writers' lock file of the data directory.
class WriteLock {
 public:
  // The lock sits on a separate file because rename gives the ini file a new inode, and a lock on
  // the old one would exclude nobody.
  explicit WriteLock(const std::string& iniPath) {
    fd_ = open((iniPath + ".lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// The pointer belongs to the state and holds until OSSetDataDirectory is called again; copy it if
// it must outlive that.
const char* OSGetDataDirectory() {
  EnvState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return DataDirLocked(s).c_str();
}

STATUS OSSetDataDirectory(const char* dir) {
  if (!dir || !dir[0]) return ERR_BAD_PARAMETER;
  EnvState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.dataDir = MakeAbsolute(dir);
  s.dataDirSet = true;
  s.loaded = false;
  return NOERROR;
}

const char* OSGetEnvironmentFile() {
  EnvState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  const std::string& dir = DataDirLocked(s);
  s.iniPath = dir.empty() ? "" : dir + "/tavorn.ini";
  return s.iniPath.c_str();
}

// The buffer is emptied first, so it holds a valid string even when the variable is missing. A
// null value or a size of 0 just tests for presence.
BOOL OSGetEnvironmentString(const char* name, char* value, WORD size) {
  if (value && size) value[0] = '\0';
  if (!name || !name[0]) return FALSE_;
  EnvState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  RefreshLocked(s);
  for (const auto& v : s.vars)
    if (OSEqualNoCase(v.name, name)) {
      if (value && size) std::snprintf(value, size, "%s", v.value.c_str());
      return TRUE_;
    }
  return FALSE_;
}

// Only the first 63 characters are looked at. "12MB" gives 12, and text without a leading number
// gives 0, the same as a missing variable.
long OSGetEnvironmentLong(const char* name) {
  char text[64];
  if (!OSGetEnvironmentString(name, text, sizeof text)) return 0;
  return std::strtol(text, nullptr, 10);
}

STATUS OSSetEnvironmentVariableStatus(const char* name, const char* value) {
  if (!ValidName(name)) return ERR_BAD_NAME;
  std::string v = value ? value : "";
  if (v.find_first_of("\r\n") != std::string::npos) return ERR_BAD_PARAMETER;
  EnvState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  const std::string& dir = DataDirLocked(s);
  if (dir.empty()) return ERR_NO_DATA_DIRECTORY;
  std::string path = dir + "/tavorn.ini";
  WriteLock lock(path);
  if (!lock.ok()) return ERR_ENVIRONMENT_WRITE;
  s.loaded = false;  // read afresh under the lock
  RefreshLocked(s);
  bool found = false;
  for (auto& var : s.vars)
    if (OSEqualNoCase(var.name, name)) {
      if (var.value == v) return NOERROR;  // unchanged: no write
      var.value = v;
      found = true;
    }
  if (!found) s.vars.push_back({name, v});
  STATUS st = WriteFileAtomically(path, Render(s.header, s.vars));
  // Dropped after success because the file is a new one, and after failure because the cached list
  // then holds a value that never reached the disk.
  s.loaded = false;
  return st;
}

void OSSetEnvironmentVariable(const char* name, const char* value) {
  (void)OSSetEnvironmentVariableStatus(name, value);
}

void OSSetEnvironmentInt(const char* name, long value) {
  OSSetEnvironmentVariable(name, std::to_string(value).c_str());
}

// All pairs are checked before the file is touched, so a bad one leaves an existing file as it
// was. Repeated names are written as given; a later read keeps the last.
STATUS OSWriteEnvironmentFile(const char* path, const char* const* pairs, std::size_t count) {
  if (!path || !path[0]) return ERR_BAD_PARAMETER;
  std::vector<Variable> vars;
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = pairs[2 * i];
    if (!ValidName(name)) return ERR_BAD_NAME;
    std::string v = pairs[2 * i + 1] ? pairs[2 * i + 1] : "";
    if (v.find_first_of("\r\n") != std::string::npos) return ERR_BAD_PARAMETER;
    vars.push_back({name, v});
  }
  return WriteFileAtomically(path, Render("", vars));
}

STATUS OSApplyProcessEnvironmentFile(const char* dataDir) {
  if (!dataDir || !dataDir[0]) return ERR_NO_DATA_DIRECTORY;
  std::ifstream f(std::string(dataDir) + "/" + OS_PROCESS_ENV_FILE);
  if (!f) return NOERROR;  // no file: nothing to apply
  std::string line;
  while (std::getline(f, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    // Because nothing is overwritten, the first of two lines with the same name wins, unlike in
    // tavorn.ini.
    if (!name.empty()) setenv(name.c_str(), value.c_str(), 0);  // keep what is set
  }
  return NOERROR;
}

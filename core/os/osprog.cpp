// Program start and end of the core, program and library loading from the
// directory of the running program, the server's name and international
// settings.
#include "osprog.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addin.h"
#include "os_internal.h"
#include "osenv.h"
#include "osmem.h"
#include "ossettings.h"
#include "osstatus.h"
#include "timedate.h"

// Starts and ends the core in a process, and finds, spawns and loads programs and libraries.
// TavornInitExtended comes first: it records the program name, installs the signal handlers and
// attaches the shared arena, which TavornTerm later gives up. AddInSDKInit and AddInSDKTerm frame
// an add-in's run with a status line kept as its default. Spawning ties in with startup through an
// environment variable: OSLoadProgramArgv writes this process's pid into the child's environment,
// and the child's TavornInitExtended checks it.
extern char** environ;

namespace {

std::string g_programName;
std::string g_programDir;
// Text of the last failed library load or symbol lookup. Success does not clear it, so it means
// something only right after a failure.
std::string g_libraryError;
bool g_started = false;

// The environment variable in which a spawned task finds its spawner's pid:
// the parent-death signal armed at the task's start misses a parent that
// died before it, so the task compares its parent with the one named here.
constexpr char kParentPidVariable[] = "TAVORN_PARENT_PID";

// Accepts a plain file name only. With slashes, "." and ".." refused, a name joined to the program
// directory cannot lead out of it by its path.
bool BareName(const char* name) {
  return name && name[0] && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// Finds the directory of the running executable and caches it. If the link cannot be read the
// string stays empty, and the next call tries again.
const std::string& ProgramDir() {
  if (g_programDir.empty()) {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      std::string p = path;
      std::size_t slash = p.rfind('/');
      g_programDir = slash == 0 ? "/" : p.substr(0, slash);
    }
  }
  return g_programDir;
}

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
  // which a plain char above 127 can produce.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

STATUS TavornInitExtended(int argc, char** argv) {
  if (argc > 0 && argv && argv[0]) {
    const char* slash = std::strrchr(argv[0], '/');
    g_programName = slash ? slash + 1 : argv[0];
  }
  // The handlers must be in place before the parent check below, because raise(SIGTERM) would
  // otherwise kill the process by default instead of marking it for an orderly end.
  osproc::InstallTerminationSignals();
  // A task whose parent process is gone (killed, crashed) is told to end
  // like one the server stops, instead of waiting on its queue for ever.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Runs after the death signal is armed. A parent that dies before the arming shows up as a
  // changed getppid, and one that dies later sends the signal, so no gap is left between the two.
  if (const char* spawner = std::getenv(kParentPidVariable)) {
    const long expected = std::strtol(spawner, nullptr, 10);
    unsetenv(kParentPidVariable);  // not for whatever this task starts by other means
    if (expected > 0 && getppid() != static_cast<pid_t>(expected)) raise(SIGTERM);
  }
  // Attach the server's arena of the data directory, or make one when this
  // program runs without a server.
  const char* dir = OSGetDataDirectory();
  // An existing arena is preferred, and creation is tried only when attaching fails. The result is
  // dropped on purpose: startup succeeds without an arena, and calls that need one report
  // ERR_NO_SHARED_ARENA themselves.
  if (dir[0] && OSSharedArenaAttach(dir) != NOERROR) (void)OSSharedArenaCreate(dir);
  g_started = true;
  return NOERROR;
}

// Does nothing unless TavornInitExtended has run, so a second call is harmless. Status lines are
// deleted while the arena is still attached.
void TavornTerm() {
  if (!g_started) return;
  OSDeleteStatusLinesOfProcess();
  OSSharedArenaDetach();
  g_started = false;
}

// Returns -1 whatever the status, so a caller can pass the result on as its exit value.
int TavornSDKMAINInitError(STATUS status, char* buffer, WORD size) {
  if (buffer && size) {
    const char* t = OSStatusText(status);
    std::snprintf(buffer, size, "Unable to start the core library: %s", t[0] ? t : "unknown error");
  }
  return -1;
}

STATUS TavornSDKMAINInit(void*, int, char**) { return NOERROR; }

void TavornSDKMAINError(STATUS status, char* buffer, WORD size) {
  if (!buffer || !size) return;
  const char* t = OSStatusText(status);
  if (t[0]) std::snprintf(buffer, size, "%s", t);
  else std::snprintf(buffer, size, "Error %u", static_cast<unsigned>(ERR(status)));
}

STATUS AddInSDKInit(int argc, char** argv) {
  // Fills in the name only when TavornInitExtended has not already done so.
  if (g_programName.empty() && argc > 0 && argv && argv[0]) {
    const char* slash = std::strrchr(argv[0], '/');
    g_programName = slash ? slash + 1 : argv[0];
  }
  HANDLE line = AddInCreateStatusLine(Upper(g_programName).c_str());
  AddInSetDefaults(1, line);
  return NOERROR;
}

// Fetches the status line that AddInSDKInit stored as the default and deletes it. The status
// passes through unchanged, so a main function can end with this call.
STATUS AddInSDKTerm(STATUS status) {
  HANDLE line = 0;
  AddInQueryDefaults(nullptr, &line);
  if (line) AddInDeleteStatusLine(line);
  return status;
}

STATUS TavornInitModule(HANDLE* module) {
  if (module) AddInQueryDefaults(module, nullptr);
  return NOERROR;
}

STATUS TavornInitThread() { return NOERROR; }
void TavornTermThread() {}

const char* OSProgramName() { return g_programName.c_str(); }

const char* OSGetProgramDirectory() { return ProgramDir().c_str(); }

STATUS OSGetExecutablePathName(const char* name, WORD, char* path, std::size_t size) {
  if (path && size) path[0] = '\0';
  if (!BareName(name)) return ERR_BAD_NAME;
  const std::string& dir = ProgramDir();
  if (dir.empty()) return ERR_PROGRAM_NOT_FOUND;
  std::string full = dir + "/" + name;
  struct stat st {};
  // The regular-file test is needed beside the access check, since directories usually carry the
  // execute bit too.
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(full.c_str(), X_OK) != 0)
    return ERR_PROGRAM_NOT_FOUND;
  // The terminator needs a byte of its own: a path of 20 characters takes a buffer of at least 21.
  if (!path || full.size() >= size) return ERR_BAD_PARAMETER;
  std::memcpy(path, full.c_str(), full.size() + 1);
  return NOERROR;
}

// Needs an absolute path and a non-null argv[0]. Returns the child's pid, or 0 with errno set.
DWORD OSLoadProgramArgv(const char* path, const char* const* argv) {
  if (!path || !path[0] || path[0] != '/' || !argv || !argv[0]) {
    errno = EINVAL;
    return 0;
  }
  // The child's environment is this one with the spawner's pid added.
  const std::string parentPid = std::string(kParentPidVariable) + "=" + std::to_string(getpid());
  const std::size_t nameLength = sizeof kParentPidVariable - 1;
  std::vector<char*> env;
  // Drops an inherited copy of the variable so that the child sees one value. Checking for '='
  // right after the name keeps longer names that merely begin the same way.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, kParentPidVariable, nameLength) != 0 || (*e)[nameLength] != '=') env.push_back(*e);
  env.push_back(const_cast<char*>(parentPid.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  int r = posix_spawn(&pid, path, nullptr, nullptr, const_cast<char* const*>(argv), env.data());
  // posix_spawn returns its error code and need not set errno, so it is copied there for the
  // caller.
  if (r != 0) {
    errno = r;
    return 0;
  }
  return static_cast<DWORD>(pid);
}

// Splits the arguments at blanks and tabs and puts the program's base name in front:
// "/opt/bin/task" with "-p  80" gives task, -p, 80. Quotes have no special meaning, so an argument
// containing a blank has to go through OSLoadProgramArgv.
DWORD OSLoadProgram(const char* path, const char*, const char* arguments, DWORD) {
  if (!path) {
    errno = EINVAL;
    return 0;
  }
  std::vector<std::string> words;
  const char* slash = std::strrchr(path, '/');
  words.emplace_back(slash ? slash + 1 : path);
  std::string w;
  for (const char* p = arguments ? arguments : ""; ; ++p) {
    // The end of the string counts as a separator too, so the last word is stored before the loop
    // ends. Runs of blanks leave w empty and add nothing.
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (*p == '\0') break;
    } else {
      w += *p;
    }
  }
  // Pointers are collected only once words is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<const char*> argv;
  for (const auto& s : words) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  return OSLoadProgramArgv(path, argv.data());
}

DWORD OSGetProcessID() { return static_cast<DWORD>(getpid()); }

BOOL OSProcessAlive(DWORD pid) {
  return pid != 0 && osarena::ProcessAlive(static_cast<std::int32_t>(pid), 0) ? TRUE_ : FALSE_;
}

STATUS OSLoadLibrary(const char* name, DWORD, OSLIBHANDLE* library) {
  if (library) *library = nullptr;
  if (!library) return ERR_BAD_PARAMETER;
  if (!BareName(name)) {
    g_libraryError = "library names are looked up in the program directory only";
    return ERR_BAD_NAME;
  }
  std::string file = name;
  // Completes the file name: "dbx" becomes "libdbx.so", while "libdbx.so.2" already has both parts
  // and stays as it is.
  if (file.compare(0, 3, "lib") != 0) file = "lib" + file;
  if (file.size() < 3 || (file.find(".so") == std::string::npos)) file += ".so";
  std::string full = ProgramDir() + "/" + file;
  // RTLD_NOW resolves functions at load time, so a missing one fails here rather than at its first
  // call; RTLD_LOCAL keeps the library's symbols out of later lookups by others.
  void* h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    g_libraryError = e ? e : "unknown error";
    return ERR_LIBRARY_LOAD;
  }
  *library = h;
  return NOERROR;
}

STATUS OSGetProcAddressByName(OSLIBHANDLE library, const char* name, void** address) {
  if (address) *address = nullptr;
  if (!library || !name || !address) return ERR_BAD_PARAMETER;
  // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* p = dlsym(library, name);
  if (!p) {
    const char* e = dlerror();
    g_libraryError = e ? e : "symbol not found";
    return ERR_SYMBOL_NOT_FOUND;
  }
  *address = p;
  return NOERROR;
}

void OSFreeLibrary(OSLIBHANDLE library) {
  if (library) dlclose(library);
}

// The pointer refers to the shared string and may go stale at the next failure.
const char* OSLibraryErrorText() { return g_libraryError.c_str(); }

// The caller's buffer must hold 256 bytes. Without a configured server name, the host name up to
// its first dot is used: host alpha.lan gives "CN=alpha".
STATUS SECKFMGetUserName(char* name) {
  if (!name) return ERR_BAD_PARAMETER;
  if (OSSettingText(OS_SET_SERVERNAME, name, 256) && name[0]) return NOERROR;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::snprintf(host, sizeof host, "localhost");
  if (char* dot = std::strchr(host, '.')) *dot = '\0';
  std::snprintf(name, 256, "CN=%.250s", host);
  return NOERROR;
}

// Apart from the time zone, the values are fixed and do not follow the system locale.
void OSGetIntlSettings(INTLFORMAT* intl, WORD size) {
  if (!intl || size == 0) return;
  INTLFORMAT f{};
  f.flags = 1;
  f.currencyDigits = 2;
  f.length = sizeof(INTLFORMAT);
  OSCurrentTimeZone(&f.timeZone, nullptr);
  std::snprintf(f.amString, sizeof f.amString, "AM");
  std::snprintf(f.pmString, sizeof f.pmString, "PM");
  std::snprintf(f.currencyString, sizeof f.currencyString, "$");
  std::snprintf(f.thousandString, sizeof f.thousandString, ",");
  std::snprintf(f.decimalString, sizeof f.decimalString, ".");
  std::snprintf(f.dateString, sizeof f.dateString, "-");
  std::snprintf(f.timeString, sizeof f.timeString, ":");
  std::snprintf(f.yesterdayString, sizeof f.yesterdayString, "Yesterday");
  std::snprintf(f.todayString, sizeof f.todayString, "Today");
  std::snprintf(f.tomorrowString, sizeof f.tomorrowString, "Tomorrow");
  // A caller with a smaller structure gets only the leading bytes, yet the length field still
  // states the full size.
  std::memcpy(intl, &f, size < sizeof f ? size : sizeof f);
}

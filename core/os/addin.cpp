// Add-in services: termination and idling, status lines and statistics in
// the shared arena, and the server log "log.txt" in the data directory.
#include "addin.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os_internal.h"
#include "osenv.h"
#include "osformat.h"
#include "osstatus.h"
#include "ostext.h"
#include "timedate.h"

namespace {

constexpr HANDLE kModule = 1;  // every program has one module: its string table
// Default line of this process, used by the AddInSetStatusText functions; 0 means there is none.
HANDLE g_defaultLine = 0;
// Nothing resets this flag, so after one signal AddInShouldTerminate keeps returning TRUE_ in this
// process.
std::atomic<int> g_signalled{0};

// Little is allowed inside a signal handler, so it only stores a flag that the idle functions
// poll.
void OnTerminationSignal(int) { g_signalled.store(1); }

// Shared end of the status text setters. Handles are slot numbers plus 1, so handle 1 is lines[0],
// while 0 and out-of-range handles are ignored.
void SetLineText(HANDLE line, const char* text) {
  osarena::Header* a = osarena::Get(true);
  if (!a || line == 0 || line > osarena::kMaxStatusLines) return;
  osarena::Lock l(&a->lock);
  osarena::StatusLine& s = a->lines[line - 1];
  // Text for a slot that is no longer in use is dropped, so a late update does not bring a deleted
  // line back.
  if (s.inUse) OSCopyText(s.text, sizeof s.text, text);
}

std::string LogStamp() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char text[40];
  ConvertTIMEDATEToText(&now, text, sizeof text);
  return text;
}

// Builds stamp, two spaces, optional kind tag and body, then ": " and the status text if
// ERR(status) is not 0. A status without a text is written by number, as in ": status 123".
void LogWithStatus(const char* kind, const char* body, STATUS status) {
  std::string line = LogStamp() + "  ";
  if (kind) line += kind;
  line += body ? body : "";
  if (ERR(status)) {
    line += ": ";
    const char* t = OSStatusText(status);
    line += t[0] ? t : ("status " + std::to_string(ERR(status)));
  }
  OSServerLogLine(line.c_str());
}

std::string KindTag(WORD kind) { return "[" + std::to_string(kind) + "] "; }

// Formats into out (size bytes, NUL-terminated); a null format gives an
// empty text.
__attribute__((format(printf, 3, 0))) void FormatText(char* out, std::size_t size, const char* format, va_list ap) {
  if (!format) {
    out[0] = '\0';
    return;
  }
  // Output longer than the buffer is cut to size - 1 characters and still ends in NUL.
  std::vsnprintf(out, size, format, ap);
}

}  // namespace

namespace osproc {
bool SignalledToTerminate() { return g_signalled.load() != 0; }
void InstallTerminationSignals() {
  // The zeroed flags leave SA_RESTART off, so a signal can make a blocking call fail with EINTR;
  // OSServerLogLine retries its write for that case.
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}
}  // namespace osproc

// The flag of this process is tested before the arena's. Without an arena only a signal can give
// TRUE_.
BOOL AddInShouldTerminate() {
  if (osproc::SignalledToTerminate()) return TRUE_;
  osarena::Header* a = osarena::Get(false);
  return a && __atomic_load_n(&a->terminating, __ATOMIC_SEQ_CST) ? TRUE_ : FALSE_;
}

BOOL AddInIdle() {
  sched_yield();
  return AddInShouldTerminate();
}

BOOL AddInIdleDelay(DWORD ms) {
  if (AddInShouldTerminate()) return TRUE_;
  if (ms == 0) return AddInIdle();
  // Sleep in slices so that a termination is seen within 50 ms.
  while (ms > 0) {
    // A delay of 120 ms sleeps 50, 50 and 20. The slice never exceeds `ms`, so the unsigned
    // countdown ends exactly at 0.
    DWORD slice = ms < 50 ? ms : 50;
    usleep(slice * 1000);
    ms -= slice;
    if (AddInShouldTerminate()) return TRUE_;
  }
  return FALSE_;
}

void OSSetServerTerminating(BOOL on) {
  // The flag is stored atomically and without the arena lock, matching the atomic load in
  // AddInShouldTerminate, so polling never waits for the lock.
  if (osarena::Header* a = osarena::Get(true))
    __atomic_store_n(&a->terminating, on ? 1u : 0u, __ATOMIC_SEQ_CST);
}

void AddInQueryDefaults(HANDLE* module, HANDLE* statusLine) {
  if (module) *module = kModule;
  if (statusLine) *statusLine = g_defaultLine;
}

// The module argument is ignored; AddInQueryDefaults reports kModule whatever was passed here.
void AddInSetDefaults(HANDLE, HANDLE statusLine) { g_defaultLine = statusLine; }

HANDLE AddInCreateStatusLine(const char* name) {
  osarena::Header* a = osarena::Get(true);
  if (!a) return 0;
  // The lock covers both the search and the claim, so two processes cannot take the same slot.
  osarena::Lock l(&a->lock);
  for (int i = 0; i < osarena::kMaxStatusLines; ++i) {
    osarena::StatusLine& s = a->lines[i];
    // A line of a process that is gone is free again.
    if (s.inUse && !osarena::ProcessAlive(s.pid, 0)) s.inUse = 0;
    if (!s.inUse) {
      // Clearing the slot removes the text of its former owner; the new line starts out empty.
      s = {};
      s.inUse = 1;
      // Slots are reused, so their index does not tell their age. This counter, shared with the
      // statistics, gives the creation order by which the lists sort.
      s.seq = ++a->seq;
      s.pid = static_cast<std::int32_t>(getpid());
      OSCopyText(s.name, sizeof s.name, name);
      return static_cast<HANDLE>(i + 1);
    }
  }
  return 0;
}

void AddInDeleteStatusLine(HANDLE line) {
  osarena::Header* a = osarena::Get(false);
  if (!a || line == 0 || line > osarena::kMaxStatusLines) return;
  osarena::Lock l(&a->lock);
  a->lines[line - 1] = {};
  // The slot may soon belong to another task, so the default is forgotten; otherwise
  // AddInSetStatusText would write into that task's line.
  if (line == g_defaultLine) g_defaultLine = 0;
}

void AddInSetStatusLine(HANDLE line, const char* format, ...) {
  char text[ADDIN_STATUS_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, format);
  // Formatting goes to a local buffer first, so SetLineText holds the arena lock only while it
  // copies the finished text.
  FormatText(text, sizeof text, format, ap);
  va_end(ap);
  SetLineText(line, text);
}

void AddInSetStatusLineWords(HANDLE line, const char* format, const ADDRWORD* words, int count) {
  char text[ADDIN_STATUS_TEXT_MAX + 1];
  OSFormatWords(text, sizeof text, format, words, count);
  SetLineText(line, text);
}

void AddInSetStatusText(const char* format, ...) {
  char text[ADDIN_STATUS_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, format);
  FormatText(text, sizeof text, format, ap);
  va_end(ap);
  // With no default line the handle is 0 and SetLineText drops the text.
  SetLineText(g_defaultLine, text);
}

void AddInSetStatusTextWords(const char* format, const ADDRWORD* words, int count) {
  char text[ADDIN_STATUS_TEXT_MAX + 1];
  OSFormatWords(text, sizeof text, format, words, count);
  SetLineText(g_defaultLine, text);
}

std::size_t AddInListStatusLines(AddInStatusLineInfo* lines, std::size_t max) {
  osarena::Header* a = osarena::Get(false);
  if (!a) return 0;
  std::vector<std::pair<std::uint32_t, AddInStatusLineInfo>> found;
  {
    // The lock is held only while entries are copied; sorting and filling the caller's array work
    // on the copies.
    osarena::Lock l(&a->lock);
    for (int i = 0; i < osarena::kMaxStatusLines; ++i) {
      const osarena::StatusLine& s = a->lines[i];
      // Lines of dead processes are only skipped here; AddInCreateStatusLine is what frees their
      // slots.
      if (!s.inUse || !osarena::ProcessAlive(s.pid, 0)) continue;
      AddInStatusLineInfo info{};
      info.line = static_cast<HANDLE>(i + 1);
      info.pid = static_cast<DWORD>(s.pid);
      OSCopyText(info.name, sizeof info.name, s.name);
      OSCopyText(info.text, sizeof info.text, s.text);
      found.emplace_back(s.seq, info);
    }
  }
  // Sorting comes before the cut to `max`, so the oldest lines are kept. A reused slot 1 with seq
  // 7 is listed after slot 2 with seq 2.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t n = 0;
  for (; n < found.size() && n < max; ++n) lines[n] = found[n].second;
  return n;
}

void OSDeleteStatusLinesOfProcess() {
  osarena::Header* a = osarena::Get(false);
  if (!a) return;
  osarena::Lock l(&a->lock);
  for (auto& s : a->lines)
    if (s.inUse && s.pid == static_cast<std::int32_t>(getpid())) s = {};
  // The default line may have been among those just cleared, so its handle must not be used again.
  g_defaultLine = 0;
}

namespace {

// The server log stays open between lines (a mail server logs several
// lines per message); it is opened again when the data directory changes
// or when the file was removed or renamed (log rotation).
std::mutex g_logMutex;
// Descriptor of the open log, or -1. It and the path, device and inode below describe one open
// file, change together and are guarded by g_logMutex.
int g_logFd = -1;
std::string g_logPath;
dev_t g_logDev = 0;
ino_t g_logIno = 0;

// Returns the log's descriptor, reopening it when needed, or -1 without a data directory or when
// the open fails. The caller must hold g_logMutex and must not close the result.
int ServerLogFd() {
  const char* dir = OSGetDataDirectory();
  if (!dir[0]) return -1;
  const std::string path = std::string(dir) + "/" + OS_SERVER_LOG_FILE;
  if (g_logFd >= 0) {
    // Still the file that the name leads to?
    struct stat st {};
    // The path comparison notices a changed data directory, a failing stat a removed or renamed
    // log, and a different device or inode a new file under the old name.
    if (path == g_logPath && stat(path.c_str(), &st) == 0 && st.st_dev == g_logDev && st.st_ino == g_logIno)
      return g_logFd;
    close(g_logFd);
    g_logFd = -1;
  }
  g_logFd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  g_logPath = path;
  struct stat st {};
  // The identity is taken from the descriptor rather than the name, so it belongs to the opened
  // file even if the name is moved in between.
  if (g_logFd >= 0 && fstat(g_logFd, &st) == 0) {
    g_logDev = st.st_dev;
    g_logIno = st.st_ino;
  }
  return g_logFd;
}

}  // namespace

void OSServerLogLine(const char* text) {
  std::string line = text ? text : "";
  line += "\n";
  // The guard is held until the write is done; otherwise another thread could close the descriptor
  // in ServerLogFd while it is in use here.
  std::lock_guard<std::mutex> guard(g_logMutex);
  const int fd = ServerLogFd();
  // Without a usable log file the line goes to standard error.
  int out = fd >= 0 ? fd : STDERR_FILENO;
  // One write per line: O_APPEND keeps lines of several processes whole.
  ssize_t n;
  do n = write(out, line.data(), line.size());
  while (n < 0 && errno == EINTR);
}

void AddInLogMessageText(const char* format, int status, ...) {
  char body[2048];
  va_list ap;
  va_start(ap, status);
  FormatText(body, sizeof body, format, ap);
  va_end(ap);
  LogWithStatus(nullptr, body, static_cast<STATUS>(status));
}

// The line has the same form as that of AddInLogMessageText; nothing in it marks an error.
void AddInLogErrorText(const char* format, int status, ...) {
  char body[2048];
  va_list ap;
  va_start(ap, status);
  FormatText(body, sizeof body, format, ap);
  va_end(ap);
  LogWithStatus(nullptr, body, static_cast<STATUS>(status));
}

void AddInLogMessageTextWords(const char* format, STATUS status, const ADDRWORD* words, int count) {
  char body[2048];
  OSFormatWords(body, sizeof body, format, words, count);
  LogWithStatus(nullptr, body, status);
}

STATUS MailLogEventText(WORD kind, const char* format, HANDLE, int status, ...) {
  char body[2048];
  va_list ap;
  va_start(ap, status);
  FormatText(body, sizeof body, format, ap);
  va_end(ap);
  // The temporary tag string lives until the end of this full expression, so its c_str() stays
  // valid throughout the call.
  LogWithStatus(KindTag(kind).c_str(), body, static_cast<STATUS>(status));
  // The result is NOERROR even if the line could not be written, so callers learn nothing about
  // the log's state.
  return NOERROR;
}

STATUS MailLogEventTextWords(WORD kind, const char* format, HANDLE, STATUS status, const ADDRWORD* words,
                             int count) {
  char body[2048];
  OSFormatWords(body, sizeof body, format, words, count);
  LogWithStatus(KindTag(kind).c_str(), body, status);
  return NOERROR;
}

// The value type is ignored and `value` is read as a LONG. Only ST_ADD is tested: without it the
// value is replaced, and a missing statistic is created with either flag.
STATUS StatUpdate(const char* facility, const char* name, WORD flags, WORD, const void* value) {
  if (!facility || !name || !value) return ERR_BAD_PARAMETER;
  LONG v;
  // Copying bytewise lets `value` point to unaligned data.
  std::memcpy(&v, value, sizeof v);
  osarena::Header* a = osarena::Get(true);
  if (!a) return ERR_NO_SHARED_ARENA;
  osarena::Lock l(&a->lock);
  osarena::Stat* free = nullptr;
  for (auto& s : a->stats) {
    if (s.inUse && std::strcmp(s.facility, facility) == 0 && std::strcmp(s.name, name) == 0) {
      // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 plus 1
      // becomes -2147483648.
      if (flags & ST_ADD) s.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.value) + static_cast<std::uint32_t>(v));
      else s.value = v;
      return NOERROR;
    }
    // The first free slot is only remembered, since the statistic itself may still follow further
    // on; claiming at once could create a duplicate.
    if (!s.inUse && !free) free = &s;
  }
  if (!free) return ERR_STAT_TABLE_FULL;
  *free = {};
  free->inUse = 1;
  free->seq = ++a->seq;
  OSCopyText(free->facility, sizeof free->facility, facility);
  OSCopyText(free->name, sizeof free->name, name);
  free->value = v;
  return NOERROR;
}

STATUS StatQuery(const char* facility, const char* name, LONG* value) {
  osarena::Header* a = osarena::Get(false);
  // A missing arena, a null argument and an unknown statistic all give ERR_BAD_PARAMETER, and
  // `*value` is then left untouched.
  if (!a || !facility || !name || !value) return ERR_BAD_PARAMETER;
  osarena::Lock l(&a->lock);
  for (auto& s : a->stats)
    if (s.inUse && std::strcmp(s.facility, facility) == 0 && std::strcmp(s.name, name) == 0) {
      *value = s.value;
      return NOERROR;
    }
  return ERR_BAD_PARAMETER;
}

// Works like AddInListStatusLines, copying under the lock and sorting by seq, but without a
// process check, so statistics remain listed after their creator ends.
std::size_t StatList(StatInfo* stats, std::size_t max) {
  osarena::Header* a = osarena::Get(false);
  if (!a) return 0;
  std::vector<std::pair<std::uint32_t, StatInfo>> found;
  {
    osarena::Lock l(&a->lock);
    for (const auto& s : a->stats) {
      if (!s.inUse) continue;
      StatInfo info{};
      OSCopyText(info.facility, sizeof info.facility, s.facility);
      OSCopyText(info.name, sizeof info.name, s.name);
      info.value = s.value;
      found.emplace_back(s.seq, info);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t n = 0;
  for (; n < found.size() && n < max; ++n) stats[n] = found[n].second;
  return n;
}

// Status texts and the numbered texts of the server's string table.
// The process services' own status texts live here; other core parts and
// the programs' string table register theirs.
#include "osstatus.h"

#include <cstring>
#include <map>
#include <mutex>

#include "os_internal.h"

namespace {

// These texts enter the registry on the first look-up or registration, ahead of other tables, so a
// later table cannot replace them.
const struct OSStatusText kOsTexts[] = {
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_BAD_HANDLE, "Invalid memory handle"},
    {ERR_SHARED_MEMORY_FULL, "Insufficient memory - the server's shared memory is full"},
    {ERR_NO_SHARED_ARENA, "The server's shared memory is not available"},
    {ERR_TERMINATING, "The program is being terminated"},
    {ERR_NO_DATA_DIRECTORY, "No data directory is set"},
    {ERR_ENVIRONMENT_WRITE, "Unable to write the server configuration file"},
    {ERR_BAD_NAME, "The name is not acceptable"},
    {ERR_PROGRAM_NOT_FOUND, "Program not found in the program directory"},
    {ERR_PROGRAM_START, "Unable to start the program"},
    {ERR_LIBRARY_LOAD, "Unable to load the library"},
    {ERR_SYMBOL_NOT_FOUND, "The library does not export that name"},
    {ERR_BAD_TIME, "Invalid time or date"},
    {ERR_STAT_TABLE_FULL, "No room for another statistic"},
    {ERR_STATUS_LINES_FULL, "No room for another status line"},
    {ERR_BAD_PARAMETER, "Invalid argument"},
    {ERR_MQ_TIMEOUT, "Timed out waiting for a message queue message"},
    {ERR_MQ_NOT_FOUND, "No message queue of that name"},
    {ERR_MQ_EXISTS, "A message queue of that name already exists"},
    {ERR_MQ_TOO_LARGE, "The message is too large for the message queue"},
    {ERR_MQ_FULL, "The message queue is full"},
    {ERR_MQ_EMPTY, "The message queue is empty"},
    {ERR_MQ_BAD_HANDLE, "Invalid message queue handle"},
    {ERR_MQ_QUITTING, "The message queue is quitting"},
    {ERR_MQ_TABLE_FULL, "No room for another message queue"},
};

// `lock` guards both other members. The map holds pointers to the tables' texts, not copies, which
// is why registered tables must outlive it.
struct Registry {
  std::mutex lock;
  std::map<STATUS, const char*> texts;
  bool seeded = false;
};

// Built on first use, so it can also be called while other static objects are still being
// constructed.
Registry& TheRegistry() {
  static Registry* r = new Registry;  // never destroyed: used by atexit-time logging
  return *r;
}

// The caller holds the lock. emplace leaves an existing number alone, so the first text stays,
// also within one table.
void AddLocked(Registry& r, const struct OSStatusText* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) r.texts.emplace(table[i].number, table[i].text);
}

// Takes the lock itself, and the mutex is not recursive: calling this with the lock held would
// deadlock.
const char* Find(STATUS number) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.seeded) {
    r.seeded = true;
    AddLocked(r, kOsTexts, sizeof kOsTexts / sizeof kOsTexts[0]);
  }
  auto it = r.texts.find(number);
  return it == r.texts.end() ? nullptr : it->second;
}

}  // namespace

void OSRegisterStatusTexts(const struct OSStatusText* table, std::size_t count) {
  if (!table) return;
  Find(0);  // seed first so that the core's own texts win
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  AddLocked(r, table, count);
}

WORD OSLoadString(HANDLE, STATUS number, char* buffer, WORD size) {
  STATUS n = number;
  // Below 13000 the status bits are dropped before the look-up; from 13000 up the number is first
  // tried as given.
  if ((n & STS_MASK) < 13000) n = ERR(n);
  const char* text = Find(n);
  // Second try for the larger numbers, now without the status bits.
  if (!text && n != ERR(n)) text = Find(ERR(n));
  if (size == 0 || buffer == nullptr) return 0;
  if (!text) {
    buffer[0] = '\0';
    return 0;
  }
  std::size_t len = std::strlen(text);
  // `size` is at least 1 here, so size - 1 cannot wrap. "Insufficient memory" with size 6 becomes
  // "Insuf", and 5 is returned.
  if (len > static_cast<std::size_t>(size - 1)) len = size - 1;
  std::memcpy(buffer, text, len);
  buffer[len] = '\0';
  return static_cast<WORD>(len);
}

const char* OSStatusText(STATUS status) {
  // A status without an error number gives "" before the registry is touched.
  if (ERR(status) == 0) return "";
  const char* t = Find(ERR(status));
  return t ? t : "";
}

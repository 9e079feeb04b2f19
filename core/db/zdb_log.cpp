// Log entries in "log.zdb": lines collect in memory and the entry is
// written as one document when it is completed.
#include <cstdio>
#include <map>

#include "osprog.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdb_internal.h"

namespace zdb {

// Gathers formatted lines under item names behind a Log handle, then turns them into one document.
// LogCreateEntry stamps the start time, LogAddText and LogAddTextV add lines in memory, and the
// entry ends through either LogCompleteEntry or LogCloseEntry. Completion opens or creates the
// database, fills a note with the fixed fields and has AppendLines pack the lines into text lists.
// Closing drops the handle and writes nothing.
struct LogEntry {
  std::string type;
  TIMEDATE start{};
  // Lines per item name, in the order the names were first used.
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
};

}  // namespace zdb

using namespace zdb;

namespace {

std::shared_ptr<LogEntry> GetEntry(HANDLE h) { return std::static_pointer_cast<LogEntry>(GetHandle(Kind::Log, h)); }

// Appends `lines` as text lists of at most 64 KB each.
STATUS AppendLines(HANDLE note, const std::string& item, const std::vector<std::string>& lines) {
  std::size_t i = 0;
  while (i < lines.size()) {
    std::vector<std::string_view> chunk;
    // Counts the type word and the count word, then 2 + length per line. The buffer below is 2
    // bytes shorter because ZDBItemAppend takes the type apart. After one 60000-byte line size is
    // 60006, so a next line of 5512 bytes still fits (65520) and one of 5513 starts another item
    // of the same name.
    std::size_t size = 4;
    while (i < lines.size()) {
      std::string_view l(lines[i]);
      if (l.size() > 60000) l = l.substr(0, 60000);
      if (!chunk.empty() && size + 2 + l.size() > 0xFFF0) break;
      chunk.push_back(l);
      size += 2 + l.size();
      ++i;
    }
    std::vector<BYTE> v(size - 2);
    PutW(v.data(), static_cast<WORD>(chunk.size()));
    std::size_t at = 2 + 2 * chunk.size();
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      PutW(v.data() + 2 + 2 * k, static_cast<WORD>(chunk[k].size()));
      std::memcpy(v.data() + at, chunk[k].data(), chunk[k].size());
      at += chunk[k].size();
    }
    STATUS s = ZDBItemAppend(note, ITEM_SUMMARY, item.c_str(), 0xFFFF, TYPE_TEXT_LIST, v.data(),
                             static_cast<DWORD>(v.size()));
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace

STATUS LogCreateEntry(const char* type, HANDLE* retEntry) {
  if (!retEntry) return ERR_ZDB_BAD_ARG;
  *retEntry = NULLHANDLE;
  RegisterStatusTexts();
  auto e = std::make_shared<LogEntry>();
  e->type = type ? type : "";
  OSCurrentTIMEDATE(&e->start);
  HANDLE h = AddHandle(Kind::Log, e);
  if (!h) return ERR_ZDB_NO_HANDLES;
  *retEntry = h;
  return NOERROR;
}

STATUS LogAddText(HANDLE entry, WORD flags, const char* itemName, HANDLE module, STATUS stringId,
                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  STATUS s = LogAddTextV(entry, flags, itemName, module, stringId, format, args);
  va_end(args);
  return s;
}

STATUS LogAddTextV(HANDLE entry, WORD, const char* itemName, HANDLE module, STATUS stringId, const char* format,
                   va_list args) {
  auto e = GetEntry(entry);
  if (!e) return ERR_ZDB_BAD_HANDLE;
  char text[1024];
  // A format wins over stringId when both are given. The text is cut to 1023 bytes and its NUL.
  if (format) {
    std::vsnprintf(text, sizeof text, format, args);
  } else if (stringId) {
    OSLoadString(module, stringId, text, sizeof text);
  } else {
    return ERR_ZDB_BAD_ARG;
  }
  std::string item = itemName && *itemName ? itemName : "Events";
  for (auto& [name, lines] : e->lines) {
    // Names match through IEqual, and the spelling of the first use becomes the item name.
    if (IEqual(name, item)) {
      lines.emplace_back(text);
      return NOERROR;
    }
  }
  e->lines.push_back({item, {std::string(text)}});
  return NOERROR;
}

STATUS LogCompleteEntry(HANDLE entry) {
  auto e = GetEntry(entry);
  if (!e) return ERR_ZDB_BAD_HANDLE;
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen("log.zdb", &db);
  if (s == ERR_ZDB_NOEXIST) {
    s = ZDBDbCreate("log.zdb", 0, FALSE_);
    // ERR_ZDB_EXISTS means that another creator came first, which serves as well, so the open is
    // tried again.
    if (s == NOERROR || s == ERR_ZDB_EXISTS) s = ZDBDbOpen("log.zdb", &db);
  }
  if (s == NOERROR) {
    HANDLE note = NULLHANDLE;
    s = ZDBNoteCreate(db, &note);
    if (s == NOERROR) {
      char server[256] = "";
      SECKFMGetUserName(server);
      TIMEDATE now;
      OSCurrentTIMEDATE(&now);
      // Once a step fails the later ones are skipped, but the note and the database are still
      // closed below.
      s = ZDBItemSetText(note, "Form", "Events", 0xFFFF);
      if (s == NOERROR) s = ZDBItemSetText(note, "LogType", e->type.c_str(), 0xFFFF);
      if (s == NOERROR) s = ZDBItemSetText(note, "Server", server, 0xFFFF);
      if (s == NOERROR) s = ZDBItemSetTime(note, "StartTime", &e->start);
      if (s == NOERROR) s = ZDBItemSetTime(note, "FinishTime", &now);
      for (auto& [name, lines] : e->lines)
        if (s == NOERROR) s = AppendLines(note, name, lines);
      if (s == NOERROR) s = ZDBNoteUpdate(note, 0);
      ZDBNoteClose(note);
    }
    ZDBDbClose(db);
  }
  // The handle goes even when writing failed, so the lines cannot be completed a second time and
  // the caller must not close the entry afterwards.
  RemoveHandle(Kind::Log, entry);
  return s;
}

STATUS LogCloseEntry(HANDLE entry) { return RemoveHandle(Kind::Log, entry) ? NOERROR : ERR_ZDB_BAD_HANDLE; }

// The configuration reader: first read of the Server and global Domain
// documents of "names.zdb" and of "tavorn.ini", change test, reloads and the
// configuration dump.  Runs in the controller only; everything is read into
// a private copy first and copied into the caller's (shared) record at the
// end, so a failed read never leaves a half-written shared record.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "mta_collection.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "ostext.h"
#include "timedate.h"
#include "zdb.h"

namespace {

// Loads the configuration from two address book documents and one ini variable, and tells when
// either source has changed. MTACFinit comes first, because it sets the names, paths and defaults
// the rest relies on. The first read scans two views for the matching documents and remembers
// their note ids; a later reload opens those ids directly and is refused while they are 0. Single
// fields are filled through item tables, lists by separate code, and the result is kept in a
// process-wide reader state before it is copied to the caller.
constexpr const char* kAddressBook = "names.zdb";
// The number of the message text doubles as the returned STATUS.
constexpr STATUS kNoServerDoc = TXT_NO_SERVER_DOC.number;
constexpr STATUS kNoDomainDoc = TXT_NO_DOMAIN_DOC.number;
constexpr STATUS kBadArgument = TXT_BAD_ARGUMENT_OR_NO_SLOT.number;

// Reader state of the controller process.
struct ReaderState {
  // The last values read. A reload starts from them, so an item missing from a document keeps its
  // earlier value.
  Config priv;
  TIMEDATE nab_read{};
  timespec ini_read{};
  std::string ini_path;
  std::string server;
  std::string domain;
  std::string data_dir;
  // Prefix of the ini variable name, see ReadIni.
  std::string addin;
  // Zero means not found yet, or forgotten by MTACFCleanup.
  NOTEID server_note = 0;
  NOTEID domain_note = 0;
};

ReaderState& State() {
  static ReaderState* s = new ReaderState();  // lives for the process
  return *s;
}


timespec NowSpec() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool Later(const timespec& a, const timespec& b) {
  // Strictly later: 100 s 5 ns is later than 100 s 4 ns, but equal stamps count as unchanged.
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// What the change test compares with: the address book's data modified
// time and "tavorn.ini"'s modification time as seen before a read, so that a
// change made while the read runs is still noticed by the next test.
void NoteBookModified(HANDLE db, TIMEDATE& out) {
  // If the time cannot be read, the current time stands in, so a modification after this moment
  // still compares as newer.
  if (ZDBDbModifiedTime(db, &out, nullptr) != NOERROR) OSCurrentTIMEDATE(&out);
}

void NoteIniModified(timespec& out) {
  struct stat sb;
  // A missing file is noted with the current time. Once it appears with a later modification time,
  // the change test reports it.
  out = stat(State().ini_path.c_str(), &sb) == 0 ? sb.st_mtim : NowSpec();
}

// The address book and the two views of the first read.
struct OpenBook {
  HANDLE db = NULLHANDLE;
  HANDLE servers = NULLHANDLE;
  HANDLE domains = NULLHANDLE;

  ~OpenBook() { Close(); }
  // Closes the views before the database they belong to. The handles are cleared at the end, so an
  // explicit call followed by the destructor closes nothing twice.
  void Close() {
    STATUS st = NOERROR;
    if (servers != NULLHANDLE) st |= ZCXCloseCollection(servers);
    if (domains != NULLHANDLE) st |= ZCXCloseCollection(domains);
    if (db != NULLHANDLE) st |= ZDBDbClose(db);
    if (st != NOERROR) SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFClose()", __LINE__, __FILE__);
    servers = domains = db = NULLHANDLE;
  }
};

// An open note, closed on scope exit.
struct OpenNote {
  HANDLE note = NULLHANDLE;
  ~OpenNote() {
    if (note != NULLHANDLE) ZDBNoteClose(note);
  }
};

// Goes from the view's name to its design note and from there to an open collection; an error in
// the first step skips the second.
STATUS OpenView(HANDLE db, const char* name, HANDLE* collection) {
  NOTEID view = 0;
  STATUS st = ZCXFindDesignNote(db, name, NOTE_CLASS_VIEW, &view);
  if (st == NOERROR) st = ZCXOpenCollection(db, db, view, 0, collection);
  return st;
}

STATUS MTACFOpen(OpenBook& book) {
  STATUS st = ZDBDbOpen(kAddressBook, &book.db);
  // Each step runs only if the one before it succeeded. After a failure Close gives back whatever
  // was already opened, so the caller gets a book without handles.
  if (st == NOERROR) st = OpenView(book.db, "$Servers", &book.servers);
  if (st == NOERROR) st = OpenView(book.db, "$Domains", &book.domains);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFOpen()", __LINE__, __FILE__);
    book.Close();
  }
  return st;
}

// Reads every row of a table whose item the note holds.
void ReadNoteItems(HANDLE note, const MTACFItemRow* table, std::size_t count, Config& config) {
  for (std::size_t i = 0; i < count; ++i) {
    const MTACFItemRow& row = table[i];
    // An absent item is no error: the field keeps what the record already holds, which is a
    // default or the value of an earlier read.
    if (!ZDBItemIsPresent(note, row.item, 0xFFFF)) continue;
    // A value the reader refuses is logged and the remaining rows are still read, so one bad item
    // does not cost the whole document.
    if (!row.reader(note, row, config))
      SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                       "MTACFReadNoteItems(): ERROR: Unable to get a valid value for item "
                       "\"%s\".\n",
                       row.item);
  }
}

// Reads one text-list item into a list of fixed-width entries.  Entries
// longer than `max_len` are refused (a cut name would be a wrong one).
void ReadTextList(HANDLE note, const char* item, char* list, std::size_t width, int max,
                  DWORD& count, bool log_empty) {
  const WORD entries = ZDBItemGetTextListEntries(note, item);
  // The limit applies to stored entries, not to those looked at: empty or refused entries leave
  // count as it is and take no place in the list.
  for (WORD e = 0; e < entries && count < static_cast<DWORD>(max); ++e) {
    char buf[1024];
    const WORD n = ZDBItemGetTextListEntry(note, item, e, buf, sizeof buf);
    if (n == 0) {
      if (log_empty)
        SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, -1, 0,
                         "Unable to obtain a text value from the MTADomainSuffixes field of the "
                         "Global Domain document in the Tavorn Name and Address Book");
      continue;
    }
    // One byte of the width belongs to the terminator. With a width of 33, an entry of 32
    // characters fits and one of 33 is refused.
    if (n > width - 1) {
      SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                       "MTACFReadTextList(): ERROR: An entry of \"%s\" is longer than %d "
                       "characters and is left out.\n",
                       item, static_cast<int>(width - 1));
      continue;
    }
    MTACFAddListEntry(std::string_view(buf, n), list, width, max, count);
  }
}

void ReadServerLists(HANDLE note, Config& c) {
  // Unlike single fields, lists are emptied before reading. An entry removed from the document
  // therefore disappears at the next reload, and a missing item gives an empty list.
  c.admin_count = 0;
  std::memset(c.administrators, 0, sizeof c.administrators);
  c.lang_param_count = 0;
  std::memset(c.lang_params, 0, sizeof c.lang_params);
  ReadTextList(note, "SMTPAdministrator", &c.administrators[0][0], sizeof c.administrators[0],
               MTACF_MAX_ADMINS, c.admin_count, false);
  ReadTextList(note, "SMTPLanguageParam", &c.lang_params[0][0], sizeof c.lang_params[0],
               MTACF_MAX_LANGPARAMS, c.lang_param_count, false);
}

void MTACFReadDomainList(HANDLE note, Config& c) {
  c.domain_list_count = 0;
  std::memset(c.domain_list, 0, sizeof c.domain_list);
  char sep[8] = {};
  // Only the first character is used as the separator. If the item is empty, sep[0] stays 0 and
  // the entry is measured as a whole, without a right part.
  ZDBItemGetText(note, "DomainSeparatorChar", sep, sizeof sep);
  const WORD entries = ZDBItemGetTextListEntries(note, "TavornDomainList");
  for (WORD e = 0; e < entries && c.domain_list_count < MTACF_MAX_DOMAINLIST; ++e) {
    char buf[1024];
    const WORD n = ZDBItemGetTextListEntry(note, "TavornDomainList", e, buf, sizeof buf);
    if (n == 0) continue;
    const std::string_view text(buf, n);
    MTACFDomainEntry entry;
    MTACFSplitDomainEntry(text, sep[0], entry);
    // Entries or parts too long for their fields are refused, not cut.
    const std::size_t at = sep[0] ? text.find(sep[0]) : std::string_view::npos;
    // With '=' as separator, "a.com = b.com" is split at position 6 into "a.com" and "b.com" after
    // trimming. Without a separator at is npos, so left takes the whole text and right is empty.
    const std::string_view left = MTACFTrim(text.substr(0, at));
    const std::string_view right =
        at == std::string_view::npos ? std::string_view() : MTACFTrim(text.substr(at + 1));
    // The source text is measured rather than the split result, because a part shortened to fit
    // its field could no longer be told from a complete one. The whole entry counts with its
    // blanks, the parts without them.
    if (n > MTACF_DLENTRY_LEN || left.size() > MTACF_DLPART_LEN ||
        right.size() > MTACF_DLPART_LEN) {
      SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                       "MTACFReadDomainList(): ERROR: The entry \"%s\" of \"TavornDomainList\" "
                       "is too long and is left out.\n",
                       text);
      continue;
    }
    c.domain_list[c.domain_list_count++] = entry;
  }
}

void ReadDomainLists(HANDLE note, Config& c) {
  MTACFReadDomainList(note, c);
  c.suffix_count = 0;
  std::memset(c.suffixes, 0, sizeof c.suffixes);
  // This is the one list that reports empty entries in the event log.
  ReadTextList(note, "SMTPDomainSuffixes", &c.suffixes[0][0], sizeof c.suffixes[0],
               MTACF_MAX_SUFFIXES, c.suffix_count, true);
}

// Works in two passes: the view is searched for the note whose ServerName equals the name taken
// over by MTACFinit, ignoring case, and the note found is then opened again and read into c.
STATUS MTACFReadServerNote(OpenBook& book, Config& c) {
  ReaderState& s = State();
  NOTEID found = 0;
  const STATUS st = MTAFindInCollection(
      book.servers,
      [&](NOTEID id) {
        OpenNote n;
        // A note that cannot be opened counts as no match, so the search goes on with the next
        // one.
        if (ZDBNoteOpen(book.db, id, 0, &n.note) != NOERROR) return false;
        char name[257] = {};
        ZDBItemGetText(n.note, "ServerName", name, sizeof name);
        return OSEqualNoCase(name, s.server.c_str());
      },
      &found);
  // A view that could not be read returns its own error; kNoServerDoc is kept for a complete
  // search without a match.
  if (st != NOERROR) return st;
  if (found == 0) return kNoServerDoc;
  OpenNote n;
  const STATUS open = ZDBNoteOpen(book.db, found, 0, &n.note);
  if (open != NOERROR) return open;
  // Remembered only after the note has opened, for use by MTACFReloadConfigNAB.
  s.server_note = found;
  ReadNoteItems(n.note, MTACFserver_tbl, MTACFserver_tbl_count, c);
  ReadServerLists(n.note, c);
  return NOERROR;
}

// Looks for the global domain document that lists c.SMTPGlobalDomain among its names. That field
// must be filled before the call, and the first match in view order wins.
STATUS MTACFReadDomainNote(OpenBook& book, Config& c) {
  ReaderState& s = State();
  NOTEID found = 0;
  const STATUS st = MTAFindInCollection(
      book.domains,
      [&](NOTEID id) {
        OpenNote n;
        if (ZDBNoteOpen(book.db, id, 0, &n.note) != NOERROR) return false;
        char type[33] = {};
        ZDBItemGetText(n.note, "DomainType", type, sizeof type);
        // The type is tested first, so the name list is only walked for global domain documents.
        if (!OSEqualNoCase(type, "GlobalDomain")) return false;
        const WORD entries = ZDBItemGetTextListEntries(n.note, "OtherDomainName");
        for (WORD e = 0; e < entries; ++e) {
          char other[257] = {};
          ZDBItemGetTextListEntry(n.note, "OtherDomainName", e, other, sizeof other);
          // One matching name is enough, whatever its place in the list.
          if (OSEqualNoCase(other, c.SMTPGlobalDomain)) return true;
        }
        return false;
      },
      &found);
  if (st != NOERROR) return st;
  if (found == 0) return kNoDomainDoc;
  OpenNote n;
  const STATUS open = ZDBNoteOpen(book.db, found, 0, &n.note);
  if (open != NOERROR) return open;
  s.domain_note = found;
  ReadNoteItems(n.note, MTACFdomain_tbl, MTACFdomain_tbl_count, c);
  ReadDomainLists(n.note, c);
  return NOERROR;
}

// SMTPWork must name an existing path; otherwise the data directory.
void CheckWorkPath(Config& c) {
  struct stat st;
  // An empty or missing path is replaced by the data directory. The test is for existence only and
  // is repeated after each full read and each address book reload.
  if (c.SMTPWork[0] == '\0' || stat(c.SMTPWork, &st) != 0) {
    std::snprintf(c.SMTPWork, sizeof c.SMTPWork, "%s", State().data_dir.c_str());
  }
}

// Reads MAILRELAY_SPACE_REPL_CHAR into the private record; true when set.
bool ReadIni(Config& c) {
  // With the add-in name "MAILRELAY" the variable is MAILRELAY_SPACE_REPL_CHAR.
  const std::string var = State().addin + "_SPACE_REPL_CHAR";
  char value[256];
  const bool present = OSGetEnvironmentString(var.c_str(), value, sizeof value);
  // The field is written in both cases. An unset variable is passed on as a null pointer, so that
  // MTACFSpaceReplChar picks the value for it.
  c.space_repl_char = MTACFSpaceReplChar(present ? value : nullptr);
  return present;
}

// Reads a document by its known id, without a search. The table supplies the single fields, and
// the lists function rebuilds the lists of that document type.
STATUS ReadDocument(HANDLE db, NOTEID id, const MTACFItemRow* table, std::size_t count,
                    void (*lists)(HANDLE, Config&), Config& c) {
  OpenNote n;
  STATUS st = ZDBNoteOpen(db, id, OPEN_SUMMARY, &n.note);
  if (st != NOERROR) return st;
  ReadNoteItems(n.note, table, count, c);
  lists(n.note, c);
  return NOERROR;
}

}  // namespace

// ---- Item readers -------------------------------------------------------------

int MTACFGetText(HANDLE note, const MTACFItemRow& row, Config& config) {
  // Readers like this one are called through the row's reader pointer; a result of 0 makes
  // ReadNoteItems log the item as invalid.
  char buf[258];
  const WORD n = ZDBItemGetText(note, row.item, buf, sizeof buf);
  return MTACFStoreText(row, std::string_view(buf, n), config);
}

int MTACFGetKeyword(HANDLE note, const MTACFItemRow& row, Config& config) {
  char buf[258];
  const WORD n = ZDBItemGetText(note, row.item, buf, sizeof buf);
  return MTACFStoreKeyword(row, std::string_view(buf, n), config);
}

int MTACFGetInt(HANDLE note, const MTACFItemRow& row, Config& config) {
  double d = 0;
  long value = 0;
  if (ZDBItemGetNumber(note, row.item, &d)) {
    // Values a DWORD cannot hold are mapped to numbers that are still out of its range, so the
    // conversion to long cannot overflow and MTACFStoreInt can still tell them apart. 12.9 becomes
    // 12, -0.5 becomes -1 and 5000000000 becomes 0x7FFFFFFFFFFF.
    if (d < 0) value = -1;
    else if (d > 4294967295.0) value = 0x7FFFFFFFFFFFL;
    else value = static_cast<long>(d);
  } else {
    // A number kept as text is read as its decimal value.
    char buf[64];
    const WORD n = ZDBItemGetText(note, row.item, buf, sizeof buf);
    char* end = nullptr;
    // strtol needs a terminated string, so the text is copied by its returned length.
    const std::string text(buf, n);
    value = std::strtol(text.c_str(), &end, 10);
    // Blanks after the number are accepted, anything else is not: "25 " gives 25, while "25x",
    // "abc" and an empty text are refused.
    if (n == 0 || end == text.c_str() || !MTACFTrim(end).empty()) {
      SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                       "MTACFGetInt(): ERROR: The value of the NUMERIC item \"%s\" is no "
                       "number.\n",
                       row.item);
      return 0;
    }
  }
  return MTACFStoreInt(row, value, config);
}

int MTACFGetNum(HANDLE note, const MTACFItemRow& row, Config& config) {
  char buf[258];
  const WORD n = ZDBItemGetText(note, row.item, buf, sizeof buf);
  return MTACFStoreNum(row, std::string_view(buf, n), config);
}

int MTACFGetTime(HANDLE note, const MTACFItemRow& row, Config& config) {
  TIMEDATE t;
  if (!ZDBItemGetTime(note, row.item, &t)) return 0;
  // The target is known only by its byte offset in the record, so the row must describe a field
  // that holds a TIMEDATE.
  std::memcpy(reinterpret_cast<char*>(&config) + row.offset, &t, sizeof t);
  return 1;
}

std::string MTACFLoadText(STATUS number) {
  char buf[1024];
  const WORD n = OSLoadString(NULLHANDLE, number, buf, sizeof buf);
  return std::string(buf, n);
}

// ---- Reader -------------------------------------------------------------------

int MTACFinit(MTAGlobalCtx* global) {
  ReaderState& s = State();
  // The shared fields have a fixed width, and strnlen keeps the copy inside them even if one is
  // filled without a terminator. Without a global context the system's data directory is used.
  s.data_dir = global ? std::string(global->dataDirectory, strnlen(global->dataDirectory, 256))
                      : std::string(OSGetDataDirectory());
  if (s.data_dir.empty()) s.data_dir = OSGetDataDirectory();
  s.server = global ? std::string(global->serverName, strnlen(global->serverName, 256)) : "";
  s.domain = global ? std::string(global->domain, strnlen(global->domain, 32)) : "";
  s.addin = global ? std::string(global->addinName, strnlen(global->addinName, 32)) : "MAILRELAY";
  // Gives every later read a complete record to start from, as absent items do not touch their
  // fields.
  MTACFSetDefaults(s.priv, s.data_dir.c_str());
  // The only field of the shared record set here; the others wait for the first successful read.
  if (global) global->config.SMTPLogLevel = 1;
  // Both change times start at the present moment, so the change test reports only what is
  // modified after this call.
  OSCurrentTIMEDATE(&s.nab_read);
  s.ini_read = NowSpec();
  s.ini_path = s.data_dir;
  // "/data" and "/data/" both lead to "/data/tavorn.ini".
  if (s.ini_path.empty() || s.ini_path.back() != '/') s.ini_path += '/';
  s.ini_path += "tavorn.ini";
  s.server_note = s.domain_note = 0;
  return 1;
}

STATUS MTACFGetConfigData(Config* config) {
  if (config == nullptr) {
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return kBadArgument;
  }
  ReaderState& s = State();
  OpenBook book;
  STATUS st = MTACFOpen(book);
  if (st != NOERROR) return st;
  NoteBookModified(book.db, s.nab_read);
  // The server document is read first, because the domain search compares with SMTPGlobalDomain in
  // the same record.
  st = MTACFReadServerNote(book, s.priv);
  if (st == NOERROR) st = MTACFReadDomainNote(book, s.priv);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFGetConfigData()", __LINE__, __FILE__);
    return st;
  }
  // The address book is not needed for the ini part, so it is closed early. The destructor then
  // finds no handles; it does the closing on the error returns above.
  book.Close();
  NoteIniModified(s.ini_read);
  // A missing variable is only traced and does not fail the read.
  if (!ReadIni(s.priv))
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_MTA_INI_VARIABLE_MISSING);
  // Has to run before the copy, so that the caller never receives a work path that was found
  // missing.
  CheckWorkPath(s.priv);
  *config = s.priv;
  return NOERROR;
}

// Refreshes the one ini value and leaves the rest of the caller's record alone. The result tells
// whether the variable is set; the field is updated either way, except for a null config, which
// also returns 0.
int MTACFGetConfigDataTAVORNINI(Config* config) {
  if (config == nullptr) {
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return 0;
  }
  const bool present = ReadIni(State().priv);
  config->space_repl_char = State().priv.space_repl_char;
  return present ? 1 : 0;
}

STATUS MTACFReloadConfigNAB(Config* config) {
  if (config == nullptr) {
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return kBadArgument;
  }
  ReaderState& s = State();
  // The ids come from a successful search by MTACFGetConfigData. Without both of them there is
  // nothing to reopen.
  if (s.server_note == 0 || s.domain_note == 0) return kNoServerDoc;
  HANDLE db = NULLHANDLE;
  STATUS st = ZDBDbOpen(kAddressBook, &db);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFReloadConfigNAB()", __LINE__, __FILE__);
    return st;
  }
  // Read into a scratch copy so that a failure leaves everything as it was.
  TIMEDATE modified;
  NoteBookModified(db, modified);
  // Starting from the present values keeps what the documents do not supply, such as the space
  // replacement character from the ini file.
  Config next = s.priv;
  st = ReadDocument(db, s.server_note, MTACFserver_tbl, MTACFserver_tbl_count, ReadServerLists,
                    next);
  if (st == NOERROR)
    st = ReadDocument(db, s.domain_note, MTACFdomain_tbl, MTACFdomain_tbl_count,
                      ReadDomainLists, next);
  // Moves forward only when both documents were read. After a failure the old time stays, so the
  // next change test reports the address book again and the reload can be repeated.
  if (st == NOERROR) s.nab_read = modified;
  ZDBDbClose(db);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFReloadConfigNAB()", __LINE__, __FILE__);
    return st;
  }
  CheckWorkPath(next);
  // The point of no return: private and caller's record change together, after all reads have
  // succeeded.
  s.priv = next;
  *config = s.priv;
  return NOERROR;
}

int MTACFReloadConfigTAVORNINI(Config* config) {
  if (config == nullptr) {
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return 0;
  }
  // Noted before the variable is read, so that an edit made in between shows up as a later change.
  NoteIniModified(State().ini_read);
  return MTACFGetConfigDataTAVORNINI(config);
}

// The result is a bit mask: 1 for the address book, 2 for "tavorn.ini", 3 for both and 0 for no
// change. It only compares times; the noted times stay as they are until a read or reload, so the
// same change is reported until then.
int MTACFChkConfigChanged() {
  ReaderState& s = State();
  int changed = 0;
  HANDLE db = NULLHANDLE;
  const STATUS st = ZDBDbOpen(kAddressBook, &db);
  if (st != NOERROR) {
    // An address book that cannot be opened is traced and counts as unchanged, and the ini file is
    // still tested.
    SMLSTraceLogAPI(MTA_TRACE_CONFIG, -1, st, "MTACFChkConfigChanged()", __LINE__, __FILE__);
  } else {
    TIMEDATE modified;
    // If the time cannot be read, the present time is used. It is later than the last read, so
    // this leads to a reload rather than a missed change.
    if (ZDBDbModifiedTime(db, &modified, nullptr) != NOERROR) OSCurrentTIMEDATE(&modified);
    if (TimeDateCompare(&modified, &s.nab_read) > 0) changed |= 1;
    ZDBDbClose(db);
  }
  struct stat sb;
  // A missing ini file counts as unchanged.
  if (!s.ini_path.empty() && stat(s.ini_path.c_str(), &sb) == 0 && Later(sb.st_mtim, s.ini_read))
    changed |= 2;
  return changed;
}

int MTACFLogConfigData(const Config* config) {
  if (config == nullptr) return 0;
  const Config& c = *config;
  auto log = [](auto text, const auto&... args) {
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, -1, 0, text, args...);
  };
  // Turns a stored keyword value into readable text, using the message number of the keyword's
  // table.
  auto shown = [](auto table, DWORD value) { return MTACFGetLogText(table.number, value); };
  log(TXT_CFG_HEADING);
  log(TXT_CFG_DOMAIN_LIST_COUNT, c.domain_list_count);
  // The array size bounds the loop as well as the count, so a count that is too large cannot lead
  // past the end. Entries are numbered from 1 in the log.
  for (DWORD i = 0; i < c.domain_list_count && i < MTACF_MAX_DOMAINLIST; ++i)
    log(TXT_CFG_DOMAIN_LIST_ENTRY, i + 1, c.domain_list[i].entry);
  log(TXT_CFG_SUFFIX_COUNT, c.suffix_count);
  for (DWORD i = 0; i < c.suffix_count && i < MTACF_MAX_SUFFIXES; ++i)
    log(TXT_CFG_SUFFIX, i + 1, c.suffixes[i]);
  // A separator that is not set is shown as a blank, which keeps a zero byte out of the log line.
  const char sep = c.SMTPTavornDomainSepChar ? c.SMTPTavornDomainSepChar : ' ';
  log(TXT_CFG_LOCAL_PART, shown(TXT_KW_LOCAL_PART, c.SMTPLocalPart), shown(TXT_KW_NO_YES_DEFAULT, c.SMTPTavornDomainIncluded),
      shown(TXT_KW_POSITION, c.SMTPTavornDomainPos), sep);
  log(TXT_CFG_ADDRESS_FORMAT, shown(TXT_KW_ADDRESS_FORMAT, c.SMTP822Format), shown(TXT_KW_RESTRICTION, c.SMTPOutbMailRestriction),
      shown(TXT_KW_ENABLED, c.SMTPAddrLookup));
  log(TXT_CFG_DOMAINS, c.SMTPGlobalDomain, c.SMTPFullHostDomain, c.admin_count);
  for (DWORD i = 0; i < c.admin_count && i < MTACF_MAX_ADMINS; ++i)
    log(TXT_CFG_ADMINISTRATOR, i + 1, c.administrators[i]);
  log(TXT_CFG_POLLING, c.SMTPPollingPeriod, c.SMTPWork, shown(TXT_KW_LOG_LEVEL, c.SMTPLogLevel),
      shown(TXT_KW_ENABLED, c.SMTPEnableHK));
  log(TXT_CFG_HEADERS, shown(TXT_KW_HEADER_OPTION, c.SMTP822HeaderOption), shown(TXT_KW_ENCODING, c.SMTPEncodingScheme));
  log(TXT_CFG_CONTENT, shown(TXT_KW_CONTENT, c.SMTPMessageContent), shown(TXT_KW_ENABLED, c.SMTPReturnReceipts),
      shown(TXT_KW_ENABLED, c.SMTPCharSetDetect));
  log(TXT_CFG_LANGUAGE_COUNT, c.lang_param_count);
  for (DWORD i = 0; i < c.lang_param_count && i < MTACF_MAX_LANGPARAMS; ++i)
    log(TXT_CFG_LANGUAGE, i + 1, c.lang_params[i]);
  log(TXT_CFG_TYPEFACE, shown(TXT_KW_TYPEFACE, c.SMTPTypeface), c.SMTPPointSize);
  log(TXT_CFG_RESOLUTION, shown(TXT_KW_RESOLUTION, c.SMTPAddrResolutionCntl), c.SMTPRetryAttempts, c.SMTPRetryInterval,
      shown(TXT_KW_TRANSFER_MODE, c.SMTPTransferMode));
  log(TXT_CFG_INBOUND_TASKS, c.SMTPMaxInbTasks);
  log(TXT_CFG_OUTBOUND_TASKS, c.SMTPMaxOutbTasks, c.SMTPMaxOutbMsgSize);
  log(TXT_CFG_SPACE_CHAR, c.space_repl_char);
  return 0;
}

int MTACFCleanup(Config* config) {
  if (config == nullptr) {
    SMLSTraceLog(MTA_TRACE_CONFIG, -1, TXT_BAD_ARGUMENT_OR_NO_SLOT);
    return 0;
  }
  ReaderState& s = State();
  // Forgets the documents, so MTACFReloadConfigNAB returns kNoServerDoc until MTACFGetConfigData
  // has found them again. The caller's record is only tested for null and not changed.
  s.server_note = s.domain_note = 0;
  return 1;
}

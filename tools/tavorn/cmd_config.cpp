// tavorn config DIR [NAME [VALUE...]]: the relay's settings of this
// server's Server document in the address book, by item name.  Without
// NAME it lists every setting with its value (as the relay reads it), its
// default and its unit or values, then what the running server uses: the
// SMTP port it listens on and the trusted networks.  With NAME it shows
// that setting; with VALUEs it checks them as the relay's reader does,
// saves the document through the store and shows the setting again, so
// the relay takes the value at its next configuration refresh.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "ish_relay.h"
#include "mta_collection.h"
#include "mta_config.h"
#include "osenv.h"
#include "osprog.h"
#include "ossettings.h"
#include "osstatus.h"
#include "ostext.h"
#include "timedate.h"
#include "zdb.h"

namespace {

constexpr const char* kAddressBook = "names.zdb";
// A server's name: SECKFMGetUserName writes up to 256 bytes.
constexpr std::size_t kNameSize = 257;
// Longest value read back from an item (a setting's texts are far shorter).
constexpr WORD kValueSize = 1024;

const char kUsage[] =
    "usage: tavorn config DIR [NAME [VALUE...]]\n"
    "  the relay's settings: items of this server's Server document in names.zdb\n"
    "  (no NAME)     every setting with its value, default and unit or values, then\n"
    "                the SMTP port the running server listens on and the trusted\n"
    "                networks (tavorn.ini MAILRELAY_RELAY_NETWORKS)\n"
    "  NAME          one setting, e.g. SMTPLogLevel\n"
    "  NAME VALUE    sets it: a number or one of the values listed; a list such as\n"
    "                SMTPAdministrator takes one VALUE per entry.  The relay reads\n"
    "                the change at its next configuration refresh (within about two\n"
    "                minutes; tavorn tell DIR mailrelay \"refresh config\" asks for it now)\n"
    "  Unknown names and values the relay would not take are refused (exit status 1).\n";

// The text lists of the Server document the relay reads beside its item
// table: entries kept and their longest length.
struct ListSetting {
  const char* item;
  int maxEntries;
  int maxLength;
};
const ListSetting kLists[] = {
    {"SMTPAdministrator", MTACF_MAX_ADMINS, MTACF_TEXT_LEN},
    {"SMTPLanguageParam", MTACF_MAX_LANGPARAMS, MTACF_LANGPARAM_LEN},
};

// What a number or text of the Server document counts.
const struct {
  const char* item;
  const char* unit;
} kUnits[] = {
    {"SMTPPollingPeriod", "seconds"},
    {"SMTPWork", "an existing directory"},
    {"SMTPDailyHKAt", "time of day HH:MM[:SS], local time"},
    {"SMTPPointSize", "points"},
    {"SMTPRetryAttempts", "attempts"},
    {"SMTPRetryInterval", "minutes"},
    {"SMTPMaxInbTasks", "tasks"},
    {"SMTPMaxOutbTasks", "tasks"},
    {"SMTPMaxOutbMsgSize", "KB, 0 for no maximum"},
};

// One setting: a row of the relay's item table, or one of its lists.
struct Setting {
  const MTACFItemRow* row = nullptr;
  const ListSetting* list = nullptr;
  const char* Name() const { return row ? row->item : list->item; }
};

std::vector<Setting> Settings() {
  std::vector<Setting> out;
  for (std::size_t i = 0; i < MTACFserver_tbl_count; ++i) out.push_back({&MTACFserver_tbl[i], nullptr});
  for (const ListSetting& l : kLists) out.push_back({nullptr, &l});
  return out;
}

bool Find(const char* name, Setting* found) {
  for (const Setting& s : Settings())
    if (OSEqualNoCase(s.Name(), name)) {
      *found = s;
      return true;
    }
  return false;
}

DWORD Number(const MTACFItemRow& row, const Config& c) {
  DWORD v;
  std::memcpy(&v, reinterpret_cast<const char*>(&c) + row.offset, sizeof v);
  return v;
}

// The time of day the relay takes from a time value, in local time.
std::string TimeOfDay(const TIMEDATE& at) {
  TIMEDATE today;
  OSCurrentTIMEDATE(&today);
  TIME t{};
  TimeConstruct(TimeExtractJulianDate(&today), at.Innards[0] % TICKS_PER_DAY, &t.GM);
  if (TimeGMToLocal(&t)) return "?";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// A field of the record as the listing shows it.
std::string FieldText(const MTACFItemRow& row, const Config& c) {
  const char* field = reinterpret_cast<const char*>(&c) + row.offset;
  if (row.reader == MTACFGetText) {
    if (row.limit == 1) return std::string(1, *field);
    return *field ? std::string(field, strnlen(field, row.size)) : "(none)";
  }
  if (row.reader == MTACFGetTime) {
    TIMEDATE t;
    std::memcpy(&t, field, sizeof t);
    return TimeOfDay(t);
  }
  const DWORD v = Number(row, c);
  if (row.reader == MTACFGetNum) return MTACFGetLogText(row.keyword_text, v);
  const std::string shown = row.reader == MTACFGetKeyword ? MTACFGetLogText(row.keyword_text, v) : "";
  return std::to_string(v) + (shown.empty() ? "" : " " + shown);
}

// The values a setting takes, or what it counts.
std::string UnitText(const Setting& s) {
  if (s.list)
    return "a list of at most " + std::to_string(s.list->maxEntries) + " entries of at most " +
           std::to_string(s.list->maxLength) + " characters";
  const MTACFItemRow& row = *s.row;
  std::string unit;
  for (const auto& u : kUnits)
    if (std::strcmp(u.item, row.item) == 0) unit = u.unit;
  if (const MTACFKeywordTable* t = MTACFFindKeywordTable(row.keyword_text)) {
    const std::vector<std::string> texts = MTACFSplitDisplayTexts(MTACFLoadText(row.keyword_text));
    std::string out;
    for (int i = 0; i < t->count && i < static_cast<int>(texts.size()); ++i) {
      out += i ? ", " : "";
      // Display-text settings hold the text itself, keyword settings the number.
      out += row.reader == MTACFGetNum ? texts[i] : std::to_string(t->values[i]) + " " + texts[i];
    }
    return out;
  }
  if (row.reader == MTACFGetText)
    return (unit.empty() ? "text" : unit) + (row.limit == 1 ? ", one character"
                                                            : ", at most " + std::to_string(row.limit) + " characters");
  if (row.reader == MTACFGetInt && row.limit) unit += ", at most " + std::to_string(row.limit);
  return unit;
}

// What a setting takes, for the refusal of a value.
std::string Takes(const Setting& s) {
  const std::string unit = UnitText(s);
  if (s.list || s.row->reader == MTACFGetText) return unit;
  if (MTACFFindKeywordTable(s.row->keyword_text)) return "one of " + unit;
  if (s.row->reader == MTACFGetTime) return "a " + unit;
  return "a whole number (" + unit + ")";
}

// The entries of a text list item, joined by ", "; "(none)" for none.
std::string ListText(HANDLE note, const char* item) {
  const WORD n = note ? ZDBItemGetTextListEntries(note, item) : 0;
  std::string out;
  char entry[kValueSize];
  for (WORD i = 0; i < n; ++i) {
    const WORD len = ZDBItemGetTextListEntry(note, item, i, entry, sizeof entry);
    out += (out.empty() ? "" : ", ") + std::string(entry, len);
  }
  return out.empty() ? "(none)" : out;
}

void PrintRow(const char* name, const std::string& value, const std::string& def, const std::string& unit) {
  std::printf("%-24s %-30s %-30s %s\n", name, value.c_str(), def.c_str(), unit.c_str());
}

void PrintHeader() { PrintRow("SETTING", "VALUE", "DEFAULT", "UNIT OR VALUES"); }

// A setting's row: its value as the relay reads it from the document (a
// value the relay refuses is shown beside the default it keeps instead).
void PrintSetting(const Setting& s, HANDLE note, const Config& defaults) {
  if (s.list) {
    PrintRow(s.list->item, ListText(note, s.list->item), "(none)", UnitText(s));
    return;
  }
  const MTACFItemRow& row = *s.row;
  Config read = defaults;
  std::string value;
  if (ZDBItemIsPresent(note, row.item, 0xFFFF) && !row.reader(note, row, read)) {
    char raw[kValueSize];
    const WORD n = ZDBItemGetText(note, row.item, raw, sizeof raw);
    value = FieldText(row, defaults) + " (the document's \"" + std::string(raw, n) + "\" is not taken)";
  } else {
    value = FieldText(row, read);
  }
  PrintRow(row.item, value, FieldText(row, defaults), UnitText(s));
}

// This server's Server document, found as the relay finds it: the entry of
// the view "$Servers" whose ServerName is this server's name.  Its note id,
// or 0 with the reason printed.
NOTEID FindServerDocument(HANDLE db) {
  char server[kNameSize] = "";
  SECKFMGetUserName(server);
  NOTEID view = 0;
  HANDLE collection = NULLHANDLE;
  STATUS s = ZCXFindDesignNote(db, "$Servers", NOTE_CLASS_VIEW, &view);
  if (s == NOERROR) s = ZCXOpenCollection(db, db, view, 0, &collection);
  NOTEID id = 0;
  if (s == NOERROR) {
    s = MTAFindInCollection(
      collection,
        [&](NOTEID candidate) {
          HANDLE note = NULLHANDLE;
          if (ZDBNoteOpen(db, candidate, 0, &note) != NOERROR) return false;
          char name[kNameSize] = "";
          ZDBItemGetText(note, "ServerName", name, sizeof name);
          ZDBNoteClose(note);
          return static_cast<bool>(OSEqualNoCase(name, server));
        },
        &id);
    ZCXCloseCollection(collection);
  }
  if (s != NOERROR)
    std::fprintf(stderr, "tavorn config: the view $Servers of %s cannot be read: %s\n", kAddressBook, OSStatusText(s));
  else if (id == 0)
    std::fprintf(stderr, "tavorn config: %s has no Server document for %s\n", kAddressBook, server);
  return s == NOERROR ? id : 0;
}

bool WholeNumber(const char* text, long* value) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  *value = std::strtol(text, nullptr, 10);
  return errno == 0;
}

// "HH:MM" or "HH:MM:SS" of today in local time, as the time value the
// relay takes the time of day from.
bool LocalTimeOfDay(const char* text, TIMEDATE* out) {
  int h = -1, m = -1, sec = 0;
  char extra = 0;
  const int n = std::sscanf(text, "%2d:%2d:%2d%c", &h, &m, &sec, &extra);
  if ((n != 2 && n != 3) || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  if (n == 2 && std::strlen(text) > 5) return false;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIME t{};
  t.GM = now;
  if (TimeGMToLocal(&t)) return false;  // today's date, zone and daylight saving
  t.hour = h;
  t.minute = m;
  t.second = sec;
  t.hundredth = 0;
  if (TimeLocalToGM(&t)) return false;
  *out = t.GM;
  return true;
}

// Writes the VALUEs into the document as the relay's reader takes them;
// prints why and returns false when it would not take them.
bool Write(HANDLE note, const Setting& s, char** values, int count) {
  const char* name = s.Name();
  if (s.list) {
    if (count > s.list->maxEntries) {
      std::fprintf(stderr, "tavorn config: %s takes at most %d entries, not %d\n", name, s.list->maxEntries, count);
      return false;
    }
    for (int i = 0; i < count; ++i)
      if (!*values[i] || std::strlen(values[i]) > static_cast<std::size_t>(s.list->maxLength)) {
        std::fprintf(stderr, "tavorn config: an entry of %s holds 1 to %d characters, not \"%s\"\n", name,
                     s.list->maxLength, values[i]);
        return false;
      }
    STATUS st = ZDBItemCreateTextList(note, name, values[0], 0xFFFF);
    for (int i = 1; i < count && st == NOERROR; ++i) st = ZDBItemAppendTextList(note, name, values[i], 0xFFFF, TRUE_);
    if (st != NOERROR) std::fprintf(stderr, "tavorn config: %s: %s\n", name, OSStatusText(st));
    return st == NOERROR;
  }
  if (count != 1) {
    std::fprintf(stderr, "tavorn config: %s takes one value, not %d\n", name, count);
    return false;
  }
  const MTACFItemRow& row = *s.row;
  const char* value = values[0];
  Config check{};
  STATUS st = NOERROR;
  bool taken = false;
  long number = 0;
  if (row.reader == MTACFGetInt) {
    taken = WholeNumber(value, &number) && MTACFStoreInt(row, number, check);
    if (taken) st = ZDBItemSetNumber(note, row.item, static_cast<double>(number));
  } else if (row.reader == MTACFGetKeyword) {
    taken = WholeNumber(value, &number) && MTACFStoreKeyword(row, value, check);
    if (taken) st = ZDBItemSetText(note, row.item, std::to_string(number).c_str(), 0xFFFF);
  } else if (row.reader == MTACFGetNum) {
    // The document holds the display text as the table spells it.
    taken = MTACFStoreNum(row, value, check);
    if (taken) st = ZDBItemSetText(note, row.item, MTACFGetLogText(row.keyword_text, Number(row, check)).c_str(), 0xFFFF);
  } else if (row.reader == MTACFGetTime) {
    TIMEDATE at;
    taken = LocalTimeOfDay(value, &at);
    if (taken) st = ZDBItemSetTime(note, row.item, &at);
  } else {
    struct stat sb {};
    taken = MTACFStoreText(row, value, check) &&
            (std::strcmp(row.item, "SMTPWork") != 0 || (stat(value, &sb) == 0 && S_ISDIR(sb.st_mode)));
    if (taken) st = ZDBItemSetText(note, row.item, value, 0xFFFF);
  }
  if (!taken) {
    std::fprintf(stderr, "tavorn config: %s takes %s; not \"%s\"\n", name, Takes(s).c_str(), value);
    return false;
  }
  if (st != NOERROR) std::fprintf(stderr, "tavorn config: %s: %s\n", name, OSStatusText(st));
  return st == NOERROR;
}

// The running server's SMTP port and the trusted networks.
void PrintServerSide(const std::string& dir) {
  std::printf("\nThe running server:\n");
  pid_t pid = 0;
  std::string port;
  if (!TavornServerRunning(dir, &pid) || pid <= 0) {
    port = "- (no server is running on " + dir + ")";
  } else {
    for (unsigned short p : TavornListeningPorts(pid)) port += (port.empty() ? "" : ", ") + std::to_string(p);
    if (port.empty()) port = "- (no task listens: the inbound tasks are stopped)";
    else port += " (listening)";
  }
  PrintRow("SMTP port", port, "25",
           std::string(OSSettingOf(OS_SET_IPORT).name) + ", else " + OSSettingOf(OS_SET_PORT).name +
               ", in the server's environment or tavorn.env");
  // The relay reads the variable at every start of an inbound session
  // worker and configuration refresh, leaving out entries that are no ranges.
  const OSSettingRow& networks = OSSettingOf(OS_SET_RELAY_NETWORKS);
  char text[1024];
  OSSettingText(OS_SET_RELAY_NETWORKS, text, sizeof text);
  std::string trusted, refused;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p && *p != ',' && *p != ';' && !std::isspace(static_cast<unsigned char>(*p))) {
      word += *p;
      continue;
    }
    if (!word.empty()) {
      IshRelayNets nets{};
      std::string& to = ISHParseRelayNetworks(word.c_str(), &nets) == 0 && nets.count == 1 ? trusted : refused;
      to += (to.empty() ? "" : ", ") + word;
      word.clear();
    }
    if (!*p) break;
  }
  if (!refused.empty()) trusted += " (left out, not network ranges: " + refused + ")";
  PrintRow("trusted networks", trusted.empty() ? "(none)" : trusted, networks.byDefault,
           std::string("peers that may relay; tavorn.ini ") + networks.name);
}

}  // namespace

int TavornCmdConfig(int argc, char** argv) {
  // Option words come before NAME; a VALUE is the setting's business.
  if (int rc = TavornOptionWords("config", kUsage, argc, argv, argc < 3 ? argc : 3); rc >= 0) return rc;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string dir = TavornDataDirectory("config", argv[1]);
  if (dir.empty()) return 1;
  OSSetDataDirectory(dir.c_str());
  Setting only;
  if (argc >= 3 && !Find(argv[2], &only)) {
    std::fprintf(stderr, "tavorn config: there is no setting %s (tavorn config %s lists them)\n", argv[2],
                 argv[1]);
    return 1;
  }
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen(kAddressBook, &db);
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn config: %s: %s\n", kAddressBook, OSStatusText(s));
    return 1;
  }
  const NOTEID id = FindServerDocument(db);
  HANDLE note = NULLHANDLE;
  if (id == 0 || (s = ZDBNoteOpen(db, id, 0, &note)) != NOERROR) {
    if (id != 0) std::fprintf(stderr, "tavorn config: the Server document: %s\n", OSStatusText(s));
    ZDBDbClose(db);
    return 1;
  }
  int rc = 0;
  if (argc >= 4) {
    if (!Write(note, only, argv + 3, argc - 3)) {
      rc = 1;
    } else if ((s = ZDBNoteUpdate(note, 0)) != NOERROR) {
      std::fprintf(stderr, "tavorn config: saving the Server document: %s\n", OSStatusText(s));
      rc = 1;
    }
  }
  if (rc == 0) {
    Config defaults;
    MTACFSetDefaults(defaults, dir.c_str());
    PrintHeader();
    if (argc >= 3) {
      PrintSetting(only, note, defaults);
    } else {
      for (const Setting& each : Settings()) PrintSetting(each, note, defaults);
      PrintServerSide(dir);
    }
  }
  ZDBNoteClose(note);
  ZDBDbClose(db);
  return rc;
}

// tavorn db DIR dump NAME [NOTEID]: prints the notes of a database of the
// data directory DIR (or only the one note), with every item's name, type,
// flags and value; texts quoted, numbers and times readable, rich text as
// its records (one line each), other values in hexadecimal.
// tavorn db DIR set [--text|--number|--list] NAME NOTEID ITEM VALUE...:
// replaces one item of a note and saves the note through the store, so a
// running relay reads the new value at its next configuration refresh.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dump_format.h"
#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdb.h"

namespace {

// Serves both the dump and the refusal in Set. A type without a case of its own is shown as
// BINARY, which matches the hexadecimal that ValueText falls back to.
const char* TypeName(WORD type) {
  switch (type) {
    case TYPE_COMPOSITE: return "COMPOSITE";
    case TYPE_OBJECT: return "OBJECT";
    case TYPE_USERDATA: return "USERDATA";
    case TYPE_NUMBER: return "NUMBER";
    case TYPE_TIME: return "TIME";
    case TYPE_TIME_RANGE: return "TIME_RANGE";
    case TYPE_TEXT: return "TEXT";
    case TYPE_TEXT_LIST: return "TEXT_LIST";
    default: return "BINARY";
  }
}

std::string Quote(const char* p, std::size_t n) { return DumpQuote(p, n); }

std::string Hex(const BYTE* p, std::size_t n) { return DumpHex(p, n); }

// Reads eight bytes at p, so the caller must have checked that they are there. The copy avoids
// relying on p's alignment. The raw words follow the readable time with Innards[1] first: Innards
// of 1 and 2 print as [00000002.00000001].
std::string TimeText(const BYTE* p) {
  TIMEDATE t;
  std::memcpy(&t, p, 8);
  char text[64] = "";
  ConvertTIMEDATEToText(&t, text, sizeof text);
  char raw[64];
  std::snprintf(raw, sizeof raw, " [%08X.%08X]", t.Innards[1], t.Innards[0]);
  return std::string(text) + raw;
}

// v starts with the two-byte type word and len counts it; d and n describe what follows. A len
// below 2 would wrap n to a huge unsigned length, so PrintItem checks for that before calling.
std::string ValueText(WORD type, const BYTE* v, DWORD len) {
  const BYTE* d = v + 2;
  DWORD n = len - 2;
  switch (type) {
    case TYPE_TEXT:
      return Quote(reinterpret_cast<const char*>(d), n);
    case TYPE_TEXT_LIST: {
      std::string out = "[";
      WORD count = ListGetNumEntries(v, TRUE_);
      for (WORD i = 0; i < count; ++i) {
        char* t;
        WORD l;
        // An entry that cannot be read ends the list, but the entries before it are still shown.
        if (ListGetText(v, TRUE_, i, &t, &l) != NOERROR) break;
        out += (i ? ", " : "") + Quote(t, l);
      }
      return out + "]";
    }
    case TYPE_NUMBER: {
      std::string out;
      // Only whole eight-byte numbers are read: a payload of 20 bytes prints two numbers and
      // leaves out the last four bytes, and one shorter than eight prints nothing.
      for (DWORD at = 0; at + 8 <= n; at += 8) {
        double x;
        std::memcpy(&x, d + at, 8);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.15g", at ? ", " : "", x);
        out += buf;
      }
      return out;
    }
    case TYPE_TIME:
      return n >= 8 ? TimeText(d) : Hex(d, n);
    case TYPE_TIME_RANGE: {
      if (n < 4) return Hex(d, n);
      // The payload opens with two counts of two bytes each, low byte first: bytes 02 00 01 00
      // mean two single times and one pair.
      WORD singles = static_cast<WORD>(d[0] | (d[1] << 8)), pairs = static_cast<WORD>(d[2] | (d[3] << 8));
      // The counts come from the stored value, so they are checked against its length before the
      // loops trust them. One single and two pairs need 4 + 8 + 32 = 44 bytes; a shorter payload
      // is shown in hexadecimal instead of being read past its end.
      if (4u + 8u * singles + 16u * pairs > n) return Hex(d, n);
      std::string out = "{";
      const BYTE* p = d + 4;
      for (WORD i = 0; i < singles; ++i, p += 8) out += (i ? ", " : "") + TimeText(p);
      // p carries on where the singles ended. The first pair gets a comma only when singles were
      // printed before it.
      for (WORD i = 0; i < pairs; ++i, p += 16)
        out += std::string(singles || i ? ", " : "") + TimeText(p) + " - " + TimeText(p + 8);
      return out + "}";
    }
    case TYPE_COMPOSITE: {
      std::string records = DumpRichText(d, n, "    ");
      if (!records.empty()) records.pop_back();  // the item's line ends it
      return "rich text\n" + records;
    }
    case TYPE_OBJECT: {
      ZDBFILEINFO fi;
      // The reader is given the whole value with its type word, unlike the hexadecimal output,
      // which starts after it. When it fails, the bytes alone are shown.
      if (ZDBFileInfoRead(v, len, &fi) == NOERROR) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "file object %lu, host 0x%04X, %lu bytes, name ",
                      static_cast<unsigned long>(fi.ObjectID), fi.HostType, static_cast<unsigned long>(fi.FileSize));
        return buf + Quote(fi.FileName, fi.FileNameLength) + " hex " + Hex(d, n);
      }
      return Hex(d, n);
    }
    default:
      return Hex(d, n);
  }
}

// Called by ZDBItemScan for the items of the note PrintNote has open. The name is printed by its
// length, so it need not be terminated. A value that gives no pointer or is shorter than its type
// word prints as empty, and the scan still goes on.
STATUS PrintItem(void*, BLOCKID, const char* name, WORD nameLen, WORD flags, WORD type, BLOCKID value,
                 DWORD valueLen) {
  const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value));
  std::string text = v && valueLen >= 2 ? ValueText(type, v, valueLen) : "";
  std::printf("  %.*s: %s flags 0x%04X = %s\n", static_cast<int>(nameLen), name, TypeName(type), flags, text.c_str());
  return NOERROR;
}

// Prints the heading line, then lets the scan print the items. The scan's status is kept until the
// note is closed and then returned, so the caller can stop at the first failure.
STATUS PrintNote(HANDLE db, NOTEID id) {
  HANDLE note;
  STATUS s = ZDBNoteOpen(db, id, 0, &note);
  if (s != NOERROR) return s;
  WORD cls = 0;
  ORIGINATORID oid;
  TIMEDATE modified;
  ZDBNoteGetInfo(note, _NOTE_CLASS, &cls);
  ZDBNoteGetInfo(note, _NOTE_OID, &oid);
  ZDBNoteGetInfo(note, _NOTE_MODIFIED, &modified);
  char when[64] = "";
  ConvertTIMEDATEToText(&modified, when, sizeof when);
  std::printf("note %lu class 0x%04X oid %08X.%08X seq %lu modified %s\n", static_cast<unsigned long>(id), cls,
              oid.Note.Innards[1], oid.Note.Innards[0], static_cast<unsigned long>(oid.Sequence), when);
  s = ZDBItemScan(note, PrintItem, nullptr);
  ZDBNoteClose(note);
  return s;
}

// Only gathers the ids, so the notes are opened after the search has ended and can be sorted
// first.
STATUS Collect(void* param, const SEARCH_MATCH* m) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(m->NoteID);
  return NOERROR;
}

const char kUsage[] =
    "usage: tavorn db DIR dump NAME [NOTEID]\n"
    "       tavorn db DIR set [--text|--number|--list] NAME NOTEID ITEM VALUE...\n"
    "  dump  prints every note of database NAME (e.g. names.zdb), or only note NOTEID,\n"
    "        with each item's name, type, flags and value\n"
    "  set   replaces item ITEM of note NOTEID and saves the note; a running relay\n"
    "        reads it at its next configuration refresh (tavorn tell DIR mailrelay\n"
    "        \"refresh config\" asks for one now).  The item keeps its type: a text\n"
    "        takes one VALUE, a number one decimal VALUE, a text list one entry per\n"
    "        VALUE.  An item the note does not have is refused unless a type is named:\n"
    "    --text    store VALUE as a text\n"
    "    --number  store VALUE as a number\n"
    "    --list    store the VALUEs as a text list\n";

// The defaults suit a wrong command line: standard error and exit status 2. A request for help
// passes stdout and 0 instead.
int Usage(FILE* to = stderr, int code = 2) {
  std::fputs(kUsage, to);
  return code;
}

// Base 0 lets the id be written in decimal, in hexadecimal with 0x or in octal with a leading 0:
// 0x8FE is 2302, and 010 is 8. Zero is refused, which leaves it free to mean "no single note" in
// TavornCmdDb.
bool ParseNoteId(const char* text, NOTEID* id) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  // The range is checked before the cast, because where unsigned long has 64 bits 0x100000001
  // would otherwise be cut to note 1.
  if (!*text || *end || v == 0 || v > 0xFFFFFFFFul) return false;
  *id = static_cast<NOTEID>(v);
  return true;
}

// Replaces the item by a value of `type` (TYPE_TEXT, TYPE_NUMBER or
// TYPE_TEXT_LIST) made of the words; prints why and returns false when
// the words do not make one.
bool SetItem(HANDLE note, const char* item, WORD type, char** values, int count) {
  // Set has made sure of at least one value, so values[0] exists for every type.
  if (type != TYPE_TEXT_LIST && count != 1) {
    std::fprintf(stderr, "tavorn db set: %s takes one value, not %d\n", item, count);
    return false;
  }
  STATUS s = NOERROR;
  if (type == TYPE_NUMBER) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(values[0], &end);
    // An empty word leaves end at its terminator and needs its own test. ERANGE catches numbers
    // such as 1e999, and isfinite refuses the words inf and nan, which strtod accepts.
    if (!*values[0] || *end || errno == ERANGE || !std::isfinite(v)) {
      std::fprintf(stderr, "tavorn db set: %s is a number; \"%s\" is none\n", item, values[0]);
      return false;
    }
    s = ZDBItemSetNumber(note, item, v);
  } else {
    // All entries are measured before the first is stored, so a long one late in the list leaves
    // the item untouched.
    for (int i = 0; i < count; ++i)
      if (std::strlen(values[i]) >= 0xFFFF) {
        std::fprintf(stderr, "tavorn db set: the value of %s is too long\n", item);
        return false;
      }
    if (type == TYPE_TEXT) {
      s = ZDBItemSetText(note, item, values[0], 0xFFFF);
    } else {
      // The first value makes the list and the others are appended in order. A failure midway
      // leaves a partial list in the open note only, since Set then skips the update.
      s = ZDBItemCreateTextList(note, item, values[0], 0xFFFF);
      for (int i = 1; i < count && s == NOERROR; ++i) s = ZDBItemAppendTextList(note, item, values[i], 0xFFFF, TRUE_);
    }
  }
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn db set: %s: %s\n", item, OSStatusText(s));
    return false;
  }
  return true;
}

// tavorn db DIR set [--text|--number|--list] NAME NOTEID ITEM VALUE...
int Set(int argc, char** argv) {
  // DIR and the word set come first, so options start at index 3. The loop ends at the first word
  // without two dashes, which lets a VALUE begin with them. If several types are named, the last
  // one counts.
  int at = 3;
  WORD named = 0;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    if (std::strcmp(argv[at], "--text") == 0) named = TYPE_TEXT;
    else if (std::strcmp(argv[at], "--number") == 0) named = TYPE_NUMBER;
    else if (std::strcmp(argv[at], "--list") == 0) named = TYPE_TEXT_LIST;
    else if (std::strcmp(argv[at], "--help") == 0 || std::strcmp(argv[at], "-h") == 0) return Usage(stdout, 0);
    else {
      std::fprintf(stderr, "tavorn db set: unknown option %s\n", argv[at]);
      return Usage();
    }
  }
  NOTEID id = 0;
  // Four words must remain: NAME, NOTEID, ITEM and at least one VALUE. With one option at is 4, so
  // argc must be 8 or more.
  if (argc - at < 4 || !ParseNoteId(argv[at + 1], &id)) return Usage();
  const char* name = argv[at];
  const char* item = argv[at + 2];
  // The length is later cast to a WORD, so a longer name would be cut to a different length.
  if (!*item || std::strlen(item) >= 0xFFFF) return Usage();
  if (OSSetDataDirectory(argv[1]) != NOERROR) return Usage();
  HANDLE db;
  STATUS s = ZDBDbOpen(name, &db);
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn db set: %s: %s\n", name, OSStatusText(s));
    return 1;
  }
  HANDLE note;
  s = ZDBNoteOpen(db, id, 0, &note);
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn db set: %s has no note %lu: %s\n", name, static_cast<unsigned long>(id),
                 OSStatusText(s));
    ZDBDbClose(db);
    return 1;
  }
  WORD type = 0;
  // One call answers two questions: whether the item exists, and which type to keep when no option
  // names one.
  const bool present = ZDBItemInfo(note, item, static_cast<WORD>(std::strlen(item)), nullptr, &type, nullptr,
                                   nullptr) == NOERROR;
  int rc = 0;
  // A named type wins even over an existing item's type, so an option can convert an item as well
  // as add one.
  if (named) {
    type = named;
  } else if (!present) {
    std::fprintf(stderr, "tavorn db set: note %lu of %s has no item %s (name --text, --number or --list to add it)\n",
                 static_cast<unsigned long>(id), name, item);
    rc = 1;
  } else if (type != TYPE_TEXT && type != TYPE_NUMBER && type != TYPE_TEXT_LIST) {
    std::fprintf(stderr, "tavorn db set: %s is a %s; only texts, numbers and text lists are set\n", item,
                 TypeName(type));
    rc = 1;
  }
  // The item is changed in the open note first and reaches the database only through the update.
  // Any earlier failure skips both steps but still runs the closes below, note before database.
  if (rc == 0 && !SetItem(note, item, type, argv + at + 3, argc - at - 3)) rc = 1;
  if (rc == 0 && (s = ZDBNoteUpdate(note, 0)) != NOERROR) {
    std::fprintf(stderr, "tavorn db set: saving note %lu of %s: %s\n", static_cast<unsigned long>(id), name,
                 OSStatusText(s));
    rc = 1;
  }
  ZDBNoteClose(note);
  ZDBDbClose(db);
  return rc;
}

}  // namespace

int TavornCmdDb(int argc, char** argv) {
  // The options of set come after its word (Set reads them).
  const bool set = argc >= 3 && std::strcmp(argv[2], "set") == 0;
  // A negative result means no option settled the command, so work goes on. For set only the words
  // before index 3 are examined, or its own type options would be taken here.
  if (int rc = TavornOptionWords("db", kUsage, argc, argv, set ? 3 : argc); rc >= 0) return rc;
  if (set) return Set(argc, argv);
  if (argc < 4 || argc > 5 || std::strcmp(argv[2], "dump") != 0) return Usage();
  NOTEID only = 0;
  if (argc == 5 && !ParseNoteId(argv[4], &only)) return Usage();
  if (OSSetDataDirectory(argv[1]) != NOERROR) return Usage();
  HANDLE db;
  STATUS s = ZDBDbOpen(argv[3], &db);
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn db: %s: %s\n", argv[3], OSStatusText(s));
    return 1;
  }
  char path[1024] = "", info[ZDB_INFO_SIZE] = "";
  ZDBDbPathGet(db, path, sizeof path);
  ZDBDbInfoGet(db, info);
  char title[ZDB_INFO_SIZE];
  ZDBDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  std::printf("database %s title %s\n", path, Quote(title, std::strlen(title)).c_str());
  std::vector<NOTEID> ids;
  if (only) {
    ids.push_back(only);
  } else {
    // A failed search leaves its status in s, so the loop below prints no note and the error is
    // reported after the database is closed.
    s = ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_ALL, nullptr, Collect, &ids, nullptr);
    std::sort(ids.begin(), ids.end());
  }
  // The first note that fails ends the dump with exit status 1; the notes printed before it stay
  // in the output.
  for (NOTEID id : ids) {
    if (s != NOERROR) break;
    s = PrintNote(db, id);
  }
  ZDBDbClose(db);
  if (s != NOERROR) {
    std::fprintf(stderr, "tavorn db: %s: %s\n", argv[3], OSStatusText(s));
    return 1;
  }
  return 0;
}

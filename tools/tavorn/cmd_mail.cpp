// tavorn mail DIR send|queue|eml|list|show: the stand-in for the server's router
// on the data directory DIR.  This file reads the data directory and the
// subcommand, opens the character set sessions, and lists a mailbox: under
// a header row a line per document, its note id first, then its outbound
// conversion state ($MAILRELAYOCHState by number and name) and the number
// of its copies still queued (OCHQueueMsgCopies), "-" when absent, From and
// Subject, separated by tabs, in UTF-8.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "mail.h"
#include "mail_text.h"
#include "mailitems.h"
#include "osenv.h"
#include "osstatus.h"
#include "zdb.h"

namespace {

constexpr WORD kValueSize = 0xFFFF;

// The usage of each subcommand; `tavorn mail --help` prints them all.
const struct {
  const char* word;
  const char* usage;
} kUsages[] = {
    {"send",
     "usage: tavorn mail DIR send --from NAME --to ADDR [OPTION...]\n"
     "  deposits a message into SMTP.BOX as the router leaves it there and prints its\n"
     "  note id; values are UTF-8\n"
     "    --from NAME               the sender: a local user (e.g. alice)\n"
     "    --to ADDR, --cc ADDR, --bcc ADDR\n"
     "                              a recipient; each may be given again\n"
     "    --subject TEXT            the subject\n"
     "    --reply-to ADDR           ReplyTo\n"
     "    --from-domain TEXT        FromDomain (e.g. @Local)\n"
     "    --smtp-originator ADDR    SMTPOriginator, the envelope sender\n"
     "    --return-receipt          asks for a return receipt\n"
     "    --form NAME               the form (Memo unless given)\n"
     "    --delivery-report B|C|T   B basic: a report only when delivery fails;\n"
     "                              C confirmed: a delivery report as well;\n"
     "                              T trace: a trace report as well\n"
     "    --mailformat T|A|E|B      T MIME; A plain text without MIME; E encapsulated;\n"
     "                              B MIME and encapsulated (the server's\n"
     "                              SMTPMessageContent unless given)\n"
     "    --encoding B|Q|U          B base64; Q quoted-printable; U uuencode, as plain\n"
     "                              text without MIME whatever --mailformat says (the\n"
     "                              server's SMTPEncodingScheme unless given)\n"
     "    --body TEXT               the body, a paragraph per line\n"
     "    --body-file FILE          the body read from FILE (not with --body)\n"
     "    --image FILE              a PCX image in the body; may be given again\n"
     "    --attach FILE[=NAME]      attaches FILE, named NAME (its file name unless\n"
     "                              given); may be given again\n"
     "    --attach-mac DATA[,RESOURCE]=NAME,TYPE,CREATOR\n"
     "                              attaches a Macintosh file: its data fork, resource\n"
     "                              fork, name, four-letter type and creator\n"
     "    --no-icons                the body shows no attachment icons\n"
     "    --stored-form NAME        stores the form NAME of the forms database in the\n"
     "                              message\n"},
    {"queue",
     "usage: tavorn mail DIR queue\n"
     "  the outbound work queue under a header row: a line per queued message (NOTE;\n"
     "  MESSAGE ID, as administrator messages name it; STATE; the note id of its\n"
     "  SMTP.BOX message with, in parentheses, its NOTE ID as administrator messages\n"
     "  name it; FROM; the REASON of a non-delivery request; ERROR), then a line per\n"
     "  recipient starting with a tab (RECIPIENT, STATE, NEXT HOP, ORIGINAL ADDRESS,\n"
     "  REASON); states and reasons by number and text, \"-\" for none\n"},
    {"eml",
     "usage: tavorn mail DIR eml NOTEID\n"
     "  writes the text of the queued message NOTEID (a NOTE of tavorn mail DIR queue)\n"
     "  byte for byte to standard output\n"},
    {"list",
     "usage: tavorn mail DIR list BOX\n"
     "  the documents of mailbox BOX (e.g. SMTP.BOX, MAIL.BOX) under a header row: NOTE;\n"
     "  CONVERSION, its outbound conversion state (0 to convert again, 3 failed with a\n"
     "  non-delivery request queued, 4 converted and queued); COPIES QUEUED, its copies\n"
     "  still in the outbound queue; FROM; SUBJECT.  \"-\": the document has no such item\n"},
    {"show",
     "usage: tavorn mail DIR show BOX NOTEID\n"
     "  document NOTEID of mailbox BOX: its items in UTF-8, its body as text and each\n"
     "  attached file with its size and SHA-256\n"},
};

const char kSummary[] =
    "usage: tavorn mail DIR send|queue|eml|list|show ...\n"
    "  stands in for the server's router on data directory DIR\n";

// The usage of subcommand `word`, or of all of them when null, on `to`;
// returns `code`.
int Usage(const char* word = nullptr, FILE* to = stderr, int code = 2) {
  if (!word) std::fputs(kSummary, to);
  for (const auto& u : kUsages)
    if (!word || std::strcmp(word, u.word) == 0) std::fputs(u.usage, to);
  return code;
}


// The item's text (a list's entries joined by ", ", a number in decimal)
// or "-" when the note has no such item.
std::string ItemText(HANDLE note, const char* item) {
  if (!ZDBItemIsPresent(note, item, 0xFFFF)) return "-";
  WORD entries = ZDBItemGetTextListEntries(note, item);
  std::vector<char> buf(kValueSize);
  if (entries <= 1) {
    WORD n = ZDBItemGetText(note, item, buf.data(), kValueSize);
    return MailLineText(std::string(buf.data(), n));
  }
  std::string out;
  for (WORD i = 0; i < entries; ++i) {
    WORD n = ZDBItemGetTextListEntry(note, item, i, buf.data(), kValueSize);
    out += (i ? ", " : "") + std::string(buf.data(), n);
  }
  return MailLineText(out);
}

// The header row, printed above the first document.
constexpr const char kListHeader[] = "NOTE\tCONVERSION\tCOPIES QUEUED\tFROM\tSUBJECT\n";

STATUS Collect(void* param, const SEARCH_MATCH* m) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(m->NoteID);
  return NOERROR;
}

int List(int argc, char** argv) {
  if (argc != 2) return Usage("list");
  const char* box = argv[1];
  // A mailbox of the data directory, by its file name.
  if (!*box || std::strchr(box, '/')) {
    MailError(std::string("list: ") + box + " is not the file name of a database in the data directory");
    return 2;
  }
  HANDLE db;
  STATUS s = ZDBDbOpen(box, &db);
  if (s != NOERROR) {
    MailError(std::string("list: ") + box + ": " + OSStatusText(s));
    return 1;
  }
  std::vector<NOTEID> ids;
  s = ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
  std::sort(ids.begin(), ids.end());
  for (NOTEID id : ids) {
    if (s != NOERROR) break;
    HANDLE note;
    s = ZDBNoteOpen(db, id, 0, &note);
    if (s != NOERROR) break;
    if (id == ids.front()) std::fputs(kListHeader, stdout);
    std::printf("%lu\t%s\t%s\t%s\t%s\n", static_cast<unsigned long>(id),
                MailConversionStateText(ItemText(note, MAIL_OCHSTATE_ITEM)).c_str(),
                ItemText(note, MAIL_OCHCOPIES_ITEM).c_str(), ItemText(note, MAIL_FROM_ITEM).c_str(),
                ItemText(note, MAIL_SUBJECT_ITEM).c_str());
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
  if (s != NOERROR) {
    MailError(std::string("list: ") + box + ": " + OSStatusText(s));
    return 1;
  }
  return 0;
}

}  // namespace

bool MailIsHelp(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

int MailUsage(const char* word, bool help) { return help ? Usage(word, stdout, 0) : Usage(word); }

void MailError(const std::string& message) { std::fprintf(stderr, "tavorn mail: %s\n", message.c_str()); }

std::string MailLineText(const std::string& serverText) {
  std::string out = MailFromServerText(serverText);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

int TavornCmdMail(int argc, char** argv) {
  // --help before or after the subcommand's word, whatever DIR is.
  if (argc >= 2 && MailIsHelp(argv[1])) return Usage(nullptr, stdout, 0);
  if (argc >= 3 && MailIsHelp(argv[2])) return Usage(nullptr, stdout, 0);
  if (argc >= 4 && MailIsHelp(argv[3])) return Usage(argv[2], stdout, 0);
  if (argc < 3) return Usage();
  std::string dir = TavornDataDirectory("mail", argv[1]);
  if (dir.empty()) return 2;
  OSSetDataDirectory(dir.c_str());
  // The queue's texts are network text and shown as they are; the
  // mailboxes' texts are translated.
  const struct {
    const char* word;
    int (*run)(int, char**);
    bool translates;
  } subcommands[] = {{"send", MailSend, true}, {"queue", MailQueue, false}, {"eml", MailEml, false}, {"list", List, true}, {"show", MailShow, true}};
  for (const auto& sc : subcommands) {
    if (std::strcmp(argv[2], sc.word) != 0) continue;
    if (!sc.translates) return sc.run(argc - 2, argv + 2);
    std::string why;
    if (!MailTextOpen(&why)) {
      MailError(why);
      return 1;
    }
    int rc = sc.run(argc - 2, argv + 2);
    MailTextClose();
    return rc;
  }
  MailError(std::string("unknown subcommand ") + argv[2]);
  return Usage();
}

// tavorn mail DIR send|queue|eml|list|show: the stand-in for the server's router
// on the data directory DIR.  This file reads the data directory and the
// subcommand, opens the character set sessions, and lists a mailbox: a
// line per document, its note id first, then its conversion state
// ($MAILRELAYOCHState and OCHQueueMsgCopies, "-" when absent), From and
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

int Usage() {
  std::fprintf(stderr,
               "usage: tavorn mail DIR send --from NAME --to ADDR [--to ADDR ...] [--cc ADDR] [--bcc ADDR]\n"
               "                 [--subject TEXT] [--reply-to ADDR] [--from-domain TEXT] [--smtp-originator ADDR]\n"
               "                 [--return-receipt] [--form NAME] [--delivery-report B|C|T] [--mailformat T|A|E|B]\n"
               "                 [--encoding B|Q|U] [--body TEXT | --body-file FILE] [--image FILE]\n"
               "                 [--attach FILE[=NAME]] [--attach-mac DATA[,RESOURCE]=NAME,TYPE,CREATOR]\n"
               "                 [--no-icons] [--stored-form NAME]\n"
               "       tavorn mail DIR queue\n"
               "       tavorn mail DIR eml NOTEID\n"
               "       tavorn mail DIR list BOX\n"
               "       tavorn mail DIR show BOX NOTEID\n");
  return 2;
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

STATUS Collect(void* param, const SEARCH_MATCH* m) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(m->NoteID);
  return NOERROR;
}

int List(int argc, char** argv) {
  if (argc != 2) return Usage();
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
    std::printf("%lu\t%s\t%s\t%s\t%s\n", static_cast<unsigned long>(id), ItemText(note, MAIL_OCHSTATE_ITEM).c_str(),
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

void MailError(const std::string& message) { std::fprintf(stderr, "tavorn mail: %s\n", message.c_str()); }

std::string MailLineText(const std::string& serverText) {
  std::string out = MailFromServerText(serverText);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

int TavornCmdMail(int argc, char** argv) {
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
  return Usage();
}

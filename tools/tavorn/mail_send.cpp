// tavorn mail DIR send: deposits one message into SMTP.BOX as the server's
// router leaves it there and prints its note id.  The options are read
// into a request record by the table below, checked and translated into
// the server's character set; nothing is deposited unless every part of
// the message could be written.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formlayout.h"
#include "mail.h"
#include "mail_send_options.h"
#include "mail_text.h"
#include "maildir.h"
#include "mailitems.h"
#include "mailstatus.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdb.h"

namespace {

// Options written as one-entry text lists when given.
const struct TextList {
  // The item's name in the note. The table's order is the order in which WriteItems adds these
  // lists.
  const char* item;
  // WriteItems looks this word up in SendRequest::given, so it must be spelled as in the parser's
  // option table; with another spelling the item would silently not be written.
  const char* option;
  std::string SendRequest::*value;
} kTextLists[] = {{MAIL_SUBJECT_ITEM, "--subject", &SendRequest::subject},
                  {MAIL_REPLYTO_ITEM, "--reply-to", &SendRequest::replyTo},
                  {MAIL_FROMDOMAIN_ITEM, "--from-domain", &SendRequest::fromDomain},
                  {MAIL_SMTPORIGINATOR_ITEM, "--smtp-originator", &SendRequest::smtpOriginator}};

// Options of one letter written as texts when given.
const struct LetterItem {
  // These have no option word because an empty value already means "not given": the parser accepts
  // exactly one letter for them. A subject may be given as empty text, which is why the table
  // above goes by the option word instead.
  const char* item;
  std::string SendRequest::*value;
} kLetterItems[] = {{MAIL_DELIVERYREPORT_ITEM, &SendRequest::deliveryReport},
                    {MAIL_MAILFORMAT_ITEM, &SendRequest::mailFormat},
                    {MAIL_SMTPENCODING_ITEM, &SendRequest::encoding}};

// A text list entry or a text item holds at most this many bytes.
constexpr std::size_t kMaxText = 0xFFFE;

// The option's value in the server's character set; false with the reason
// printed.
bool Server(const char* option, const std::string& utf8, std::string* out) {
  // Empty text passes and gives an empty `out`; callers that need a value check for that
  // themselves. The size is tested after translation, because that is the length stored in the
  // item and it can differ from the UTF-8 length. Staying within kMaxText is also what lets the
  // WORD casts in PutList and WriteItems keep the whole length.
  std::string why;
  if (!MailToServerText(utf8, out, &why)) {
    MailError(std::string("send: ") + option + " \"" + utf8 + "\" " + why);
    return false;
  }
  if (out->size() > kMaxText) {
    MailError(std::string("send: ") + option + " is too long");
    return false;
  }
  return true;
}

// Stops at the first bad value, with the entries before it already in `out`, so the caller must
// drop the list on false. Empty addresses are refused here because Server lets them through.
bool ServerList(const char* option, const std::vector<std::string>& utf8, std::vector<std::string>* out) {
  for (const std::string& v : utf8) {
    std::string s;
    if (!Server(option, v, &s)) return false;
    if (s.empty()) {
      MailError(std::string("send: ") + option + " needs a value that is not empty");
      return false;
    }
    out->push_back(s);
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file counts. A directory, a device or a path
// that cannot be reached does not.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path that ends in '/' gives an empty name.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --attach FILE[=NAME]: the first '=' ends the file.
bool ParseAttach(const std::string& arg, MailAttachment* a) {
  // "a.txt=b=c" gives the path "a.txt" and the name "b=c". Without '=', substr(0, npos) takes the
  // whole argument as the path, and "dir/a.txt" is named "a.txt". "a.txt=" is refused below, since
  // a written '=' asks for a name.
  std::size_t eq = arg.find('=');
  a->path = arg.substr(0, eq);
  std::string name = eq == std::string::npos ? BaseName(a->path) : arg.substr(eq + 1);
  if (a->path.empty() || !IsFile(a->path)) {
    MailError("send: --attach " + arg + ": no such file");
    return false;
  }
  if (name.empty()) {
    MailError("send: --attach " + arg + ": the name is empty");
    return false;
  }
  return Server("--attach", name, &a->name);
}

// The four characters of a Macintosh file type or creator.
bool FourChars(const std::string& text, char out[4]) {
  // The count is in bytes, and the four copied bytes get no NUL after them, so `out` must not be
  // used as a C string.
  if (text.size() != 4) return false;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  std::memcpy(out, text.data(), 4);
  return true;
}

// --attach-mac DATA[,RESOURCE]=NAME,TYPE,CREATOR: the first '=' ends the
// files, the last two commas end the name.
bool ParseAttachMac(const std::string& arg, MailAttachment* a) {
  const std::string usage = "send: --attach-mac " + arg + ": ";
  // For "d,r=a,b,TEXT,ttxt", eq is 3, c1 is 7 and c2 is 12: the files are "d,r", the name is
  // "a,b", the type "TEXT" and the creator "ttxt". A comma at position 0 has nothing before it to
  // search, and c2 - 1 would wrap there.
  std::size_t eq = arg.find('=');
  std::size_t c2 = arg.rfind(',');
  std::size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : arg.rfind(',', c2 - 1);
  // c1 must lie after the '='. In "d,r=NAME,TYPE" the second comma from the end belongs to the
  // files, so the argument lacks a field and is refused.
  if (eq == std::string::npos || c1 == std::string::npos || c1 <= eq) {
    MailError(usage + "give DATA[,RESOURCE]=NAME,TYPE,CREATOR");
    return false;
  }
  std::string files = arg.substr(0, eq), name = arg.substr(eq + 1, c1 - eq - 1);
  std::size_t comma = files.find(',');
  a->mac = true;
  a->path = files.substr(0, comma);
  a->resourcePath = comma == std::string::npos ? "" : files.substr(comma + 1);
  // Once a comma is written, the resource file must exist, so "d,=..." is refused. An empty
  // resourcePath therefore means that no resource file was asked for, and WriteItems passes null
  // for it.
  if (!IsFile(a->path) || (comma != std::string::npos && !IsFile(a->resourcePath))) {
    MailError(usage + "no such file");
    return false;
  }
  if (!FourChars(arg.substr(c1 + 1, c2 - c1 - 1), a->fileType) || !FourChars(arg.substr(c2 + 1), a->creator)) {
    MailError(usage + "the type and the creator are four printable ASCII characters each");
    return false;
  }
  if (name.empty()) {
    MailError(usage + "the name is empty");
    return false;
  }
  return Server("--attach-mac", name, &a->name);
}

// The body's paragraphs: one per line (a line ends at LF, a CR before it
// is dropped; a last LF opens no paragraph).
bool BodyParagraphs(const SendRequest& r, MailBody* body) {
  std::string text = r.body;
  const char* option = "--body";
  if (r.given.count("--body-file")) {
    option = "--body-file";
    std::ifstream in(r.bodyFile, std::ios::binary);
    // Opening a directory as a stream can succeed on some systems, so the stream's state alone
    // does not show that there is a file to read.
    if (!in || !IsFile(r.bodyFile)) {
      MailError("send: --body-file " + r.bodyFile + ": cannot be read");
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // "a\r\n\nb\n" gives "a", "" and "b": a blank line stays as an empty paragraph, and after the
  // last LF `at` equals the size and the loop ends. Empty text gives no paragraphs. The length
  // limit in Server applies to each line, not to the whole body.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string server;
    if (!Server(option, line, &server)) return false;
    body->paragraphs.push_back(server);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

// The canonical name of the local user `name` (short or full name).
bool LocalUser(const std::string& name, std::string* full) {
  HANDLE nab;
  STATUS s = ZDBDbOpen("names.zdb", &nab);
  if (s != NOERROR) {
    MailError(std::string("send: the address book names.zdb cannot be opened: ") + OSStatusText(s));
    return false;
  }
  // `person` is found through `dir`, so the full name is copied out while `dir` still exists. The
  // address book itself can be closed as soon as the directory is loaded.
  MailDirectory dir;
  s = MailDirectoryLoad(nab, dir);
  ZDBDbClose(nab);
  const MailPersonDoc* person = nullptr;
  if (s == NOERROR) s = MailDirectoryFindPerson(dir, name, &person);
  if (s != NOERROR || !person || person->fullNames.empty()) {
    MailError("send: --from " + MailFromServerText(name) +
              (s == ERR_MAIL_AMBIGUOUS_NAME ? ": names more than one local user" : ": no such local user"));
    return false;
  }
  *full = person->fullNames[0];
  return true;
}

// The first entry creates the item and the others are appended to it; the first failure ends the
// loop and is returned. With no entries no item is created and the result is NOERROR.
STATUS PutList(HANDLE note, const char* item, const std::vector<std::string>& entries, bool allowDuplicates) {
  STATUS s = NOERROR;
  for (std::size_t i = 0; s == NOERROR && i < entries.size(); ++i) {
    const std::string& e = entries[i];
    s = i == 0 ? ZDBItemCreateTextList(note, item, e.data(), static_cast<WORD>(e.size()))
               : ZDBItemAppendTextList(note, item, e.data(), static_cast<WORD>(e.size()), allowDuplicates ? TRUE_ : FALSE_);
  }
  return s;
}

// The form's layout copied onto the note.
STATUS CopyStoredForm(HANDLE note, const std::string& name) {
  HANDLE db;
  STATUS s = ZDBDbOpen(kMailFormsDb, &db);
  if (s != NOERROR) return s;
  NOTEID id = 0;
  HANDLE form = NULLHANDLE;
  // Each step runs only if the one before it succeeded, so `s` keeps the first error while the
  // closing calls below still run. A form whose layout has no fields is reported as
  // ERR_ZDB_ITEM_NOT_FOUND, like one without the item.
  s = ZCXFindDesignNote(db, name.c_str(), NOTE_CLASS_FORM, &id);
  if (s == NOERROR) s = ZDBNoteOpen(db, id, 0, &form);
  BLOCKID item;
  if (s == NOERROR) s = FormLayoutFieldCount(form) ? ZDBItemInfo(form, FORM_LAYOUT_ITEM, 0xFFFF, &item, nullptr, nullptr, nullptr)
                                                   : ERR_ZDB_ITEM_NOT_FOUND;
  if (s == NOERROR) s = ZDBItemCopy(note, item);
  if (form) ZDBNoteClose(form);
  ZDBDbClose(db);
  return s;
}

// Every item of the message; false with the reason printed.
bool WriteItems(HANDLE note, const SendRequest& r, const std::string& from, const std::vector<MailAttachment>& attachments) {
  struct ListItem {
    const char* item;
    const char* option;
    std::vector<std::string> values;
  };
  // The first three entries are filled by index just below, so they must keep this order. The
  // combined recipients are gathered before anything else is appended, so that only --to, --cc and
  // --bcc count.
  std::vector<ListItem> lists = {
      {MAIL_SENDTO_ITEM, "--to", {}}, {MAIL_COPYTO_ITEM, "--cc", {}}, {MAIL_BLINDCOPYTO_ITEM, "--bcc", {}}};
  if (!ServerList("--to", r.to, &lists[0].values) || !ServerList("--cc", r.cc, &lists[1].values) ||
      !ServerList("--bcc", r.bcc, &lists[2].values))
    return false;
  std::vector<std::string> recipients;
  for (const ListItem& l : lists) recipients.insert(recipients.end(), l.values.begin(), l.values.end());
  lists.push_back({MAIL_RECIPIENTS_ITEM, nullptr, recipients});
  lists.push_back({MAIL_FROM_ITEM, nullptr, {from}});
  for (const TextList& t : kTextLists) {
    // Going by `given` rather than by the value means that --subject "" still writes a list with
    // one empty entry.
    if (!r.given.count(t.option)) continue;
    std::string value;
    if (!Server(t.option, r.*(t.value), &value)) return false;
    lists.push_back({t.item, t.option, {value}});
  }
  if (r.returnReceipt) lists.push_back({MAIL_RETURNRECEIPT_ITEM, nullptr, {"1"}});
  std::string form;
  if (!Server("--form", r.form, &form)) return false;
  STATUS s = ZDBItemSetText(note, MAIL_FORM_ITEM, form.data(), static_cast<WORD>(form.size()));
  // The whole recipient list names each recipient once.
  for (const ListItem& l : lists)
    if (s == NOERROR && !l.values.empty()) s = PutList(note, l.item, l.values, std::strcmp(l.item, MAIL_RECIPIENTS_ITEM) != 0);
  for (const LetterItem& l : kLetterItems) {
    const std::string& value = r.*(l.value);
    if (s == NOERROR && !value.empty()) s = ZDBItemSetText(note, l.item, value.c_str(), static_cast<WORD>(value.size()));
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if (s == NOERROR) s = ZDBItemSetTime(note, MAIL_POSTEDDATE_ITEM, &now);
  if (s != NOERROR) {
    MailError(std::string("send: the message's items cannot be written: ") + OSStatusText(s));
    return false;
  }
  // Attachments go on before MailSend calls MailWriteBody, which gets the same vector. From here
  // on each failure prints its own message, naming the file or form concerned.
  for (const MailAttachment& a : attachments) {
    s = a.mac ? ZDBNoteAttachMacFile(note, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, a.path.c_str(),
                                     a.resourcePath.empty() ? nullptr : a.resourcePath.c_str(), a.name.c_str(), reinterpret_cast<const BYTE*>(a.fileType),
                                     reinterpret_cast<const BYTE*>(a.creator), 0)
              : ZDBNoteAttachFile(note, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, a.path.c_str(), a.name.c_str(), 0);
    if (s != NOERROR) {
      MailError("send: " + a.path + " cannot be attached: " + OSStatusText(s));
      return false;
    }
  }
  if (r.given.count("--stored-form")) {
    std::string name;
    if (!Server("--stored-form", r.storedForm, &name)) return false;
    s = CopyStoredForm(note, name);
    if (s != NOERROR) {
      MailError("send: --stored-form " + r.storedForm + ": no form of that name with a layout in " + kMailFormsDb +
                " (" + OSStatusText(s) + ")");
      return false;
    }
  }
  return true;
}

}  // namespace

int MailSend(int argc, char** argv) {
  SendRequest r;
  bool help = false;
  // Exit codes: 0 for success or help, 2 for a request refused before the router's box is opened,
  // 1 for a failure from then on.
  if (!MailSendParseOptions(argc, argv, &r, &help)) return help ? 0 : 2;
  std::vector<MailAttachment> attachments;
  std::set<std::string> names;
  for (const std::string& arg : r.attach) {
    MailAttachment a;
    if (!ParseAttach(arg, &a)) return 2;
    attachments.push_back(a);
  }
  for (const std::string& arg : r.attachMac) {
    MailAttachment a;
    if (!ParseAttachMac(arg, &a)) return 2;
    attachments.push_back(a);
  }
  // An icon finds its attachment by name; without icons two files may
  // share one, as a router's message may carry them.
  for (const MailAttachment& a : attachments)
    if (!r.noIcons && !names.insert(a.name).second) {
      MailError("send: two attachments are named \"" + MailFromServerText(a.name) + "\"");
      return 2;
    }
  // The body takes the image paths as given; they are only checked here for being regular files.
  MailBody body;
  body.images = r.images;
  body.icons = !r.noIcons;
  for (const std::string& image : r.images)
    if (!IsFile(image)) {
      MailError("send: --image " + image + ": no such file");
      return 2;
    }
  if (!BodyParagraphs(r, &body)) return 2;
  std::string fromName, from;
  if (!Server("--from", r.from, &fromName)) return 2;
  if (!LocalUser(fromName, &from)) return 2;

  HANDLE box;
  STATUS s = ZDBDbOpen(kMailRouterBox, &box);
  if (s != NOERROR) {
    MailError(std::string("send: ") + kMailRouterBox + " cannot be opened: " + OSStatusText(s));
    return 1;
  }
  HANDLE note = NULLHANDLE;
  s = ZDBNoteCreate(box, &note);
  // Nothing is saved at this point: the steps fill the open note, and only ZDBNoteUpdate below
  // stores it. If WriteItems fails, `s` is still NOERROR and its own message stands alone, without
  // the "cannot be saved" one.
  bool ok = s == NOERROR && WriteItems(note, r, from, attachments) && MailWriteBody(note, body, attachments);
  NOTEID id = 0;
  if (ok) {
    s = ZDBNoteUpdate(note, 0);
    ok = s == NOERROR;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
  }
  if (!ok && s != NOERROR) MailError(std::string("send: the message cannot be saved: ") + OSStatusText(s));
  // The note is closed before its database, whether or not it was saved. The id is printed last
  // and only on success, so standard output carries no id for a failed send.
  if (note) ZDBNoteClose(note);
  ZDBDbClose(box);
  if (!ok) return 1;
  std::printf("%lu\n", static_cast<unsigned long>(id));
  return 0;
}

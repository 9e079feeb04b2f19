// The router stand-in `tavorn mail DIR ...`: what its parts share.  `send`
// deposits a message into SMTP.BOX as the server's router leaves it there
// (mail_send.cpp, its body mail_body.cpp); `queue` and `eml` show the
// outbound work queue (mail_queue.cpp); `list` shows a mailbox
// (cmd_mail.cpp), `show` one of its documents (mail_show.cpp); the names
// both listings print beside stored numbers are in mail_names.cpp.  Each part prints why it fails on standard error and
// returns the exit status: 0, 1 for a failure, 2 for a bad invocation.
#pragma once

#include <string>
#include <vector>

#include "tavorn_types.h"

// The mailbox the router deposits Internet mail in, and the forms database.
inline constexpr const char* kMailRouterBox = "SMTP.BOX";
inline constexpr const char* kMailFormsDb = "mtaforms.zdb";

// One attachment of a message to send.
struct MailAttachment {
  std::string path;          // the file (the data fork of a Macintosh file)
  std::string resourcePath;  // Macintosh: the resource fork, "" for none
  std::string name;          // the attachment's name, server character set
  bool mac = false;
  char fileType[4] = {};
  char creator[4] = {};
};

// The body of a message to send: paragraphs (server character set), images
// and the icons of the attachments.
struct MailBody {
  std::vector<std::string> paragraphs;
  std::vector<std::string> images;  // PCX files
  bool icons = true;
};

// Writes the body of `note` into its item "Body": the paragraphs, an image
// per PCX file and an icon per attachment (unless the body says no).
// False with the reason printed.
bool MailWriteBody(HANDLE note, const MailBody& body, const std::vector<MailAttachment>& attachments);

// The subcommands after the data directory (argv[0] is the subcommand word).
int MailSend(int argc, char** argv);
int MailQueue(int argc, char** argv);
int MailEml(int argc, char** argv);
int MailShow(int argc, char** argv);

// True for --help and -h.
bool MailIsHelp(const char* word);
// Prints the usage of subcommand `word`: for help on standard output and
// gives 0, else on standard error and gives 2 (a bad invocation).
int MailUsage(const char* word, bool help = false);

// Prints "tavorn mail: " and the message on standard error.
void MailError(const std::string& message);

// A state as its number and name ("3 all recipients sent"; "N unknown"
// for a number without one): of a queued outbound message, of one of its
// recipients, and of an SMTP.BOX document's conversion (the item's text;
// "-", the document has none, stays as it is).
std::string MailMessageStateText(DWORD state);
std::string MailRecipientStateText(DWORD state);
std::string MailConversionStateText(const std::string& value);
// A reason (a status or numbered text) as its number and text; "-" for 0.
std::string MailReasonText(DWORD reason);
// How administrator messages name a queued message ("Message ID", from the
// queue document's originator id) and an SMTP.BOX document ("NOTE ID"):
// eight upper-case hexadecimal digits.
std::string MailAdminMessageId(HANDLE note);
std::string MailAdminNoteId(DWORD noteId);

// A line of text in UTF-8 with every control byte as a blank, so that a
// value stays on its line.
std::string MailLineText(const std::string& serverText);

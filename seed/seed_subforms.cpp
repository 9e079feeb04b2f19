// The SMTP subforms of the address book: the settings of this server's
// SMTP transport in its Server document, and of an SMTP connection.  Each
// is a form design note whose "$TITLE" list holds its name, its display
// name, its version (second to last, which the installer compares before
// replacing a subform) and the product; its layout shows the items.
#include <string>
#include <vector>

#include "formlayout.h"
#include "seed_util.h"
#include "zdb.h"

namespace seed {

namespace {

struct SubformDef {
  const char* name;
  const char* displayName;
  std::initializer_list<FormFieldDef> fields;
};

const SubformDef kSmtpSubforms[] = {
    {"$MTAConnectionFormSubform",
     "SMTP Connection",
     {{"ConnectionType", false, "Connection type:"},
      {"Source", false, "Source server:"},
      {"Destination", false, "Destination server:"},
      {"Enabled", false, "Enabled:"}}},
    {"$SMTPServerFormSubForm",
     "SMTP Server Settings",
     {{"SMTPFullHostDomain", false, "Fully qualified Internet host name:"},
      {"SMTPGlobalDomain", false, "Global domain:"},
      {"SMTPAdministrator", false, "Administrators:"},
      {"SMTPWork", false, "Work path:"},
      {"SMTPLogLevel", false, "Log level:"},
      {"SMTPPollingPeriod", false, "Report polling period (seconds):"},
      {"SMTPMaxInbTasks", false, "Inbound sessions:"},
      {"SMTPMaxOutbTasks", false, "Outbound sessions:"},
      {"SMTPRetryAttempts", false, "Retry attempts:"},
      {"SMTPRetryInterval", false, "Retry interval (minutes):"},
      {"SMTPMessageContent", false, "Message content:"},
      {"SMTPEncodingScheme", false, "Attachment encoding:"}}},
};

}  // namespace

STATUS AddSmtpSubforms(HANDLE db) {
  const std::string version = std::to_string(kSmtpSubformVersion);
  for (const SubformDef& f : kSmtpSubforms) {
    NOTEID id;
    if (ZCXFindDesignNote(db, f.name, NOTE_CLASS_FORM, &id) == NOERROR) continue;
    Doc d(db);
    const WORD noteClass = NOTE_CLASS_FORM;
    ZDBNoteSetInfo(d.note(), _NOTE_CLASS, &noteClass);
    d.List("$TITLE", {f.name, f.displayName, version, "mailrelay"});
    for (const FormFieldDef& field : f.fields) {
      STATUS s = FormLayoutAppendField(d.note(), field.item, field.mailHeader ? TRUE_ : FALSE_, field.label);
      if (s != NOERROR) return s;
    }
    STATUS s = d.Save();
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace seed

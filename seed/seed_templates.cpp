// Templates of the relay: the inbound and outbound work-queue templates,
// the mailbox template, the template of the forms database and of its
// design, and the subforms of the address book; and the databases made of
// them (the forms database, SMTP.BOX), beside the server's MAIL.BOX and
// log.  Each template is one row of the table below; add the design a
// template must carry there.  The forms of mail come from the one table of
// seed_forms.cpp, the subforms from seed_subforms.cpp.
#include "osstatus.h"
#include "seed_util.h"
#include "strtable.h"

namespace seed {

namespace {

struct ViewDef {
  const char* names;
  const char* formula;
};

struct TemplateDef {
  STATUS fileText;        // string-table text with the file name, 0: `file`
  const char* file;
  const char* title;
  std::initializer_list<ViewDef> views;
  bool mailForms;                            // with the forms of mail
  bool subforms;                             // with the SMTP subforms
  const char* infoClass;                     // class field of the information, or null
};

// The design class of the forms database: the class field of its template,
// which the installer moves into the design-class field of the database.
constexpr const char* kFormsDesignClass = "StdR4Mail";

const TemplateDef kTemplates[] = {
    // Work queues: the tasks select queued messages by formula over the
    // summary item WQMsgStatus; the view lists every queued message.
    {TXT_WQ_INB_TEMPLATE.number, "smtpibwq.ztf", "Inbound SMTP Work Queue Template", {{"($Messages)", ""}}, false, false, nullptr},
    {TXT_WQ_OUTB_TEMPLATE.number, "smtpobwq.ztf", "Outbound SMTP Work Queue Template", {{"($Messages)", ""}}, false, false, nullptr},
    // SMTP.BOX and MAIL.BOX: the router's mailboxes.
    {TXT_MAILBOX_ZTF.number, "mailbox.ztf", "Mailbox Template", {{"($Messages)", ""}}, true, false, nullptr},
    // The forms database "mtaforms.zdb" is made from this one.
    {0, "mail4.ztp", "Mail Relay Forms Template", {}, true, false, kFormsDesignClass},
    // The forms database's own design, refreshed from this one.
    {0, "smtpform.ztp", "Mail Relay Forms Design", {}, true, false, nullptr},
    // The SMTP subforms, copied into the address book.
    {0, "smtpaddr.ztp", "SMTP Address Book Subforms", {}, false, true, nullptr},
};

std::string FileName(const TemplateDef& t) {
  if (t.fileText) {
    char buf[256] = "";
    if (OSLoadString(NULLHANDLE, t.fileText, buf, sizeof buf) > 0) return buf;
  }
  return t.file;
}

STATUS Fill(HANDLE db, std::initializer_list<ViewDef> views, bool mailForms, bool subforms = false) {
  STATUS s = NOERROR;
  for (auto& v : views)
    if ((s = AddView(db, v.names, v.formula, {})) != NOERROR) return s;
  if (mailForms && (s = AddMailForms(db)) != NOERROR) return s;
  return subforms ? AddSmtpSubforms(db) : NOERROR;
}

}  // namespace

STATUS SeedTemplates() {
  for (const TemplateDef& t : kTemplates) {
    HANDLE db;
    STATUS s = CreateDb(FileName(t).c_str(), t.title, &db);
    if (s != NOERROR) return s;
    s = Fill(db, t.views, t.mailForms, t.subforms);
    if (s == NOERROR && t.infoClass) s = SetInfoField(db, INFOPARSE_CLASS, t.infoClass);
    ZDBDbClose(db);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

STATUS SeedMailBoxAndLog() {
  // The router's mailbox: converted inbound mail goes into MAIL.BOX.
  HANDLE db;
  STATUS s = CreateDb("MAIL.BOX", "Mail Router Mailbox", &db);
  if (s != NOERROR) return s;
  s = Fill(db, {{"($Messages)", ""}}, true);
  ZDBDbClose(db);
  if (s != NOERROR) return s;
  s = CreateDb("log.zdb", "Server Log", &db);
  if (s != NOERROR) return s;
  ZDBDbClose(db);
  return NOERROR;
}

STATUS SeedInstalledDatabases() {
  // The forms the outbound conversion renders messages with, titled and
  // classed as the installer makes the database from its template.
  HANDLE db;
  STATUS s = CreateDb("mtaforms.zdb", "mtaforms", &db);
  if (s != NOERROR) return s;
  s = Fill(db, {}, true);
  if (s == NOERROR) s = SetInfoField(db, INFOPARSE_DESIGN_CLASS, kFormsDesignClass);
  ZDBDbClose(db);
  if (s != NOERROR) return s;
  // The subforms the installer copies into the address book.
  if ((s = ZDBDbOpen("names.zdb", &db)) != NOERROR) return s;
  s = AddSmtpSubforms(db);
  ZDBDbClose(db);
  if (s != NOERROR) return s;
  // The router deposits Internet-bound mail into SMTP.BOX (the mail file of
  // the foreign SMTP domain), which the outbound conversion and compaction
  // open and which must therefore exist from the start.
  s = CreateDb("SMTP.BOX", "Mail Router Mailbox", &db);
  if (s != NOERROR) return s;
  s = Fill(db, {{"($Messages)", ""}}, true);
  ZDBDbClose(db);
  return s;
}

}  // namespace seed

// Templates of a fresh data directory: the inbound and outbound work-queue
// templates and the mailbox template, plus the forms database, the router
// mailboxes and the log.  Each template is one row of the table below; add
// the design a template must carry there.  The forms of mail come from
// the one table of seed_forms.cpp.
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
};

const TemplateDef kTemplates[] = {
    // Work queues: the tasks select queued messages by formula over the
    // summary item WQMsgStatus; the view lists every queued message.
    {TXT_WQ_INB_TEMPLATE.number, "smtpibwq.ztf", "Inbound SMTP Work Queue Template", {{"($Messages)", ""}}, false},
    {TXT_WQ_OUTB_TEMPLATE.number, "smtpobwq.ztf", "Outbound SMTP Work Queue Template", {{"($Messages)", ""}}, false},
    // SMTP.BOX and MAIL.BOX: the router's mailboxes.
    {0, "mailbox.ztf", "Mailbox Template", {{"($Messages)", ""}}, true},
};

std::string FileName(const TemplateDef& t) {
  if (t.fileText) {
    char buf[256] = "";
    if (OSLoadString(NULLHANDLE, t.fileText, buf, sizeof buf) > 0) return buf;
  }
  return t.file;
}

STATUS Fill(HANDLE db, std::initializer_list<ViewDef> views, bool mailForms) {
  STATUS s = NOERROR;
  for (auto& v : views)
    if ((s = AddView(db, v.names, v.formula, {})) != NOERROR) return s;
  return mailForms ? AddMailForms(db) : NOERROR;
}

}  // namespace

STATUS SeedTemplates() {
  for (const TemplateDef& t : kTemplates) {
    HANDLE db;
    STATUS s = CreateDb(FileName(t).c_str(), t.title, &db);
    if (s != NOERROR) return s;
    s = Fill(db, t.views, t.mailForms);
    ZDBDbClose(db);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

STATUS SeedFormsAndLog() {
  HANDLE db;
  // The forms the outbound conversion renders messages with.
  STATUS s = CreateDb("mtaforms.zdb", "Mail Relay Forms", &db);
  if (s != NOERROR) return s;
  s = Fill(db, {}, true);
  ZDBDbClose(db);
  if (s != NOERROR) return s;
  // The router's mailboxes: converted inbound mail goes into MAIL.BOX, and
  // the router deposits Internet-bound mail into SMTP.BOX (the mail file of
  // the foreign SMTP domain), which the outbound conversion and compaction
  // open and which must therefore exist from the start.
  for (const char* box : {"MAIL.BOX", "SMTP.BOX"}) {
    s = CreateDb(box, "Mail Router Mailbox", &db);
    if (s != NOERROR) return s;
    s = Fill(db, {{"($Messages)", ""}}, true);
    ZDBDbClose(db);
    if (s != NOERROR) return s;
  }
  s = CreateDb("log.zdb", "Server Log", &db);
  if (s != NOERROR) return s;
  ZDBDbClose(db);
  return NOERROR;
}

}  // namespace seed

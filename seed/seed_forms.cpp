// The forms of mail, as the forms database, the mailbox template and the
// router's mailboxes carry them: each form's names and its layout
// (formlayout.h), the fields a reader sees in order.  The mail-header
// fields come first in every form; the outbound conversion hides them,
// since the message's own header carries them.  No form shows the blind
// copies or the whole recipient list (every copy of a message gets the
// same body), and no form refers to anything outside itself (a form is
// copied alone into an encapsulated message).
#include "seed_util.h"

#include <iterator>
#include <vector>

#include "zdb.h"

namespace seed {

namespace {

// Every form opens with the mail header.
const FormFieldDef kMailHeader[] = {{"From", true, "From:"},
                                    {"SendTo", true, "To:"},
                                    {"CopyTo", true, "cc:"},
                                    {"PostedDate", true, "Date:"},
                                    {"Subject", true, "Subject:"}};

// The reports of a delivery and of a trace show the route the same way.
const std::initializer_list<FormFieldDef> kRouteReport = {{"IntendedRecipient", false, "Intended recipient:"},
                                                          {"DeliveryDate", false, "Delivered:"},
                                                          {"RouteServers", false, "Routed through:"},
                                                          {"Body", false, ""}};

struct FormDef {
  const char* names;
  bool isDefault;
  std::initializer_list<FormFieldDef> fields;  // after the mail header
};

const FormDef kMailForms[] = {
    {"Memo|Mail", true, {{"Body", false, ""}}},
    {"Reply", false, {{"Body", false, ""}}},
    {"Delivery Report", false, kRouteReport},
    {"Trace Report", false, kRouteReport},
    {"NonDelivery Report",
     false,
     {{"FailureReason", false, "Reason:"},
      {"IntendedRecipient", false, "Intended recipient:"},
      {"OriginalSubject", false, "Original subject:"},
      {"Body", false, ""}}},
};

}  // namespace

STATUS AddMailForms(HANDLE db) {
  for (const FormDef& f : kMailForms) {
    NOTEID id;
    if (ZCXFindDesignNote(db, f.names, NOTE_CLASS_FORM, &id) == NOERROR) continue;
    std::vector<FormFieldDef> fields(std::begin(kMailHeader), std::end(kMailHeader));
    fields.insert(fields.end(), f.fields.begin(), f.fields.end());
    STATUS s = AddForm(db, f.names, f.isDefault, fields);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace seed

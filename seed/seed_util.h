// Helpers for seeding a data directory: create a database with a title,
// add views and design notes, and write documents item by item.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "zdb.h"

namespace seed {

// Creates `name` in the data directory (replacing nothing: an existing
// database is left as it is and opened) and sets its title.
STATUS CreateDb(const char* name, const char* title, HANDLE* db);

// A view: names separated by '|', a selection formula and key items.
STATUS AddView(HANDLE db, const char* names, const char* formula, std::initializer_list<const char*> keys);
// A field of a form's layout (formlayout.h).
struct FormFieldDef {
  const char* item;
  bool mailHeader;
  const char* label;
};
// A form design note with its layout; `isDefault` marks the database's
// default form.
STATUS AddForm(HANDLE db, const char* names, bool isDefault, const std::vector<FormFieldDef>& fields = {});
// The forms of mail (seed_forms.cpp), each one that the database lacks.
STATUS AddMailForms(HANDLE db);

// A document being written; Save() stores it, the destructor closes it.
class Doc {
 public:
  explicit Doc(HANDLE db);
  ~Doc();
  Doc& Text(const char* item, const std::string& value);
  Doc& Number(const char* item, double value);
  Doc& List(const char* item, std::initializer_list<std::string> values);
  Doc& List(const char* item, const std::vector<std::string>& values);
  Doc& Time(const char* item, const TIMEDATE& value);
  STATUS Save();
  HANDLE note() const { return note_; }

 private:
  HANDLE note_ = NULLHANDLE;
  STATUS status_ = NOERROR;
};

// The SMTP subforms of the address book (seed_subforms.cpp), each one
// that the database lacks.
STATUS AddSmtpSubforms(HANDLE db);
// The version of the subforms: the second-to-last entry of their "$TITLE".
inline constexpr int kSmtpSubformVersion = 3;

// Sets field `what` (INFOPARSE_*) of the database's information text.
STATUS SetInfoField(HANDLE db, WORD what, const char* value);

// Parts of the address book and the other databases (one file each).
STATUS SeedAddressBook(const std::string& dir);
STATUS SeedMimeTables();
// The relay's templates: work queues, mailbox, forms and subforms.
STATUS SeedTemplates();
// The server's router mailbox MAIL.BOX and its log.
STATUS SeedMailBoxAndLog();
// What the installer makes of the relay's files: the forms database, the
// subforms in the address book, and SMTP.BOX.
STATUS SeedInstalledDatabases();

}  // namespace seed

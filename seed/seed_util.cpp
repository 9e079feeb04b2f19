// Seeding helpers: databases with titles, views, forms and documents.
#include "seed_util.h"

#include "formlayout.h"

namespace seed {

// Writes design notes and documents into databases through the core's item calls. CreateDb hands
// back an open database that the caller closes; AddView and AddForm build a note in a local Doc,
// whose destructor closes it on early returns too, and store it with Save. A Doc keeps its first
// failing status and its later setters then do nothing, so a chain of setters needs one check, at
// Save.
STATUS CreateDb(const char* name, const char* title, HANDLE* db) {
  STATUS s = ZDBDbCreate(name, 0xFF01, FALSE_);
  bool created = s == NOERROR;
  // An existing database is no failure, but `created` stays false, so its title is left alone
  // below.
  if (s != NOERROR && s != ERR_ZDB_EXISTS) return s;
  s = ZDBDbOpen(name, db);
  if (s != NOERROR || !created) return s;
  char info[ZDB_INFO_SIZE] = "";
  ZDBDbInfoModify(info, INFOPARSE_TITLE, title);
  s = ZDBDbInfoSet(*db, info);
  // Closed here so that a caller who gets this error has no database left to close.
  if (s != NOERROR) ZDBDbClose(*db);
  return s;
}

STATUS SetInfoField(HANDLE db, WORD what, const char* value) {
  char info[ZDB_INFO_SIZE] = "";
  STATUS s = ZDBDbInfoGet(db, info);
  if (s != NOERROR) return s;
  ZDBDbInfoModify(info, what, value);
  return ZDBDbInfoSet(db, info);
}

static STATUS AddDesign(WORD noteClass, const char* names, Doc& d) {
  ZDBNoteSetInfo(d.note(), _NOTE_CLASS, &noteClass);
  d.Text("$TITLE", names);
  return NOERROR;
}

STATUS AddView(HANDLE db, const char* names, const char* formula, std::initializer_list<const char*> keys) {
  NOTEID id;
  if (ZCXFindDesignNote(db, names, NOTE_CLASS_VIEW, &id) == NOERROR) return NOERROR;
  Doc d(db);
  AddDesign(NOTE_CLASS_VIEW, names, d);
  d.Text("$SelectionFormula", formula);
  if (keys.size()) {
    // The first key creates the item, the rest are appended; without keys there is no "$KeyItems".
    // These calls bypass the Doc's status, so a failure is returned directly.
    STATUS s = ZDBItemCreateTextList(d.note(), "$KeyItems", *keys.begin(), 0xFFFF);
    for (auto it = keys.begin() + 1; s == NOERROR && it != keys.end(); ++it)
      s = ZDBItemAppendTextList(d.note(), "$KeyItems", *it, 0xFFFF, TRUE_);
    if (s != NOERROR) return s;
  }
  return d.Save();
}

// Unlike AddView, this does not look for an existing form: a repeated call writes another note.
STATUS AddForm(HANDLE db, const char* names, bool isDefault, const std::vector<FormFieldDef>& fields) {
  Doc d(db);
  AddDesign(NOTE_CLASS_FORM, names, d);
  if (isDefault) d.Text("$DefaultForm", "1");
  for (const FormFieldDef& f : fields) {
    STATUS s = FormLayoutAppendField(d.note(), f.item, f.mailHeader ? TRUE_ : FALSE_, f.label);
    if (s != NOERROR) return s;
  }
  return d.Save();
}

Doc::Doc(HANDLE db) { status_ = ZDBNoteCreate(db, &note_); }

Doc::~Doc() {
  if (note_) ZDBNoteClose(note_);
}

Doc& Doc::Text(const char* item, const std::string& value) {
  // A length of 0xFFFF marks a NUL-terminated string, as in AddView, so 65534 bytes is the longest
  // value accepted.
  if (status_ == NOERROR)
    status_ = value.size() < 0xFFFF ? ZDBItemSetText(note_, item, value.c_str(), static_cast<WORD>(value.size()))
                                    : ERR_ZDB_TOO_BIG;
  return *this;
}

Doc& Doc::Number(const char* item, double value) {
  if (status_ == NOERROR) status_ = ZDBItemSetNumber(note_, item, value);
  return *this;
}

Doc& Doc::List(const char* item, std::initializer_list<std::string> values) {
  return List(item, std::vector<std::string>(values));
}

// An empty vector creates no item and leaves the status unchanged.
Doc& Doc::List(const char* item, const std::vector<std::string>& values) {
  bool first = true;
  for (const std::string& v : values) {
    if (status_ != NOERROR) break;
    status_ = first ? ZDBItemCreateTextList(note_, item, v.c_str(), static_cast<WORD>(v.size()))
                    : ZDBItemAppendTextList(note_, item, v.c_str(), static_cast<WORD>(v.size()), TRUE_);
    first = false;
  }
  return *this;
}

Doc& Doc::Time(const char* item, const TIMEDATE& value) {
  if (status_ == NOERROR) status_ = ZDBItemSetTime(note_, item, &value);
  return *this;
}

STATUS Doc::Save() {
  if (status_ == NOERROR) status_ = ZDBNoteUpdate(note_, 0);
  return status_;
}

}  // namespace seed

// Test helper: what a database file holds when the core's database calls
// open it, for the tests of encapsulated messages (the decoded part of a
// message is such a file).
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace testsupport {

struct EncapsulatedDoc {
  bool opened = false;
  int documents = 0;
  int forms = 0;
  std::map<std::string, bool> present;  // Recipients, BlindCopyTo, $MAILRELAYOCHState, Body
  std::string fromDomain, subject;      // of the first document
};

// A search callback: appends the match's note id to the std::vector<NOTEID>
// at param; always NOERROR.
inline STATUS CollectEncapsulatedNoteId(void* param, const SEARCH_MATCH* match) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

// Writes the bytes to `file` and opens it as a database.
inline EncapsulatedDoc ReadEncapsulated(const std::string& bytes, const std::string& file) {
  EncapsulatedDoc r;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  HANDLE db = NULLHANDLE;
  if (ZDBDbOpen(file.c_str(), &db) != NOERROR) return r;
  r.opened = true;
  std::vector<NOTEID> docs, forms;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectEncapsulatedNoteId, &docs, nullptr);
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_FORM, nullptr, CollectEncapsulatedNoteId, &forms, nullptr);
  r.documents = static_cast<int>(docs.size());
  r.forms = static_cast<int>(forms.size());
  HANDLE note = NULLHANDLE;
  if (!docs.empty() && ZDBNoteOpen(db, docs[0], 0, &note) == NOERROR) {
    for (const char* item : {"Recipients", "BlindCopyTo", "$MAILRELAYOCHState", "Body"})
      r.present[item] = ZDBItemIsPresent(note, item, 0xFFFF);
    char text[512];
    ZDBItemGetText(note, "FromDomain", text, sizeof text);
    r.fromDomain = text;
    ZDBItemGetText(note, "Subject", text, sizeof text);
    r.subject = text;
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
  return r;
}

}  // namespace testsupport

// Internals of compound text shared by its source files: the compound text
// record, its handle table and the appending of canonical records (one
// record at a time by ODSAppendRecord).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compound.h"
#include "ods.h"
#include "odsappend.h"

namespace compound {

struct CompoundText {
  HANDLE note = NULLHANDLE;       // NULLHANDLE: stand-alone
  std::string item;
  std::vector<BYTE> records;      // canonical records, without the type word
  WORD nextPabId = 1;             // the next paragraph definition id to give
  std::map<WORD, bool> styles;    // ids defined by DefineStyle
  WORD defaultStyle = 0;          // id of the default style once defined
};

// The compound text of a handle, or null.
CompoundText* Find(HANDLE h);

// Gives the next free paragraph definition id; false when none is left.
bool NextPabId(CompoundText& ct, WORD* id);

// Appends the bytes of a whole canonical record and the pad byte an odd
// length asks for.
void AppendRaw(std::vector<BYTE>& out, const BYTE* data, DWORD length);

}  // namespace compound

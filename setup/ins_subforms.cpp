// The SMTP subforms copied from their template "smtpaddr.ztp" into the
// address book "names.zdb", each unless the address book holds a later
// version of it; and the design copy both this and the forms refresh use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ins.h"
#include "zdb.h"

namespace {

// Brings named design notes from one database into another, keeping a target note whose version
// number is higher. INSNA opens the template as hdbFrom and calls InsCopyStuff, which opens the
// target as hdbTo and hands the listed names one by one to CopyOne; that finds the note on both
// sides, compares versions and lets CopyNote write. Both handles are globals shared with the forms
// database code, so hdbFrom must be open before InsCopyStuff runs, and its caller closes hdbTo
// afterwards.
constexpr const char* kAddressBook = "names.zdb";
constexpr WORD kDesignNoteClasses = 0xC;  // forms and views
constexpr WORD kCopyUpdateFlags = 9;
constexpr WORD kFlagsMax = 127;
constexpr std::size_t kStatusTextMax = 99;

const char* const StuffToCopy[] = {"$MTAConnectionFormSubform", "$SMTPServerFormSubForm", nullptr};

// Accepts a note that was never opened, so CopyOne can close its target even when the address book
// had none.
void CloseNote(HANDLE* note) {
  if (*note) ZDBNoteClose(*note);
  *note = NULLHANDLE;
}

// Copies the open source note into the target, replacing `target` (open,
// or 0 for a new note).
STATUS CopyNote(HANDLE source, HANDLE target, NOTEID targetId) {
  HANDLE copy = NULLHANDLE;
  STATUS s = ZDBNoteCopy(source, &copy);
  if (s != NOERROR) return s;
  ORIGINATORID oid{};
  NOTEID id = targetId;
  // A replaced note passes its own OID and note ID to the copy; a new one starts from ID 0 and a
  // freshly generated OID.
  if (target) {
    ZDBNoteGetInfo(target, _NOTE_OID, &oid);
  } else {
    id = 0;
    s = ZDBDbGenerateOID(hdbTo, &oid);
  }
  ZDBNoteSetInfo(copy, _NOTE_ID, &id);
  char flags[kFlagsMax + 1] = "";
  ZDBItemGetText(source, "$Flags", flags, sizeof flags);
  if (s == NOERROR) s = ZDBItemSetText(copy, "$Flags", flags, 0xFFFF);
  if (s == NOERROR) {
    ZDBNoteSetInfo(copy, _NOTE_OID, &oid);
    ZDBNoteSetInfo(copy, _NOTE_DB, &hdbTo);
    // One more than the note it replaces; the low word comes round to 0.
    oid.Sequence = (oid.Sequence & 0xFFFF) == 0xFFFF ? oid.Sequence & 0xFFFF0000u : oid.Sequence + 1;
    ZDBNoteSetInfo(copy, _NOTE_OID, &oid);
    // This takes the place of the ID set earlier, so the update itself decides between adding and
    // replacing.
    const NOTEID addOrReplace = ZDB_NOTEID_ADD_OR_REPLACE;
    ZDBNoteSetInfo(copy, _NOTE_ID, &addOrReplace);
    s = ZDBNoteUpdate(copy, kCopyUpdateFlags);
  }
  ZDBNoteClose(copy);
  return s;
}

// One design note of the list; NOERROR or the failing status.
STATUS CopyOne(const char* name, const char* sourceName, const char* targetPath) {
  NOTEID sourceId = 0;
  HANDLE source = NULLHANDLE;
  STATUS s = ZCXFindDesignNote(hdbFrom, name, kDesignNoteClasses, &sourceId);
  if (s != NOERROR) {
    InsSetMessage(InsText(INS_CANT_LOCATE), name, sourceName, InsGetTavornMsg(s).c_str());
    return s;
  }
  if ((s = ZDBNoteOpen(hdbFrom, sourceId, 0, &source)) != NOERROR) {
    InsSetMessage(InsText(INS_UNABLE_TO_OPEN), name);
    return s;
  }
  NOTEID targetId = 0;
  HANDLE target = NULLHANDLE;
  s = ZCXFindDesignNote(hdbTo, name, kDesignNoteClasses, &targetId);
  if (s == NOERROR) {
    if ((s = ZDBNoteOpen(hdbTo, targetId, 0, &target)) != NOERROR) {
      InsSetMessage(InsText(INS_UNABLE_TO_OPEN), name);
      CloseNote(&source);
      return s;
    }
    // Only a strictly higher number stays: target 13 against source 12 is kept, while 12 against
    // 12 is copied again.
    if (InsDesignVersion(target) > InsDesignVersion(source)) {  // a later one stays
      CloseNote(&target);
      CloseNote(&source);
      return NOERROR;
    }
  } else if (s != ERR_ZDB_NOT_FOUND) {
    InsSetMessage(InsText(INS_CANT_LOCATE), name, targetPath, InsGetTavornMsg(s).c_str());
    CloseNote(&source);
    return s;
  }
  // When the name was not found, target is still NULLHANDLE, which makes CopyNote add a note.
  s = CopyNote(source, target, targetId);
  CloseNote(&target);
  CloseNote(&source);
  if (s != NOERROR) InsSetMessage(InsText(INS_CANT_COPY), name, targetPath, InsGetTavornMsg(s).c_str());
  return s;
}

}  // namespace

// The index counts from 0, so of four entries the one at 2 is read. Text that does not start with
// a number gives 0, as a short list does.
long InsDesignVersion(HANDLE note) {
  const WORD entries = ZDBItemGetTextListEntries(note, "$TITLE");
  if (entries <= 2) return 0;
  char text[256] = "";
  ZDBItemGetTextListEntry(note, "$TITLE", static_cast<WORD>(entries - 2), text, sizeof text);
  return std::strtol(text, nullptr, 10);
}

// Stops at the first name that fails, with its message already set. A list holding only the null
// end mark just opens the target.
STATUS InsCopyStuff(const char* sourceName, const char* targetPath, const char* const* list) {
  STATUS s = ZDBDbOpen(targetPath, &hdbTo);
  if (s != NOERROR) {
    hdbTo = NULLHANDLE;
    InsSetMessage(InsText(INS_CANT_OPEN_TARGET), targetPath, InsGetTavornMsg(s).c_str());
    InsCloseDb(&hdbFrom);
    return s;
  }
  for (; *list; ++list)
    if ((s = CopyOne(*list, sourceName, targetPath)) != NOERROR) return s;
  return NOERROR;
}

int INSNA(char* message) {
  gReturnMessage[0] = '\0';
  const char* source = InsText(INS_SUBFORM_TEMPLATE);
  STATUS s = ZDBDbOpen(source, &hdbFrom);
  int result = 0;
  if (s != NOERROR) {
    hdbFrom = NULLHANDLE;
    // The row has room for the name alone, so the status text, cut to 99 characters, is joined on
    // in a second step.
    const std::string text = InsGetTavornMsg(s).substr(0, kStatusTextMax);
    char opening[INS_MESSAGE_MAX + 1];
    std::snprintf(opening, sizeof opening, InsText(INS_UNABLE_TO_OPEN), source);
    InsSetMessage("%s - %s", opening, text.c_str());
    result = 1;
  } else {
    result = InsCopyStuff(source, kAddressBook, StuffToCopy) != NOERROR;
    InsCloseDb(&hdbTo);
    InsCloseDb(&hdbFrom);
  }
  if (message != gReturnMessage) Cstrcpy(message, gReturnMessage);
  return result;
}

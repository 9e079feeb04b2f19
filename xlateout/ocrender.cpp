// The rendering of a note the way a reader sees it: through its stored
// form, the form its "Form" names in the MTA forms database, or that
// database's default form, into one rich-text buffer; and the task's MIME
// type and charset tables.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "compound.h"
#include "formlayout.h"
#include "mailitems.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "osstatus.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbview.h"

namespace {

// Renders a note into one rich-text buffer with forms from a database that stays open for the
// task, and keeps the MIME type table that files are looked up in. OCInitFormsRendering must run
// before OCCreateMsgRendering, which passes the database to RSRenderNote and stores the result in
// the message state. That result is either a locked memory object or a buffer read from a
// temporary file; OCDisposeMsgRendering releases it the matching way. The type table has its own
// start, lookup and close.
inline constexpr STATUS kNoSpecialNote = 578;
inline constexpr STATUS kDesignNotFound = 1028;
inline constexpr DWORD kReadPiece = 4096;

}  // namespace

// Opens the forms database and checks for a default form. A missing default is only logged,
// because RSRenderNote can fall back to the note's body; another error closes the database again.
STATUS OCInitFormsRendering(int task) {
  OC_CONTEXT* oc = OCContext(task);
  char path[1024];
  if (OSLoadString(mtaGetTaskHModule(task), TXT_MTAFORMS_ZDB.number, path, sizeof path) == 0) return OC_STS_NOTEXT;
  if (ZDBDbOpen(path, &oc->formsDb) != NOERROR) {
    // A null handle tells OCTermFormsRendering that nothing is open.
    oc->formsDb = NULLHANDLE;
    return OC_STS_FORMSDB;
  }
  NOTEID id = 0;
  const STATUS err = ZDBDbGetSpecialNoteID(oc->formsDb, ZDB_SPECIAL_DEFAULT_FORM, &id);
  if (err == kNoSpecialNote) {
    SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, NOERROR, TXT_MTA_FORMS_DATABASE_NO);
  } else if (err != NOERROR) {
    ZDBDbClose(oc->formsDb);
    oc->formsDb = NULLHANDLE;
    return err;
  }
  return NOERROR;
}

STATUS OCTermFormsRendering(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc->formsDb == NULLHANDLE) return NOERROR;
  const STATUS err = ZDBDbClose(oc->formsDb);
  // Cleared whatever the close returned, so the handle is not closed twice.
  oc->formsDb = NULLHANDLE;
  return err;
}

// Picks the form in order: the layout stored in the note, the form it names, the default form, and
// with none of these the body item as it stands. formID returns the database form used, or 0 for a
// stored layout or plain body.
STATUS RSRenderNote(HANDLE formsDb, HANDLE note, HANDLE compound, NOTEID* formID) {
  *formID = 0;
  HANDLE form = NULLHANDLE;
  const bool stored = ZDBItemIsPresent(note, FORM_LAYOUT_ITEM, 0xFFFF);
  if (!stored) {
    char name[131];
    if (ZDBItemGetText(note, MAIL_FORM_ITEM, name, sizeof name) > 0) {
      const STATUS err = ZCXFindDesignNote(formsDb, name, 0x7FFF, formID);
      if (err == kDesignNotFound) *formID = 0;
      else if (err != NOERROR) *formID = 0;  // an unusable name renders as if it named no form
    }
    // Reached with 0 both when the note names no form and when the named one was not found.
    if (*formID == 0) {
      const STATUS err = ZDBDbGetSpecialNoteID(formsDb, ZDB_SPECIAL_DEFAULT_FORM, formID);
      if (err == kNoSpecialNote) *formID = 0;
      else if (err != NOERROR) return err;
    }
    if (*formID != 0) {
      const STATUS err = ZDBNoteOpen(formsDb, *formID, 0, &form);
      if (err != NOERROR) return err;
    }
  }
  // form is also null for a stored layout, hence the test of both: only a note without a form of
  // either kind takes this way out.
  if (!stored && form == NULLHANDLE) return CompoundTextAssimilateItem(compound, note, MAIL_BODY_ITEM, 0);
  // The item is put into the note itself for the time of the rendering, so the path from here to
  // its deletion has no early return.
  STATUS err = ZDBItemSetText(note, FORM_HIDE_MAIL_HEADER_ITEM, FORM_HIDE_MAIL_HEADER_YES, 0xFFFF);
  if (err == NOERROR) err = CompoundTextAddRenderedNote(compound, note, form, 0);
  // Removed whatever the rendering gave: the note is saved later.
  if (ZDBItemIsPresent(note, FORM_HIDE_MAIL_HEADER_ITEM, 0xFFFF)) {
    const STATUS de = ZDBItemDelete(note, FORM_HIDE_MAIL_HEADER_ITEM, 0xFFFF);
    // An error from the rendering takes precedence; a cleanup error counts only if nothing failed
    // before.
    if (err == NOERROR) err = de;
  }
  if (form != NULLHANDLE) {
    const STATUS ce = ZDBNoteClose(form);
    if (err == NOERROR) err = ce;
  }
  return err;
}

// Creates the rendering and leaves it in the message state, to be released with
// OCDisposeMsgRendering.
STATUS OCCreateMsgRendering(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  HANDLE compound = NULLHANDLE;
  STATUS err = CompoundTextCreate(NULLHANDLE, nullptr, &compound);
  if (err != NOERROR) return err;
  err = RSRenderNote(oc->formsDb, m.note, compound, &oc->formID);
  if (err != NOERROR) {
    OC_TRACE(task, err, "RSRenderNote");
    // The context has not been closed yet, so it must be discarded here. The caller gets
    // OC_STS_RENDER; the original status is in the trace only.
    CompoundTextDiscard(compound);
    return OCMsgFail(OC_STS_RENDER);
  }
  HANDLE h = NULLHANDLE;
  DWORD size = 0;
  char file[256] = {};
  err = CompoundTextClose(compound, &h, &size, file, sizeof file);
  if (err != NOERROR) {
    OC_TRACE(task, err, "CompoundTextClose");
    return err;
  }
  // A handle means the result is in memory; without one it is in the named file.
  if (h != NULLHANDLE) {
    m.rendered = h;
    m.renderedBytes = static_cast<BYTE*>(OSLockObject(h));
    m.renderedSize = size;
    if (m.renderedBytes == nullptr) {
      // The handle is freed and cleared here, otherwise OCDisposeMsgRendering would unlock and
      // free it again.
      OSMemFree(h);
      m.rendered = NULLHANDLE;
      return OC_STS_LOCK;
    }
    return NOERROR;
  }
  err = OCFileToBuff(task, file, &m.renderedBytes, &m.renderedSize);
  // Removed before the read status is checked, so a failed read does not leave the file behind.
  const int removed = std::remove(file);
  if (err != NOERROR) return err;
  // Marks the buffer as coming from malloc; it must be set before OCDisposeMsgRendering is called
  // below, or the buffer would not be freed.
  m.renderedFromFile = 1;
  if (removed != 0) {
    OCDisposeMsgRendering(task);
    return OC_STS_TEMPFILE;
  }
  return NOERROR;
}

// Unlocks before freeing a memory object, or frees a file buffer. The reset fields make a second
// call do nothing.
STATUS OCDisposeMsgRendering(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  STATUS err = NOERROR;
  if (m.rendered != NULLHANDLE) {
    OSUnlockObject(m.rendered);
    err = OSMemFree(m.rendered);
  } else if (m.renderedFromFile) {
    std::free(m.renderedBytes);
  }
  m.rendered = NULLHANDLE;
  m.renderedBytes = nullptr;
  m.renderedSize = 0;
  m.renderedFromFile = 0;
  return err;
}

// Reads a whole file into a malloc buffer that the caller must free. On an error the outputs stay
// null and 0.
STATUS OCFileToBuff(int /*task*/, const char* path, BYTE** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return OC_STS_TEMPFILE;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return OC_STS_TEMPFILE;
  }
  // At least one byte is requested, so an empty file gives a valid pointer with size 0 and null
  // can only mean lack of memory.
  BYTE* p = static_cast<BYTE*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (p == nullptr) {
    std::fclose(f);
    return OC_STS_NOMEM;
  }
  DWORD got = 0;
  // Reads pieces of at most 4096 bytes: 10000 bytes take 4096, 4096 and 1808. A read that returns
  // nothing ends the loop.
  while (got < static_cast<DWORD>(length)) {
    const size_t want = std::min<size_t>(kReadPiece, static_cast<size_t>(length) - got);
    const size_t n = std::fread(p + got, 1, want, f);
    if (n == 0) break;
    got += static_cast<DWORD>(n);
  }
  if (std::fclose(f) != 0) {
    std::free(p);
    return OC_STS_TEMPFILE;
  }
  *data = p;
  *size = got;
  return NOERROR;
}

STATUS OCInitMTS(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS extra = NOERROR;
  const STATUS err = MTSInit(3, &oc->mts, &extra);
  if (err != NOERROR) {
    SMLSTraceLogText(OC_TR, task, "MTSInit: %d %d", static_cast<int>(err), static_cast<int>(extra));
    return err;
  }
  return NOERROR;
}

STATUS OCFreeMTS(int task) {
  const STATUS err = MTSClose(&OCContext(task)->mts);
  if (err != NOERROR) OC_TRACE(task, err, "MTSClose");
  return err;
}

// Looks a file up by path and header name. known becomes 1 only if the lowest flag bit of the
// result is set; the two "not found" statuses are a normal outcome and leave it 0.
STATUS OCMTSMapFileId(int task, const char* path, DWORD* known) {
  OC_CONTEXT* oc = OCContext(task);
  *known = 0;
  // Cleared first so that nothing from the previous file remains if the lookup finds no match.
  oc->file.fileId = MTSFileIdInfo{};
  // The header name, terminated: the table looks its extension up.
  std::string name(oc->file.hdrName ? oc->file.hdrName : "", oc->file.hdrName ? oc->file.hdrNameLen : 0);
  STATUS extra = NOERROR;
  const STATUS err = MTSMapFileId(&oc->mts, path, name.c_str(), &oc->file.fileId, &extra);
  if (err == ERR_MTS_FILE_NOT_FOUND || err == ERR_MTS_FILE_NOT_FOUND_NONAME) return NOERROR;
  if (err != NOERROR) {
    SMLSTraceLogText(OC_TR, task, "MTSMapFileId: %d %d", static_cast<int>(err), static_cast<int>(extra));
    return err;
  }
  *known = (oc->file.fileId.flags & 1) ? 1 : 0;
  return NOERROR;
}

// Saving the outcome of a message so that a kill at any moment neither
// loses it nor queues it twice.  The copies, the non-delivery request and
// a recovery record naming the SMTP.BOX note are saved in one update
// section of the outbound queue; then the note gets its state (and copy
// count) in one update; then the record goes.  A record found at start-up
// means the task ended between the two: its note gets the state the
// record holds.  The record carries no WQMsgStatus, so no queue selection
// takes it.
#include <cstring>

#include "oc.h"
#include "ocstrings.h"
#include "zdbdatabase.h"
#include "zdbidtable.h"
#include "zdbitem.h"
#include "zdbnote.h"

namespace {

inline constexpr char kRecNote[] = "OCHRecoveryNoteID";
inline constexpr char kRecState[] = "OCHRecoveryState";
inline constexpr char kRecCopies[] = "OCHRecoveryCopies";
inline constexpr char kRecFormula[] = "@IsAvailable(OCHRecoveryNoteID)";

inline constexpr DWORD kSaved = 1;

STATUS WriteRecord(int task, WORD state, NOTEID* recordID) {
  OC_CONTEXT* oc = OCContext(task);
  HANDLE rec = NULLHANDLE;
  STATUS err = ZDBNoteCreate(oc->wq.hDB, &rec);
  if (err != NOERROR) return err;
  err = ZDBItemSetNumber(rec, kRecNote, static_cast<double>(oc->m.noteID));
  if (err == NOERROR) err = ZDBItemSetNumber(rec, kRecState, static_cast<double>(state));
  if (err == NOERROR) err = ZDBItemSetNumber(rec, kRecCopies, static_cast<double>(oc->m.copies));
  if (err == NOERROR) err = ZDBNoteUpdate(rec, 0);
  if (err == NOERROR) ZDBNoteGetInfo(rec, _NOTE_ID, recordID);
  ZDBNoteClose(rec);
  return err;
}

// Records of earlier commits whose notes have their state: deleted inside
// the open section, so that it takes no write of its own.
void DeleteDoneRecords(int task) {
  OC_CONTEXT* oc = OCContext(task);
  for (DWORD i = 0; i < oc->doneRecordCount; ++i) ZDBNoteDelete(oc->wq.hDB, oc->doneRecords[i], 0);
  oc->doneRecordCount = 0;
}

// Everything of the message into the queue, inside the open section.
STATUS SaveAll(int task, WORD state, NOTEID* recordID) {
  OC_CONTEXT* oc = OCContext(task);
  DeleteDoneRecords(task);
  if (state == OC_STATE_QUEUED) {
    for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next) {
      STATUS err = OCTrackUniqueMsg(task, c);
      if (err == NOERROR) err = WQOutbCloseMessage(&c->msg);
      if (err != NOERROR) {
        OC_TRACE(task, err, "WQOutbCloseMessage");
        return err;
      }
      c->saved = kSaved;
    }
  }
  if (OCNDRDue(task)) {
    const STATUS err = OCIssueNDR(task);
    if (err != NOERROR) return err;
  }
  const STATUS err = WriteRecord(task, state, recordID);
  if (err != NOERROR) OC_TRACE(task, err, "ZDBNoteUpdate");
  return err;
}

}  // namespace

STATUS OCSetSMTPBOXMsgState(int task, WORD state) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = OCNoteNumberItemUpdate(task, OCRowCStr(OCR_ITEM_STATE), state);
  if (err == NOERROR && state == OC_STATE_QUEUED)
    err = OCNoteNumberItemUpdate(task, OCRowCStr(OCR_ITEM_COPIES), oc->m.copies);
  if (err == NOERROR) err = ZDBNoteUpdate(oc->m.note, 4);
  if (err != NOERROR) OC_TRACE(task, err, "ZDBNoteUpdate");
  if (err == NOERROR) oc->m.stateWritten = 1;
  return err;
}

STATUS OCCommitMsg(int task, WORD state) {
  OC_CONTEXT* oc = OCContext(task);
  const HANDLE db = oc->wq.hDB;
  STATUS err = ZDBDbBeginUpdateSection(db, 0);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBDbBeginUpdateSection");
    OCDiscardUniqueMsgs(task);
    return err;
  }
  NOTEID recordID = 0;
  err = SaveAll(task, state, &recordID);
  const STATUS end = ZDBDbEndUpdateSection(db, err == NOERROR ? TRUE_ : FALSE_);
  if (err == NOERROR && end != NOERROR) {
    OC_TRACE(task, end, "ZDBDbEndUpdateSection");
    err = end;
  }
  if (err != NOERROR) {
    // Undone with the section: the copies saved in it are gone too.
    OCDiscardUniqueMsgs(task);
    return err;
  }
  err = OCSetSMTPBOXMsgState(task, state);
  if (err != NOERROR) return err;  // the record completes the note at the next start
  // The record has done its work; it goes with the next commit (a record
  // whose note has its state costs a start-up only a look).
  if (oc->doneRecordCount >= OC_MAX_PENDING) OCFlushDoneRecords(task);
  oc->doneRecords[oc->doneRecordCount++] = recordID;
  return NOERROR;
}

STATUS OCFlushDoneRecords(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc == nullptr || oc->doneRecordCount == 0 || oc->wq.hDB == NULLHANDLE) return NOERROR;
  STATUS err = ZDBDbBeginUpdateSection(oc->wq.hDB, ZDB_SECTION_UNSYNCED);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBDbBeginUpdateSection");
    return err;
  }
  DeleteDoneRecords(task);
  err = ZDBDbEndUpdateSection(oc->wq.hDB, TRUE_);
  if (err != NOERROR) OC_TRACE(task, err, "ZDBDbEndUpdateSection");
  return err;
}

STATUS OCRecoverCommits(int task) {
  OC_CONTEXT* oc = OCContext(task);
  const HANDLE db = oc->wq.hDB;
  for (;;) {
    HANDLE table = NULLHANDLE;
    DWORD count = 0;
    STATUS err = OCSearchZDB(db, kRecFormula, static_cast<WORD>(std::strlen(kRecFormula)), &table, &count);
    if (err != NOERROR) return err;
    DWORD deleted = 0;
    NOTEID id = 0;
    for (BOOL first = TRUE_; err == NOERROR && IDScan(table, first, &id); first = FALSE_) {
      HANDLE rec = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &rec) != NOERROR) continue;
      const LONG noteID = ZDBItemGetLong(rec, kRecNote, 0);
      const LONG state = ZDBItemGetLong(rec, kRecState, -1);
      const LONG copies = ZDBItemGetLong(rec, kRecCopies, 0);
      ZDBNoteClose(rec);
      HANDLE note = NULLHANDLE;
      if (noteID > 0 && (state == OC_STATE_QUEUED || state == OC_STATE_FAILED) &&
          ZDBNoteOpen(oc->box.db, static_cast<NOTEID>(noteID), 0, &note) == NOERROR) {
        // A note that has a state already got it before the task ended.
        if (ZDBItemGetLong(note, OCRowCStr(OCR_ITEM_STATE), 0) == 0) {
          ZDBItemDelete(note, OCRowCStr(OCR_ITEM_STATE), 0xFFFF);
          err = ZDBItemSetNumber(note, OCRowCStr(OCR_ITEM_STATE), state);
          if (err == NOERROR && state == OC_STATE_QUEUED) {
            ZDBItemDelete(note, OCRowCStr(OCR_ITEM_COPIES), 0xFFFF);
            err = ZDBItemSetNumber(note, OCRowCStr(OCR_ITEM_COPIES), copies);
          }
          if (err == NOERROR) err = ZDBNoteUpdate(note, 4);
          if (err != NOERROR) OC_TRACE(task, err, "ZDBNoteUpdate");
        }
        ZDBNoteClose(note);
      }
      if (err == NOERROR && ZDBNoteDelete(db, id, 0) == NOERROR) ++deleted;
    }
    IDDestroyTable(table);
    if (err != NOERROR) return err;
    if (count < OC_MAX_PENDING || deleted == 0) return NOERROR;
  }
}

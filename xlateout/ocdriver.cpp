// The messages of one pass: each pending SMTP.BOX note is opened, run
// through the conversion pipeline and committed with its copies (state 4),
// or failed as a whole with a non-delivery request (state 3), or left for
// the next run (state 0) when the task is told to stop meanwhile.
#include <cstdio>
#include <cstring>

#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "ossettings.h"
#include "osmem.h"
#include "zdbidtable.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"

namespace {

// Closes the message and traces a failure of the close.
void CloseTraced(int task) {
  const STATUS err = OCCloseMsg(task);
  if (err != NOERROR) OC_TRACE(task, err, "OCCloseMsg");
}

// A message that failed as a whole: its request and state 3 together,
// then the failure log.  0 or a status that ends the pass.
STATUS FailMessage(int task, STATUS status) {
  OC_CONTEXT* oc = OCContext(task);
  OCNDRMessage(task, ERR(status));
  // The state is committed before anything is logged, so a message whose commit failed gets no
  // failure line. The commit error goes back to the caller, which ends the pass with it.
  const STATUS err = OCCommitMsg(task, OC_STATE_FAILED);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCCommitMsg");
    return err;
  }
  (void)oc;
  OCLogMsgCnvFailure(task);
  return NOERROR;
}

}  // namespace

STATUS OCClearMsgState(int task) {
  OC_CONTEXT* oc = OCContext(task);
  // This drops the note handle, the copy list and the other pointers without releasing them, so
  // the previous message must already have been closed and terminated.
  std::memset(static_cast<void*>(&oc->m), 0, sizeof oc->m);
  return OCSTATClearMsgStats(task);
}

STATUS OCConvertOneMsg(int task, NOTEID id, BOOL* endPass) {
  OC_CONTEXT* oc = OCContext(task);
  *endPass = FALSE_;
  TIMEDATE start;
  OCLogStartTimer(task, &start);
  oc->m.noteID = id;
  OCInitNDRHandling(task);
  STATUS err = OCOpenMsg(task);
  // The note no longer exists, so there is nothing to convert, report or close. endPass stays
  // false and the scan goes on to the next note.
  if (err == ERR_ZDB_INVALID_NOTE) return OCTermNDRHandling(task);
  // Each early exit that ends the pass goes through here, so that non-delivery handling is
  // terminated first.
  auto endWith = [&](STATUS s) {
    OCTermNDRHandling(task);
    *endPass = TRUE_;
    return s;
  };
  // Statuses come in two kinds: one marked as a message failure concerns this message alone, and
  // any other error ends the pass.
  if (err != NOERROR && !OCIsMsgFail(err)) {
    OC_TRACE(task, err, "OCOpenMsg");
    return endWith(err);
  }
  if (err != NOERROR) {
    // The note opened but cannot be converted: it fails as a whole.
    const STATUS fe = FailMessage(task, err);
    // OCOpenMsg leaves the note open when it returns a message failure, so that the failed state
    // can be committed to it. The close therefore belongs here, after the commit.
    CloseTraced(task);
    if (fe != NOERROR) return endWith(fe);
  } else {
    err = OCConvertMsg(task);
    if (err == NOERROR) {
      CloseTraced(task);
      OCEndCVSFailureRun(task);
      const STATUS ne = OCIPCIssueCnvMsgsPending(task, FALSE_);
      // The stop order is tested before the kind of status. Otherwise a conversion interrupted
      // with a message failure would produce a non-delivery request for a message that should be
      // tried again.
      if (ne != NOERROR) return endWith(ne);
    } else if (oc->m.quitSeen) {
      // Cut short by a stop order: converted again when the task runs again.
      OCSetSMTPBOXMsgState(task, OC_STATE_REDO);
      CloseTraced(task);
      // A stop is not an error, so the pass ends with NOERROR. If the status was a message
      // failure, control falls through to the normal end, and the status check before the next
      // message can still end the pass.
      if (!OCIsMsgFail(err)) return endWith(NOERROR);
    } else if (OCIsMsgFail(err)) {
      const STATUS fe = FailMessage(task, err);
      CloseTraced(task);
      if (fe != NOERROR) return endWith(fe);
    } else {
      // The error is not the message's own, so no failed state is set and no non-delivery request
      // is made here.
      CloseTraced(task);
      return endWith(err);
    }
  }
  err = OCTermNDRHandling(task);
  if (err == NOERROR) err = OCLogTimeDiff(task, &start, "Conversion Time = ");
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCTermNDRHandling");
    *endPass = TRUE_;
  }
  return err;
}

STATUS OCConvertMsgs(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = OCAllocConversionBuffs(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCAllocConversionBuffs");
    return err;
  }
  OCIPCKickInit(task);
  NOTEID id = 0;
  for (BOOL first = TRUE_; IDScan(oc->box.idTable, first, &id); first = FALSE_) {
    OCClearMsgState(task);
    // Checked before the note is opened, so a message not yet started stays as it is for the next
    // run.
    if (OCMTAStatusUpdate(task) != NOERROR) {
      OCFreeConversionBuffs(task);
      OCFlushDoneRecords(task);
      return OC_STS_QUIT;
    }
    BOOL endPass = FALSE_;
    err = OCConvertOneMsg(task, id, &endPass);
    // Only endPass stops the loop. A status returned without it is dropped, and the scan moves on
    // to the next note.
    if (endPass) {
      OCFreeConversionBuffs(task);
      OCFlushDoneRecords(task);
      return err;
    }
  }
  OCFlushDoneRecords(task);
  err = OCIPCIssueCnvMsgsPending(task, TRUE_);
  if (err != NOERROR) {
    OCFreeConversionBuffs(task);
    return err;
  }
  return OCFreeConversionBuffs(task);
}

STATUS OCConvertMsg(int task) {
  OC_CONTEXT* oc = OCContext(task);
  struct Step {
    STATUS (*fn)(int);
    const char* name;
  };
  // From here on, failed holds the name of the step that went wrong, and each later step is
  // skipped once it is set. The trace, the discard and the cleanup can then share one exit.
  STATUS err = OCInitMsgConversion(task);
  const char* failed = err != NOERROR ? "OCInitMsgConversion" : nullptr;
  if (!failed) {
    SMLSSetStatus(task, nullptr, TXT_CONVERTING_MESSAGE, oc->m.key);
    if (oc->cfg.SMTPOutbMailRestriction == 1 && (err = OCValidateGlobalDomainRestrictions(task)) != NOERROR)
      failed = "OCValidateGlobalDomainRestrictions";
  }
  // The per-message switches are read only while the suppressing setting is 0.
  if (!failed && OSSettingNumber(OS_SET_SUPPRESS_USER_SWITCHES) == 0 && (err = OCReadMsgSwitches(task)) != NOERROR)
    failed = "OCReadMsgSwitches";
  static constexpr Step kSteps[] = {
      {OCSetMimeConversion, "OCSetMimeConversion"},
      {OCReadMsgFlags, "OCReadMsgFlags"},
      {OCSetCVSConfig, "OCSetCVSConfig"},
  };
  for (const Step& s : kSteps) {
    if (failed) break;
    if ((err = s.fn(task)) != NOERROR) failed = s.name;
  }
  // This has to follow the step table, because OCReadMsgFlags sets tavornNDR from the note's form.
  if (!failed && oc->m.tavornNDR && (err = OCSetupForTavornNDR(task)) != NOERROR) failed = "OCSetupForTavornNDR";
  static constexpr Step kConvert[] = {
      {OCConvEnvelope, "OCConvEnvelope"},
      {OCConvertHeaders, "OCConvertHeaders"},
      {OCConvertBody, "OCConvertBody"},
  };
  for (const Step& s : kConvert) {
    if (failed) break;
    if ((err = s.fn(task)) != NOERROR) failed = s.name;
  }
  if (failed) {
    OC_TRACE(task, err, failed);
    // No partly written copy may stay open in the queue. The statuses of the discard and the
    // cleanup are ignored, so the caller sees the error that stopped the conversion.
    OCDiscardUniqueMsgs(task);
    OCTermMsgConversion(task);
    return err;
  }
  // The conversion itself succeeded, so the run of library failures ends here even if the commit
  // below fails.
  OCEndCVSFailureRun(task);
  err = OCCommitMsg(task, OC_STATE_QUEUED);
  // The message is saved: a log line that cannot be written is traced only.
  if (err == NOERROR && OCLogMsgCnvSuccess(task) != NOERROR) OC_TRACE(task, OC_STS_LOCK, "OCLogMsgCnvSuccess");
  const STATUS term = OCTermMsgConversion(task);
  // A commit error takes precedence; a cleanup error is returned only when the commit succeeded.
  return err != NOERROR ? err : term;
}

STATUS OCInitMsgConversion(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OCClearConversionBuffs(task);
  OCInterpretConfig(task);
  OCInitMsgRendering(task);
  ZDBNoteGetInfo(oc->m.note, _NOTE_OID, &oc->m.oid);
  // The key is two groups of eight hex digits, with Innards[1] first: 0x1A2B and 0x3C give
  // "00001A2B.0000003C".
  std::snprintf(oc->m.key, sizeof oc->m.key, "%08lX.%08lX", static_cast<unsigned long>(oc->m.oid.Note.Innards[1]),
                static_cast<unsigned long>(oc->m.oid.Note.Innards[0]));
  return OCInitPerMsgAddressHandling(task);
}

STATUS OCTermMsgConversion(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS first = NOERROR;
  // Every cleanup step runs whatever the earlier ones returned. Each failure is traced, and the
  // first one becomes the result.
  auto keep = [&](STATUS s, const char* name) {
    if (s != NOERROR) {
      OC_TRACE(task, s, name);
      if (first == NOERROR) first = s;
    }
  };
  if (oc->m.boundaries) keep(OCMIMEDestroyBoundryStrings(task), "OCMIMEDestroyBoundryStrings");
  keep(OCTermPerMsgAddressHandling(task), "OCTermPerMsgAddressHandling");
  keep(OCClearMsgRendering(task), "OCClearMsgRendering");
  keep(OCClearBCCHashTable(task), "OCClearBCCHashTable");
  keep(OCFreeUniqueMsgs(task), "OCFreeUniqueMsgs");
  return first;
}

STATUS OCOpenMsg(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  STATUS err = ZDBNoteOpen(oc->box.db, m.noteID, 4, &m.note);
  // A deleted note and an invalid one are reported as the same status, which OCConvertOneMsg takes
  // as nothing to do.
  if (err == ERR_ZDB_INVALID_NOTE || err == ERR_ZDB_NOTE_DELETED) {
    SMLSTraceLogText(OC_TR, task, "Unable to open msgid: %lu; ZDBNoteOpen returns ERR_INVALID_NOTE",
                     static_cast<unsigned long>(m.noteID));
    m.note = NULLHANDLE;
    return ERR_ZDB_INVALID_NOTE;
  }
  if (err != NOERROR) {
    m.note = NULLHANDLE;
    return err;
  }
  // Used for errors that end the pass, where the note is not needed again. Message failures return
  // directly and leave the note open for the caller.
  auto closeWith = [&](STATUS s) {
    ZDBNoteClose(m.note);
    m.note = NULLHANDLE;
    return s;
  };
  WORD type = 0;
  BLOCKID value{};
  err = ZDBItemInfo(m.note, OCRowCStr(OCR_ITEM_RECIPIENTS), 0xFFFF, nullptr, &type, &value, nullptr);
  if (err == ERR_ZDB_ITEM_NOT_FOUND) return OCMsgFail(OC_STS_RECIPIENTS);
  if (err != NOERROR) return closeWith(OC_STS_RECIPIENTS);
  // Only a text or a text list can hold recipients.
  if (type != TYPE_TEXT_LIST && type != TYPE_TEXT) return OCMsgFail(OC_STS_RECIPIENTS);
  const void* list = OSLockBlock(value);
  if (list == nullptr) return closeWith(OC_STS_LOCK);
  // Only the block identifier is kept, not the address, so later users must lock the block again
  // to read the list.
  m.recipValue = value;
  m.recipCount = ListGetNumEntries(list, TRUE_);
  OSUnlockBlock(value);
  if (m.recipCount == 0) {
    SMLSTraceLogText(OC_TR, task, "0 length recipient list");
    return OCMsgFail(OC_STS_RECIPIENTS);
  }
  m.bccFlag = 0;
  if (OCNoteItemPresent(task, OCRowCStr(OCR_ITEM_BLINDCOPYTO))) {
    m.bccFlag = 1;
    err = ZDBItemInfo(m.note, OCRowCStr(OCR_ITEM_BLINDCOPYTO), 0xFFFF, nullptr, &type, &value, nullptr);
    if (err != NOERROR) return closeWith(OC_STS_RECIPIENTS);
    if (type != TYPE_TEXT_LIST && type != TYPE_TEXT) {
      // A blind copy item of another type is treated as absent and does not fail the message.
      m.bccFlag = 0;
    } else {
      const void* bl = OSLockBlock(value);
      if (bl == nullptr) return closeWith(OC_STS_LOCK);
      m.bccValue = value;
      m.bccCount = ListGetNumEntries(bl, TRUE_);
      // A single entry may be an empty string, which means there are no blind copies. The flag is
      // then cleared while bccCount stays 1, so bccFlag is the field to test.
      if (m.bccCount == 1) {
        char* text = nullptr;
        WORD len = 0;
        err = ListGetText(bl, TRUE_, 0, &text, &len);
        if (err != NOERROR) {
          OSUnlockBlock(value);
          return closeWith(OC_STS_RECIPIENTS);
        }
        if (len == 0) m.bccFlag = 0;
      }
      if (m.bccCount == 0) m.bccFlag = 0;
      OSUnlockBlock(value);
    }
  }
  return NOERROR;
}

STATUS OCCloseMsg(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // Makes a second close, or a close after a failed open, do nothing.
  if (m.note == NULLHANDLE) return NOERROR;
  // A note saved with its state has nothing more to save.
  STATUS err = m.stateWritten ? NOERROR : ZDBNoteUpdate(m.note, 1);
  // The note is closed even if saving it failed, and the handle is cleared so it cannot be used
  // again. The error from saving takes precedence over the one from closing.
  const STATUS cs = ZDBNoteClose(m.note);
  m.note = NULLHANDLE;
  if (err == NOERROR) err = cs;
  return err;
}

STATUS OCReadMsgFlags(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  char form[131];
  const WORD n = OCGetItemStr(task, OCRowCStr(OCR_ITEM_FORM), form, sizeof form);
  const std::string_view ndr = OCRowText(OCR_NDR_FORM);
  // The form must match exactly, in length and in every byte, with case significant. Comparing the
  // lengths first also keeps memcmp within the expected name.
  m.tavornNDR = (n == ndr.size() && std::memcmp(form, ndr.data(), n) == 0) ? 1 : 0;
  char report[16];
  OCGetItemStr(task, OCRowCStr(OCR_ITEM_DELIVERYREPORT), report, sizeof report);
  m.reportLevel = 0;
  m.trace = 0;
  // Only the first letter counts, and only in upper case. B gives level 1, C gives level 2, and T
  // turns on tracing with the level left at 0; any other letter leaves both at 0.
  // OCCreateUniqueMsg later turns these values into queue flags.
  switch (report[0]) {
    case 'B': m.reportLevel = 1; break;
    case 'C': m.reportLevel = 2; break;
    case 'T': m.trace = 1; break;
    default: break;
  }
  return NOERROR;
}

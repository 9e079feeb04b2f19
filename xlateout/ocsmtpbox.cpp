// SMTP.BOX, the router's mailbox of Internet-bound mail: opened (created
// from its template when missing) at start-up, searched for pending
// messages whenever its data-modification time changed; and the outbound
// work queue the copies go to.
#include <cstring>

#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdbacl.h"
#include "zdbdatabase.h"
#include "zdbidtable.h"
#include "zdbsearch.h"

namespace {

// Written over the whole Flags field of a new box's replica information, not merged into it, so
// flags that were set there before do not survive.
inline constexpr DWORD kReplicationFlags = 0x0100;

// What OCSearchZDB hands to its callback: the caller's table handle and a running count of
// matches, which also goes on counting those past the limit.
struct SearchState {
  HANDLE* table;
  DWORD matches;
};

STATUS OCSearchZDBCallBack(void* param, const SEARCH_MATCH* match) {
  SearchState* st = static_cast<SearchState*>(param);
  // An exact comparison: an entry whose return flags hold anything beside SE_FMATCH is passed over
  // too.
  if (match->SERetFlags != SE_FMATCH) return NOERROR;
  // The match numbered OC_MAX_PENDING is still inserted and the next one is not. NOERROR lets the
  // search run on to its end, so a full box gives a shortened list and not a failed search.
  if (++st->matches > OC_MAX_PENDING) return NOERROR;
  return IDInsert(*st->table, match->NoteID, nullptr);
}

}  // namespace

STATUS OCInitSMTPBOX(int task) {
  OC_CONTEXT* oc = OCContext(task);
  char name[1024];
  if (OSLoadString(mtaGetTaskHModule(task), TXT_SMTP_BOX.number, name, sizeof name) == 0) return OC_STS_NOTEXT;
  STATUS err = ZDBDbOpen(name, &oc->box.db);
  // Only a missing box leads to creation. Any other open error ends the start, so that a box which
  // exists but cannot be opened is not created anew. OCCreateSMTPBOX leaves the new box open in
  // oc->box.db, so both paths go on with a valid handle.
  if (err == ERR_ZDB_NOEXIST) {
    err = OCCreateSMTPBOX(task);
    if (err != NOERROR) return err;
    SMLSQuickLog(OC_EV_ROOT, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), NOERROR, TXT_SMTP_BOX_CREATED);
  } else if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBDbOpen");
    return OC_STS_OPENBOX;
  }
  // OCClearMsgList destroys whatever table is not NULLHANDLE, and the first scan calls it before
  // any table has been made.
  oc->box.idTable = NULLHANDLE;
  oc->box.pending = 0;
  // No time seen yet: the first pass always searches.  (The time of the
  // start would hide mail deposited within the same tick of the store's
  // modification clock until the next deposit.)
  oc->box.lastSeen = TIMEDATE{};
  return NOERROR;
}

// Runs as a chain: the first step that fails puts its name in failed and its status in err, and
// every later step is then skipped. The trace gets that detail, while the caller sees only
// OC_STS_CREATEBOX, or OC_STS_TEMPLATE when the template does not open.
STATUS OCCreateSMTPBOX(int task) {
  OC_CONTEXT* oc = OCContext(task);
  char templ[33], name[33], title[33];
  const HANDLE module = mtaGetTaskHModule(task);
  if (OSLoadString(module, TXT_MAILBOX_ZTF.number, templ, sizeof templ) == 0) return OC_STS_CREATEBOX;
  HANDLE tdb = NULLHANDLE;
  STATUS err = ZDBDbOpen(templ, &tdb);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBDbOpen");
    return OC_STS_TEMPLATE;
  }
  const char* failed = nullptr;
  if (OSLoadString(module, TXT_SMTP_BOX.number, name, sizeof name) == 0 ||
      OSLoadString(module, TXT_SMTP_MAILBOX.number, title, sizeof title) == 0) {
    failed = "OSLoadString";
    err = OC_STS_NOTEXT;
  }
  if (!failed && (err = ZDBDbCreate(name, 0xFF01, FALSE_)) != NOERROR) failed = "ZDBDbCreate";
  if (!failed && (err = ZDBDbOpen(name, &oc->box.db)) != NOERROR) failed = "ZDBDbOpen";
  if (!failed && (err = ZDBDbCopyACL(tdb, oc->box.db)) != NOERROR) failed = "ZDBDbCopyACL";
  if (!failed) {
    TIMEDATE since;
    TimeConstant(TIMEDATE_WILDCARD, &since);
    if ((err = ZDBDbCopy(tdb, oc->box.db, since, 0x7FFF)) != NOERROR) failed = "ZDBDbCopy";
  }
  // Reached on success and failure alike, so the template handle is closed once on either path;
  // the steps below need only the new box.
  ZDBDbClose(tdb);
  if (!failed) {
    char info[ZDB_INFO_SIZE] = {};
    // The information buffer is read first and only its title replaced, so that writing it back
    // keeps the other fields.
    ZDBDbInfoGet(oc->box.db, info);
    ZDBDbInfoModify(info, INFOPARSE_TITLE, title);
    if ((err = ZDBDbInfoSet(oc->box.db, info)) != NOERROR) failed = "ZDBDbInfoSet";
  }
  if (!failed) {
    DBREPLICAINFO ri{};
    if ((err = ZDBDbReplicaInfoGet(oc->box.db, &ri)) != NOERROR) {
      failed = "ZDBDbReplicaInfoGet";
    } else {
      ri.Flags = kReplicationFlags;
      if ((err = ZDBDbReplicaInfoSet(oc->box.db, &ri)) != NOERROR) failed = "ZDBDbReplicaInfoSet";
    }
  }
  if (!failed) return NOERROR;
  OC_TRACE(task, err, failed);
  if (oc->box.db != NULLHANDLE) ZDBDbClose(oc->box.db);
  // With the handle reset, a later OCFreeSMTPBOX finds nothing to close.
  oc->box.db = NULLHANDLE;
  return OC_STS_CREATEBOX;
}

STATUS OCFreeSMTPBOX(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc->box.db == NULLHANDLE) return NOERROR;
  const STATUS err = ZDBDbClose(oc->box.db);
  // Cleared before the status is looked at, so that a failed close is not tried again with the
  // same handle.
  oc->box.db = NULLHANDLE;
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBDbClose");
    return OC_STS_CLOSEBOX;
  }
  return NOERROR;
}

STATUS OCScanSMTPBOXForPendingMsgs(int task) {
  OC_CONTEXT* oc = OCContext(task);
  TIMEDATE data{}, other{};
  if (ZDBDbModifiedTime(oc->box.db, &data, &other) != NOERROR) return OC_STS_MODTIME;
  // Any difference counts, not only a later time, so a clock set back also leads to a search. An
  // unchanged box reports no pending messages, though the table of the last search is not freed
  // here.
  if (TimeDateCompare(&data, &oc->box.lastSeen) == 0) {
    oc->box.pending = 0;
    return NOERROR;
  }
  oc->box.lastSeen = data;
  // OCSearchZDB overwrites the table handle without freeing the old one, so the previous table has
  // to go first.
  OCClearMsgList(task);
  const std::string_view f = OCRowText(OCR_PENDING_FORMULA);
  return OCSearchZDB(oc->box.db, f.data(), static_cast<WORD>(f.size()), &oc->box.idTable, &oc->box.pending);
}

// On success the caller owns the new table and must destroy it, even when it is empty. If the
// compile or the search fails, the table is destroyed here, its handle set to NULLHANDLE and the
// count left at 0. The count is taken from the table's entries and not from the matches, so it
// leaves out those past the limit.
STATUS OCSearchZDB(HANDLE db, const char* formula, WORD formulaLen, HANDLE* table, DWORD* count) {
  *count = 0;
  STATUS err = IDCreateTable(4, table);
  if (err != NOERROR) return err;
  HANDLE compiled = NULLHANDLE;
  WORD len = 0, errOffset = 0;
  err = ZDBFormulaCompile(nullptr, 0, formula, formulaLen, &compiled, &len, &errOffset);
  if (err != NOERROR) {
    IDDestroyTable(*table);
    *table = NULLHANDLE;
    return err;
  }
  SearchState st{table, 0};
  err = ZDBSearch(db, compiled, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, OCSearchZDBCallBack, &st,
                  nullptr);
  // Freed before the search status is tested, so that both outcomes release the compiled formula.
  OSMemFree(compiled);
  if (err != NOERROR) {
    IDDestroyTable(*table);
    *table = NULLHANDLE;
    return err;
  }
  *count = IDEntries(*table);
  return NOERROR;
}

// May be called repeatedly or before any search, since the handle is reset after the table is
// destroyed.
STATUS OCClearMsgList(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc->box.idTable != NULLHANDLE) IDDestroyTable(oc->box.idTable);
  oc->box.idTable = NULLHANDLE;
  oc->box.pending = 0;
  return NOERROR;
}

STATUS OCInitWQ(int task) {
  const STATUS err = WQOutbOpenMessageQueue(&OCContext(task)->wq);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbOpenMessageQueue");
    return OC_STS_OPENWQ;
  }
  return NOERROR;
}

STATUS OCFreeWQ(int task) {
  OC_CONTEXT* oc = OCContext(task);
  // The database handle tells whether the queue is open; without one there is nothing to close and
  // the call succeeds.
  if (oc->wq.hDB == NULLHANDLE) return NOERROR;
  const STATUS err = WQOutbCloseMessageQueue(&oc->wq);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbCloseMessageQueue");
    return OC_STS_CLOSEWQ;
  }
  return NOERROR;
}

// The mail documents of the delivery report task: delivery and trace
// reports, administrator messages and Tavorn non-delivery reports posted in
// MAIL.BOX for the router, dead marking of SMTP.BOX documents, and the small
// steps they share (creating, posting and closing a message, its id, the
// automated-mail test, text lists of names, copies of values, time ranges).
#include <cstdio>
#include <cstring>
#include <string>

#include "compound.h"
#include "mailitems.h"
#include "mailmsg.h"
#include "mailroute.h"
#include "mta_log.h"
#include "mta_util.h"
#include "osmem.h"
#include "osstatus.h"
#include "rpt.h"
#include "timedate.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"

namespace {

constexpr WORD kNul = 0xFFFF;            // NUL-terminated item name
// Longest form name in bytes, without the NUL.
constexpr std::size_t kFormMax = 129;
constexpr std::size_t kSubjectMax = 255;
constexpr FONTID kAdminFont = 0x0A000101;

#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

// An error of any kind from ZDBItemInfo reads as "not there".
bool Has(HANDLE note, const char* item) { return ZDBItemInfo(note, item, kNul, nullptr, nullptr, nullptr, nullptr) == NOERROR; }

// Item lengths are 16 bits wide here, so the string must be shorter than 65536 bytes.
WORD Len(const char* s) { return static_cast<WORD>(std::strlen(s)); }

std::string IdText(const DWORD id[2]) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(id[0]));
  return buf;
}

// Callers in this file ignore the result: a message without its route entry is still worth
// sending.
STATUS AppendRoute(MTATaskCookie task, HANDLE note) {
  // The entry is joined from four strings, hence four times the usual text size.
  char entry[4 * RPT_TEXT];
  RPTRouteEntry(RPTBlock(task), entry, sizeof entry);
  const STATUS sts = ZDBItemAppendTextList(note, MAIL_ROUTESERVERS_ITEM, entry, Len(entry), TRUE_);
  if (sts != NOERROR) RPT_API(task, sts, "ZDBItemAppendTextList(RouteServers)");
  return sts;
}

// Appends a core list (type word included) as an item; the note owns it on
// success, else it is freed.  The caller's handle is cleared either way.
STATUS AppendList(MTATaskCookie task, HANDLE note, const char* name, HANDLE* list, WORD size) {
  // No list is not an error; the note simply gets no such item.
  if (*list == NULLHANDLE) return NOERROR;
  // The value starts at offset 0 of its own memory block, and size has to count the type word too.
  const STATUS sts = ZDBItemAppendByBLOCKID(note, ITEM_SUMMARY, name, kNul, BLOCKID{*list, 0}, size);
  if (sts != NOERROR) {
    RPT_API(task, sts, "ZDBItemAppendByBLOCKID()");
    OSMemFree(*list);
  }
  *list = NULLHANDLE;
  return sts;
}

}  // namespace

// "S1", "/", "dom" and "!x" give "S1/dom!x". A longer result is cut to size - 1 characters.
void RPTRouteEntry(const RPTCntrl_t* b, char* out, std::size_t size) {
  std::snprintf(out, size, "%s%s%s%s", b->serverName, b->domainSep, b->hostDomain, b->routeSuffix);
}

// The buffer must hold RPT_TEXT bytes. Number 0 is not looked up at all and goes straight to the
// fallback, so the caller gets a non-empty text in each case.
void RPTLoadTextOrFallback(STATUS number, char* buffer) {
  const WORD n = number ? OSLoadString(0, number, buffer, RPT_LOAD_MAX) : 0;
  buffer[n] = '\0';
  if (n == 0)
    std::snprintf(buffer, RPT_TEXT, "Could not load failure reason from string resource: %04X ",
                  static_cast<unsigned>(number));
}

void RPTAdminNotice(MTATaskCookie task, HANDLE source, STATUS textA, STATUS textB, const STATUS* status,
                    const DWORD* msgId, const NOTEID* noteId) {
  // RPTSndAdminMsg puts this item into the messages it makes. Reporting trouble with such a
  // message by another one could go on for ever, so the notice is dropped. A null source skips the
  // test.
  if (source != NULLHANDLE && Has(source, RPT_ITEM_LOOPSTOP)) return;
  char a[RPT_TEXT], b[RPT_TEXT];
  RPTLoadTextOrFallback(textA, a);
  RPTLoadTextOrFallback(textB, b);
  const STATUS sts = RPTSndAdminMsg(task, "MESSAGE FATAL ERROR", status, msgId, noteId, a, b);
  if (sts != NOERROR) RPT_API(task, sts, "RPTSndAdminMsg()");
}

// Only a failed MailCreateMessage makes this fail. The header items are best effort, so NOERROR
// does not promise that they are all there. On success the caller owns the note and must close it
// with RPTDestroyTavornMsg. sender must not be null, as its length is taken.
STATUS RPTCreateTavornMsg(MTATaskCookie task, HANDLE mailFile, const char* form, const char* sender,
                          HANDLE* note) {
  STATUS sts = MailCreateMessage(mailFile, note);
  if (sts != NOERROR) {
    RPT_API(task, sts, "MailCreateMessage()");
    return sts;
  }
  // Names beyond 129 bytes are cut; a null or empty one becomes the memo form.
  std::string f = form && *form ? std::string(form).substr(0, kFormMax) : std::string();
  if (f.empty()) {
    SMLSTraceLogText(RPT_TR, task, "Unknown FORM = %s, using default FORM = %s", form ? form : "", MAIL_MEMO_FORM);
    f = MAIL_MEMO_FORM;
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char domain[64] = "";
  // On failure the buffer is emptied, so FromDomain is written with length 0 and not with
  // leftovers.
  if (MailGetDomainName(domain) != NOERROR) domain[0] = '\0';
  // The table points into f, now and domain and takes their lengths at once, so it has to be built
  // after all three are final.
  const struct {
    WORD code;
    const void* value;
    WORD length;
    const char* what;
  } items[] = {
      {MAIL_FORM_ITEM_NUM, f.data(), static_cast<WORD>(f.size()), "MailAddHeaderItem(Form) failed, but not message fatal"},
      {MAIL_COMPOSEDDATE_ITEM_NUM, &now, sizeof now, "MailAddHeaderItem(ComposedDate) failed, but not message fatal"},
      {MAIL_CATEGORIES_ITEM_NUM, "", 0, "MailAddHeaderItem(Categories) failed, but not message fatal"},
      {MAIL_DELIVERYREPORT_ITEM_NUM, "B", 1, "MailAddHeaderItem(DeliveryReport) failed, but not message fatal"},
      {MAIL_FROM_ITEM_NUM, sender, Len(sender), "MailAddHeaderItem(From) failed, but not message fatal"},
      {MAIL_FROMDOMAIN_ITEM_NUM, domain, Len(domain), "MailAddHeaderItem(FromDomain) failed, but not message fatal"},
      {MAIL_RETURNRECEIPT_ITEM_NUM, "N", 1, "MailAddHeaderItem(ReturnReceipt) failed, but not message fatal"},
  };
  for (const auto& it : items) {
    sts = MailAddHeaderItem(*note, it.code, it.value, it.length);
    if (sts != NOERROR) RPT_API(task, sts, it.what);
  }
  return NOERROR;
}

// Here each failed step ends the call, since a note without date or state is of no use to the
// router. id is set on success only, and the note stays open for the caller to close.
STATUS RPTPostTavornMsg(MTATaskCookie task, HANDLE note, DWORD id[2]) {
  STATUS sts = NOERROR;
  // A date already in the note is kept, as with a copy of an older message.
  if (!Has(note, MAIL_POSTEDDATE_ITEM)) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    sts = MailAddHeaderItem(note, MAIL_POSTEDDATE_ITEM_NUM, &now, sizeof now);
    if (sts != NOERROR) return sts;
  }
  // The old state goes first, so that a "Dead" left by RPTMakeTavornMsgDead cannot remain beside
  // the new "Pending".
  if (Has(note, MAIL_ROUTINGSTATE_ITEM)) {
    sts = ZDBItemDelete(note, MAIL_ROUTINGSTATE_ITEM, kNul);
    if (sts != NOERROR) return sts;
  }
  sts = MailAddHeaderItem(note, MAIL_ROUTINGSTATE_ITEM_NUM, "Pending", 7);
  // The state is set before this write, so the document is stored with it.
  if (sts == NOERROR) sts = ZDBNoteUpdate(note, UPDATE_FORCE);
  if (sts != NOERROR) return sts;
  RPTGetMsgID(task, note, id);
  return NOERROR;
}

// Writing is the job of RPTPostTavornMsg; a message given up halfway is just closed here.
STATUS RPTDestroyTavornMsg(MTATaskCookie task, HANDLE note) {
  const STATUS sts = MailCloseMessage(note);
  if (sts != NOERROR) RPT_API(task, sts, "RPTDestroyTavornMsg(): MailCloseMessage failed");
  return sts;
}

// Takes the Note part of the originator id, which fills both DWORDs of id. The result is 1 in
// every case; oid starts zeroed, so an id that could not be read comes out as zeros.
int RPTGetMsgID(MTATaskCookie, HANDLE note, DWORD id[2]) {
  ORIGINATORID oid{};
  ZDBNoteGetInfo(note, _NOTE_OID, &oid);
  std::memcpy(id, &oid.Note, sizeof oid.Note);
  return 1;
}

// Swaps the routing state to "Dead", completes the failure details and saves. Trouble with the
// state or the save is returned; trouble with reason, route or times is only traced, so it cannot
// keep the message alive. The note remains open.
STATUS RPTMakeTavornMsgDead(MTATaskCookie task, HANDLE note, DWORD id[2]) {
  STATUS sts = NOERROR;
  if (Has(note, MAIL_ROUTINGSTATE_ITEM)) {
    sts = ZDBItemDelete(note, MAIL_ROUTINGSTATE_ITEM, kNul);
    if (sts != NOERROR) return sts;
  }
  sts = MailAddHeaderItem(note, MAIL_ROUTINGSTATE_ITEM_NUM, "Dead", 4);
  if (sts != NOERROR) return sts;
  // A reason already recorded is kept; the general text is only the default.
  if (!Has(note, MAIL_FAILUREREASON_ITEM)) {
    char text[RPT_TEXT];
    const WORD n = OSLoadString(mtaGetTaskHModule(task), TXT_RPT_CANNOT_RETURN.number, text, RPT_LOAD_MAX);
    text[n] = '\0';
    sts = MailAddHeaderItem(note, MAIL_FAILUREREASON_ITEM_NUM, text, n);
    if (sts != NOERROR) RPT_API(task, sts, "MailAddHeaderItem(FailureReason)");
  }
  AppendRoute(task, note);
  // With both times null the new range runs from the end of the last one to now.
  sts = MTAItemAppendTDRange(task, note, MAIL_ROUTETIMES_ITEM, nullptr, nullptr);
  if (sts != NOERROR) RPT_API(task, sts, "MTAItemAppendTDRange()");
  sts = ZDBNoteUpdate(note, UPDATE_FORCE);
  if (sts != NOERROR) return sts;
  RPTGetMsgID(task, note, id);
  return NOERROR;
}

// Makes an independent copy of the source for mailBox. It is not stored until somebody updates it,
// and on success the caller has to close it. After an error *copy is null.
STATUS RPTCopyTavornMsg(MTATaskCookie task, HANDLE source, HANDLE mailBox, HANDLE* copy) {
  STATUS sts = ZDBNoteCopy(source, copy);
  if (sts != NOERROR) {
    RPT_API(task, sts, "ZDBNoteCopy() failed");
    *copy = NULLHANDLE;
    return sts;
  }
  ORIGINATORID oid{};
  sts = ZDBDbGenerateOID(mailBox, &oid);
  if (sts != NOERROR) {
    RPT_API(task, sts, "ZDBDbGenerateOID()");
    ZDBNoteClose(*copy);
    *copy = NULLHANDLE;
    return sts;
  }
  // The copy still has the identity of its source. A new originator id, no note id and the other
  // database make a later update store a new document in mailBox instead of touching the source.
  ZDBNoteSetInfo(*copy, _NOTE_OID, &oid);
  ZDBNoteSetInfo(*copy, _NOTE_ID, nullptr);
  ZDBNoteSetInfo(*copy, _NOTE_DB, &mailBox);
  // Three items that record how the source was handled must not travel with the copy. A failed
  // delete does not spoil it: NOERROR is returned.
  if (Has(*copy, MAIL_OCHSTATE_ITEM) && (sts = ZDBItemDelete(*copy, MAIL_OCHSTATE_ITEM, kNul)) != NOERROR)
    RPT_API(task, sts, "ZDBItemDelete(RPT_OUTBMSG_STATE) failed");
  if (Has(*copy, MAIL_OCHCOPIES_ITEM) && (sts = ZDBItemDelete(*copy, MAIL_OCHCOPIES_ITEM, kNul)) != NOERROR)
    RPT_API(task, sts, "ZDBItemDelete(RPT_OUTBMSG_COPYCNT) failed");
  if (Has(*copy, RPT_ITEM_COPIESDONE)) ZDBItemDelete(*copy, RPT_ITEM_COPIESDONE, kNul);
  return NOERROR;
}

// The note is left open for the caller to close with either answer. FALSE_ alone does not mean
// ordinary mail: *status must be checked too, since an open that failed also gives FALSE_, with
// *note null.
BOOL RPTIsAutomatedMail(MTATaskCookie task, HANDLE smtpBox, NOTEID noteId, HANDLE* note, STATUS* status) {
  *note = NULLHANDLE;
  *status = NOERROR;
  // Note id 0 names no document, so it is refused before the open.
  if (noteId == 0) {
    *status = RPT_ERR_NO_SOURCE;
    return FALSE_;
  }
  const STATUS sts = ZDBNoteOpen(smtpBox, noteId, OPEN_EXPAND, note);
  if (sts != NOERROR) {
    *status = sts;
    RPT_API(task, sts, "ZDBNoteOpen()");
    *note = NULLHANDLE;
    return FALSE_;
  }
  WORD type = 0;
  // A range test: each message type numbered from delivery report up to return receipt counts as
  // automated.
  if (MailGetMessageType(*note, &type) == NOERROR && type >= MAIL_MSG_DELIVERY_REPORT &&
      type <= MAIL_MSG_RETURN_RECEIPT)
    return TRUE_;
  // The form name is the second test, for mail whose type did not tell. Without a form the mail
  // counts as ordinary.
  if (!Has(*note, MAIL_FORM_ITEM)) return FALSE_;
  char form[kFormMax + 1];
  ZDBItemGetText(*note, MAIL_FORM_ITEM, form, sizeof form);
  // Form names may be written in parentheses; skipping the first one lets "(Trace Report)" and
  // "Trace Report" match alike. Only the beginning is compared, so a cut name does no harm.
  const char* p = form[0] == '(' ? form + 1 : form;
  return (MTAstrnicmp(p, "Trace", 5) == 0 || MTAstrnicmp(p, "ReturnNonReceipt", 16) == 0) ? TRUE_ : FALSE_;
}

// Builds a report to the sender of source, from its subject, recipients and route, and posts it.
// kind 1 gives a trace report, any other value a delivery report. source is only read. Missing
// recipients end the call; most other failures are traced and the report goes out without that
// item.
STATUS RPTSndDeliveryReport(MTATaskCookie task, HANDLE source, int kind) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTSndTraceReport()");
  RPTCntrl_t* b = RPTBlock(task);
  HANDLE report = NULLHANDLE;
  STATUS sts = RPTCreateTavornMsg(task, b->hMailBox, kind == 1 ? MAIL_TRACEREPORT_FORM : MAIL_DELIVERYREPORT_FORM,
                                  b->serverName, &report);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTCreateTavornMsg()");
    return sts;
  }
  char text[RPT_TEXT];
  if (Has(source, MAIL_SUBJECT_ITEM)) {
    ZDBItemGetText(source, MAIL_SUBJECT_ITEM, text, sizeof text);
    if ((sts = MailAddHeaderItem(report, MAIL_SUBJECT_ITEM_NUM, text, Len(text))) != NOERROR)
      RPT_API(task, sts, "MailAddHeaderItem(Subject)");
  }
  BLOCKID item{}, value{};
  DWORD valueLen = 0;
  WORD flags = 0;
  sts = ZDBItemInfo(source, MAIL_RECIPIENTS_ITEM, kNul, &item, nullptr, &value, &valueLen);
  // The query adds the item's flags, which are carried over to the new item.
  if (sts == NOERROR) sts = ZDBItemQuery(source, item, nullptr, 0, nullptr, &flags, nullptr, &value, &valueLen);
  // An item without a memory block has nothing to copy and is treated as missing.
  if (sts == NOERROR && value.pool == NULLHANDLE) sts = ERR_ZDB_ITEM_NOT_FOUND;
  BLOCKID copied{};
  DWORD copiedLen = 0;
  // The append below hands the memory over to the report, while this value belongs to source. It
  // therefore needs a block of its own.
  if (sts == NOERROR) sts = MTACopyBid2Bid(task, value, valueLen, &copied, &copiedLen);
  // The steps above run only while sts is NOERROR, so this one test catches the first failure of
  // them all.
  if (sts != NOERROR) {
    RPT_API(task, sts, "Recipients of the source message");
    RPTDestroyTavornMsg(task, report);
    return sts;
  }
  if ((sts = ZDBItemAppendByBLOCKID(report, flags | ITEM_SUMMARY, MAIL_INTENDEDRECIPIENT_ITEM, kNul, copied, copiedLen)) !=
      NOERROR) {
    RPT_API(task, sts, "ZDBItemAppendByBLOCKID(IntendedRecipient)");
    // The report did not take the block, so it is still ours to free.
    OSMemFree(copied.pool);
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if ((sts = ZDBItemSetTime(report, "DeliveryDate", &now)) != NOERROR) RPT_API(task, sts, "ZDBItemSetTime(DeliveryDate)");
  char from[RPT_TEXT];
  ZDBItemGetText(source, MAIL_FROM_ITEM, from, sizeof from);
  if (from[0] != '\0') {
    const char* names[1] = {from};
    HANDLE list = NULLHANDLE;
    WORD size = 0;
    // The sender becomes the only recipient. The name is used as it stands, without a lookup, and
    // the type word is included.
    sts = MTAStrArray2TextList(task, names, 1, TRUE_, &list, &size, FALSE_, nullptr);
    if (sts != NOERROR) {
      RPT_API(task, sts, "MTAStrArray2TextList()");
    } else if (list != NULLHANDLE && (sts = MailAddRecipientsItem(report, list, size)) != NOERROR) {
      RPT_API(task, sts, "MailAddRecipientsItem()");
      // Once added, the list belongs to the report; it is freed here only when that failed.
      OSMemFree(list);
    }
  } else {
    SMLSTraceLogText(RPT_TR, task, "TBD: From Item missing, this message should be killed!");
  }
  if (ZDBItemInfo(source, MAIL_ROUTESERVERS_ITEM, kNul, &item, nullptr, nullptr, nullptr) == NOERROR) {
    // The old entries are copied before our own is added, which keeps the servers in the order of
    // travel. A source without this item gets no route at all.
    if ((sts = ZDBItemCopy(report, item)) != NOERROR) RPT_API(task, sts, "ZDBItemCopy(RouteServers)");
    AppendRoute(task, report);
  }
  if (ZDBItemInfo(source, MAIL_ROUTETIMES_ITEM, kNul, &item, nullptr, nullptr, nullptr) == NOERROR) {
    // The earlier ranges must be in place first, because the new one starts where the last of them
    // ends.
    if ((sts = ZDBItemCopy(report, item)) != NOERROR) RPT_API(task, sts, "ZDBItemCopy(RouteTimes)");
    if ((sts = MTAItemAppendTDRange(task, report, MAIL_ROUTETIMES_ITEM, nullptr, nullptr)) != NOERROR)
      RPT_API(task, sts, "MTAItemAppendTDRange()");
  }
  DWORD id[2] = {0, 0};
  sts = RPTPostTavornMsg(task, report, id);
  if (sts != NOERROR)
    RPT_API(task, sts, "RPTPostTavornMsg()");
  else
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_RPT_POSTED, "Tavorn message Id", IdText(id),
                 b->serverName);
  // The report is closed whether or not it was posted; an error from posting takes precedence over
  // one from closing.
  const STATUS closeSts = RPTDestroyTavornMsg(task, report);
  return sts != NOERROR ? sts : closeSts;
}

// first goes into the subject and second into the body; status, msgId and noteId may each be null
// and are then left out. Without administrators no message is created and RPT_ERR_NO_ADMIN comes
// back.
STATUS RPTSndAdminMsg(MTATaskCookie task, const char* title, const STATUS* status, const DWORD* msgId,
                      const NOTEID* noteId, const char* first, const char* second) {
  RPTCntrl_t* b = RPTBlock(task);
  if (b->adminCount <= 0) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, task, 0, TXT_NO_SMTP_ADMINISTRATOR_CONFIGURED);
    return RPT_ERR_NO_ADMIN;
  }
  HANDLE note = NULLHANDLE;
  STATUS sts = RPTCreateTavornMsg(task, b->hMailBox, MAIL_MEMO_FORM, b->serverName, &note);
  if (sts != NOERROR) return sts;
  // A message that could not be addressed is closed unposted.
  sts = RPTComposeAdminMsg(task, note, b->admins, b->adminCount, title, status, msgId, noteId, first, second);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTComposeAdminMsg()");
    RPTDestroyTavornMsg(task, note);
    return sts;
  }
  // This is the mark RPTAdminNotice looks for. It must be in the note before posting, or the
  // stored message would lack it.
  if (!Has(note, RPT_ITEM_LOOPSTOP) && (sts = ZDBItemSetText(note, RPT_ITEM_LOOPSTOP, "1", 1)) != NOERROR)
    RPT_API(task, sts, "ZDBItemSetText(RPT_ADMINNOTE_LOOPSTOP) failed");
  DWORD id[2] = {0, 0};
  sts = RPTPostTavornMsg(task, note, id);
  if (sts != NOERROR)
    RPT_API(task, sts, "RPTPostTavornMsg()");
  else
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_RPT_POSTED, "Tavorn message Id", IdText(id),
                 b->serverName);
  return RPTDestroyTavornMsg(task, note);
}

// Fills an open note and leaves posting to the caller. Only a failure to build the first name list
// is returned; later ones are traced, so the message may go out without a subject or body.
STATUS RPTComposeAdminMsg(MTATaskCookie task, HANDLE note, const char* const* names, int count,
                          const char* title, const STATUS* status, const DWORD* msgId, const NOTEID* noteId,
                          const char* first, const char* second) {
  HANDLE list = NULLHANDLE, statuses = NULLHANDLE;
  WORD size = 0;
  STATUS sts = MTAStrArray2TextList(task, names, count, TRUE_, &list, &size, TRUE_, &statuses);
  if (sts != NOERROR) {
    RPT_API(task, sts, "MTAStrArray2TextList()");
    return sts;
  }
  // statuses has one WORD for each name, in the order of names. A name that was not found is
  // missing from the list, so this log entry is the only sign of it. The array is ours to free.
  if (statuses != NULLHANDLE) {
    const WORD* st = static_cast<const WORD*>(OSLockObject(statuses));
    for (int i = 0; st != nullptr && i < count; ++i)
      if (st[i] != 0) SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, st[i], TXT_RESOLVE_ADMINISTRATOR_NAME, names[i]);
    OSUnlockObject(statuses);
    OSMemFree(statuses);
  }
  if (list != NULLHANDLE && (sts = MailAddRecipientsItem(note, list, size)) != NOERROR) {
    RPT_API(task, sts, "MailAddRecipientsItem()");
    OSMemFree(list);
  }
  // The first list now belongs to the note or is freed, so SendTo needs a second one. No statuses
  // are asked for, as the first pass has logged them.
  list = NULLHANDLE;
  sts = MTAStrArray2TextList(task, names, count, TRUE_, &list, &size, TRUE_, nullptr);
  if (sts != NOERROR) {
    RPT_API(task, sts, "MTAStrArray2TextList()");
  } else if (list != NULLHANDLE && (sts = MailAddHeaderItemByHandle(note, MAIL_SENDTO_ITEM_NUM, list, size, 0)) != NOERROR) {
    RPT_API(task, sts, "MailAddHeaderItemByHandle()");
    OSMemFree(list);
  }
  // Title "MESSAGE FATAL ERROR", id 0x1A2B and first "Text" give "MESSAGE FATAL ERROR Error
  // Message ID: 00001A2B Text".
  std::string subject;
  char part[64];
  if (title) subject += std::string(title) + " Error ";
  if (status) {
    // Only the low 14 bits are shown: 0x4105 appears as "I: 261".
    std::snprintf(part, sizeof part, "I: %u ", static_cast<unsigned>(*status & 0x3FFF));
    subject += part;
  }
  if (msgId) {
    std::snprintf(part, sizeof part, "Message ID: %08lX ", static_cast<unsigned long>(msgId[0]));
    subject += part;
  }
  if (noteId) {
    std::snprintf(part, sizeof part, "NOTE ID: %08lX ", static_cast<unsigned long>(*noteId));
    subject += part;
  }
  if (first) subject += first;
  // The ids come before first, so a long text loses its own end and not the ids.
  if (subject.size() > kSubjectMax) subject.resize(kSubjectMax);
  if ((sts = MailAddHeaderItem(note, MAIL_SUBJECT_ITEM_NUM, subject.data(), static_cast<WORD>(subject.size()))) !=
      NOERROR)
    RPT_API(task, sts, "MailAddHeaderItem(Subject)");
  if ((sts = ZDBItemSetText(note, "Logo", "StdTavornLtrGateway", kNul)) != NOERROR) RPT_API(task, sts, "ZDBItemSetText(Logo)");
  if (second) {
    HANDLE ct = NULLHANDLE;
    sts = CompoundTextCreate(note, MAIL_BODY_ITEM, &ct);
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD styleId = 0;
    // Each step needs the one before it: the style id defined here is used for the text below.
    if (sts == NOERROR) sts = CompoundTextDefineStyle(ct, "", &style, &styleId);
    if (sts == NOERROR) sts = CompoundTextAddText(ct, styleId, kAdminFont, second, Len(second), "\r\n", 2, nullptr);
    if (sts == NOERROR) {
      // Closing ends a complete body; after a failed step the context is discarded instead, and
      // the message goes on without a body.
      sts = CompoundTextClose(ct, nullptr, nullptr, nullptr, 0);
      if (sts != NOERROR) RPT_API(task, sts, "CompoundTextClose()");
    } else {
      RPT_API(task, sts, "CompoundText()");
      if (ct != NULLHANDLE) CompoundTextDiscard(ct);
    }
  }
  return NOERROR;
}

// Turns copy into a non-delivery report to its own sender and posts it. Old values are read before
// they are replaced. The lists in recipients and reasons are taken over or freed, and both handles
// are null afterwards. Only a failed post is returned, and copy stays open for the caller.
STATUS RPTSndTavornNDR(MTATaskCookie task, HANDLE /*source*/, HANDLE copy, HANDLE* recipients, WORD recipSize,
                       const char* failureText, HANDLE* reasons, WORD* reasonsSize) {
  RPTCntrl_t* b = RPTBlock(task);
  STATUS sts = NOERROR;
  if (Has(copy, MAIL_ROUTESERVERS_ITEM)) AppendRoute(task, copy);
  if (failureText && *failureText) {
    if ((sts = MailAddHeaderItem(copy, MAIL_FAILUREREASON_ITEM_NUM, failureText, Len(failureText))) != NOERROR)
      RPT_API(task, sts, "MailAddHeaderItem(FailureReason)");
    // One common text replaces the list of reasons. The note will not take the list, so it must be
    // freed here.
    if (reasons && *reasons) {
      OSMemFree(*reasons);
      *reasons = NULLHANDLE;
    }
  } else if (reasons && *reasons) {
    AppendList(task, copy, MAIL_FAILUREREASON_ITEM, reasons, reasonsSize ? *reasonsSize : 0);
  }
  if (recipients) AppendList(task, copy, MAIL_INTENDEDRECIPIENT_ITEM, recipients, recipSize);
  // Read after the append, so it sees the new item; the first entry is used for tracking at the
  // end.
  char intended[RPT_TEXT] = "";
  if (ZDBItemGetTextListEntries(copy, MAIL_INTENDEDRECIPIENT_ITEM) > 0)
    ZDBItemGetTextListEntry(copy, MAIL_INTENDEDRECIPIENT_ITEM, 0, intended, sizeof intended);
  if (Has(copy, MAIL_FORM_ITEM)) {
    char form[64];
    const WORD n = ZDBItemGetText(copy, MAIL_FORM_ITEM, form, sizeof form);
    // The form is saved as OriginalForm and then removed, so that the report's own Form is the
    // only one.
    if ((sts = MailAddHeaderItem(copy, MAIL_ORIGINALFORM_ITEM_NUM, form, n)) != NOERROR)
      RPT_API(task, sts, "MailAddHeaderItem(OriginalForm)");
    if ((sts = ZDBItemDelete(copy, MAIL_FORM_ITEM, kNul)) != NOERROR) RPT_API(task, sts, "ZDBItemDelete(Form)");
  }
  // The - 1 leaves the NUL out of the item.
  if ((sts = MailAddHeaderItem(copy, MAIL_FORM_ITEM_NUM, MAIL_NONDELIVERYREPORT_FORM,
                               sizeof MAIL_NONDELIVERYREPORT_FORM - 1)) != NOERROR)
    RPT_API(task, sts, "MailAddHeaderItem(Form)");
  char name[RPT_TEXT] = "";
  if (!Has(copy, MAIL_FROM_ITEM)) {
    SMLSTraceLogText(RPT_TR, task, "ZDBItemIsPresent(FROM) failed.  TBD: make this message dead!");
  } else {
    // The old sender is kept in name to become the recipient. Its item is removed because the
    // report gets this server as From further down.
    WORD n = ZDBItemGetText(copy, MAIL_FROM_ITEM, name, sizeof name);
    if (n == 0)
      SMLSTraceLogText(RPT_TR, task, "From of length 0");
    else
      ZDBItemDelete(copy, MAIL_FROM_ITEM, kNul);
    // "user" and "Sales" become "user@Sales": 4 + 1 + 5 characters, which with the NUL must fit
    // RPT_TEXT. Otherwise the name is used alone. The old domain item is removed in each case.
    if (Has(copy, MAIL_FROMDOMAIN_ITEM)) {
      char dom[RPT_TEXT];
      const WORD d = ZDBItemGetText(copy, MAIL_FROMDOMAIN_ITEM, dom, sizeof dom);
      if (d == 0) {
        SMLSTraceLogText(RPT_TR, task, "FromDomain of length 0");
      } else if (n + 1u + std::strlen(dom) < RPT_TEXT) {
        // Only a whole domain: a cut one would address somebody else.
        name[n++] = '@';
        std::memcpy(name + n, dom, std::strlen(dom) + 1);
      } else {
        SMLSTraceLogText(RPT_TR, task, "FromDomain does not fit the address");
      }
      ZDBItemDelete(copy, MAIL_FROMDOMAIN_ITEM, kNul);
    }
    const char* names[1] = {name};
    HANDLE list = NULLHANDLE;
    WORD size = 0;
    // Built without the type word, since ZDBItemAppend below is given the type as an argument of
    // its own.
    sts = MTAStrArray2TextList(task, names, 1, FALSE_, &list, &size, FALSE_, nullptr);
    if (sts != NOERROR) RPT_API(task, sts, "MTAStrArray2TextList()");
    // The old recipients must go, or the report would also be sent to those it reports about.
    if (Has(copy, MAIL_RECIPIENTS_ITEM) && (sts = ZDBItemDelete(copy, MAIL_RECIPIENTS_ITEM, kNul)) != NOERROR)
      RPT_API(task, sts, "ZDBItemDelete(Recipients)");
    if (list != NULLHANDLE) {
      const void* p = OSLockObject(list);
      sts = p ? ZDBItemAppend(copy, ITEM_SUMMARY, MAIL_RECIPIENTS_ITEM, kNul, TYPE_TEXT_LIST, p, size) : RPT_ERR_LOCK;
      if (sts != NOERROR) RPT_API(task, sts, "ZDBItemAppend(Recipients)");
      OSUnlockObject(list);
      // Unlike an append by block id, this one leaves the list with us, so it is freed on success
      // as well.
      OSMemFree(list);
    }
  }
  if ((sts = ZDBItemSetText(copy, MAIL_FROM_ITEM, b->serverName, kNul)) != NOERROR) RPT_API(task, sts, "ZDBItemSetText(From)");
  // A text list, as the header item of that name is everywhere else.
  if ((sts = ZDBItemCreateTextList(copy, MAIL_FROMDOMAIN_ITEM, b->domain, kNul)) != NOERROR)
    RPT_API(task, sts, "ZDBItemCreateTextList(FromDomain)");
  BLOCKID item{}, value{};
  DWORD len = 0;
  WORD type = 0, flags = 0;
  if (ZDBItemInfo(copy, MAIL_SUBJECT_ITEM, kNul, &item, &type, &value, &len) == NOERROR &&
      ZDBItemQuery(copy, item, nullptr, 0, nullptr, &flags, &type, &value, &len) == NOERROR && len >= 2) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (p != nullptr) {
      // The value begins with a two-byte type word, which the append below takes separately: of 12
      // bytes, 10 are data. They are copied out so that the block is unlocked before the note
      // changes.
      std::string data(reinterpret_cast<const char*>(p + value.block + 2), len - 2);
      OSUnlockObject(value.pool);
      // The signed flag is cleared, because the new item is not part of what was signed.
      if ((sts = ZDBItemAppend(copy, flags & ~ITEM_SIGN, "OriginalSubject", kNul, type, data.data(), len - 2)) != NOERROR)
        RPT_API(task, sts, "ZDBItemAppend(OriginalSubject)");
    }
  } else {
    SMLSTraceLogText(RPT_TR, task, "MTAItemInfo() failed, no Subject, continuing");
  }
  if ((sts = MTAItemAppendTDRange(task, copy, MAIL_ROUTETIMES_ITEM, nullptr, nullptr)) != NOERROR)
    RPT_API(task, sts, "MTAItemAppendTDRange()");
  DWORD id[2] = {0, 0};
  // All changes to copy must be made before this point. If posting fails, nothing is tracked.
  sts = RPTPostTavornMsg(task, copy, id);
  if (sts != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, task, sts, TXT_POST_NON_DELIVERY_REPORT);
    return sts;
  }
  SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_RPT_POSTED, "Tavorn message Id", IdText(id),
               b->serverName);
  const BYTE code = 5;
  const WORD code1 = TXT_TRACK_RECIPIENT_ACTIVITY.number, code2 = TXT_TRACK_REPORT_SENT.number;
  // Tracking comes after the post, so only reports really handed to the router are recorded. name
  // holds the sender's address and intended the first failed recipient.
  const STATUS t = RPTMsgtRecipientActivity(task, b->serverName, nullptr, nullptr, intended, name, nullptr, &code,
                                            &code1, &code2, 2);
  // The report is already posted, so a tracking error is logged without changing the result.
  if (t != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, task, 0, MTAPlainText::OfStatus(t));
    RPTMsgtRecipientActivity(task, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  return NOERROR;
}

// Makes a text list of the names; with prefix it starts with the type word. The caller owns *list
// and has to test it as well as the result, because a list without entries comes back as null with
// NOERROR. With lookup, names are replaced by their resolved form, and those that fail are left
// out.
STATUS MTAStrArray2TextList(MTATaskCookie task, const char* const* names, int count, BOOL prefix, HANDLE* list,
                            WORD* size, BOOL lookup, HANDLE* statuses) {
  *list = NULLHANDLE;
  *size = 0;
  if (statuses) *statuses = NULLHANDLE;
  void* p = nullptr;
  STATUS sts = ListAllocate(0, 0, prefix, list, &p, size);
  if (sts != NOERROR) {
    RPT_API(task, sts, "ListAllocate()");
    *list = NULLHANDLE;
    return sts;
  }
  // ListAllocate returns the block locked, but ListAddEntry works by handle, so the lock is
  // dropped at once.
  OSUnlockObject(*list);
  HANDLE hStatus = NULLHANDLE;
  WORD* st = nullptr;
  if (lookup) {
    // One WORD for each name, and at least one, so that a count of 0 does not ask for an empty
    // block.
    sts = OSMemAlloc(mtaGetTaskGSMsig(task) | 0x8000, static_cast<DWORD>(sizeof(WORD) * (count > 0 ? count : 1)),
                     &hStatus);
    if (sts != NOERROR) {
      RPT_API(task, sts, "OSMemAlloc()");
      OSMemFree(*list);
      *list = NULLHANDLE;
      *size = 0;
      return sts;
    }
    // Stays locked through the loop, which writes into it; each way out must unlock it before it
    // is freed or handed over.
    st = static_cast<WORD*>(OSLockObject(hStatus));
    if (st == nullptr) {
      RPT_API(task, RPT_ERR_LOCK, "OSLockObject()");
      OSMemFree(hStatus);
      OSMemFree(*list);
      *list = NULLHANDLE;
      *size = 0;
      return NOERROR;
    }
  }
  // The position in the list, which differs from i once a name is skipped: if the second of three
  // fails, the third goes to position 1.
  WORD added = 0;
  for (int i = 0; i < count; ++i) {
    const char* text = names[i];
    char resolved[MAIL_TEXT_SIZE] = "";
    if (lookup) {
      const STATUS ls = MailLookupAddress(names[i], resolved);
      st[i] = ls;
      if (ls != NOERROR) {
        // These two statuses are not traced, but like the others they are kept in st for the
        // caller.
        if (ls != 4356 && ls != 4357) RPT_API(task, ls, "MailLookupAddress()");
        continue;
      }
      text = resolved;
    }
    sts = ListAddEntry(*list, prefix, size, added, text, Len(text));
    if (sts != NOERROR) {
      RPT_API(task, sts, "ListAddEntry()");
      // Nothing half built leaves the function: both blocks are freed and *statuses stays null.
      if (hStatus) {
        OSUnlockObject(hStatus);
        OSMemFree(hStatus);
      }
      OSMemFree(*list);
      *list = NULLHANDLE;
      *size = 0;
      return sts;
    }
    ++added;
  }
  if (hStatus) {
    // Handed over unlocked; the caller locks, reads and frees it, as RPTComposeAdminMsg does.
    // Without a taker it is freed here.
    OSUnlockObject(hStatus);
    if (statuses)
      *statuses = hStatus;
    else
      OSMemFree(hStatus);
  }
  // This happens with count 0 or when no name could be resolved; in the second case the statuses
  // are still returned.
  if (added == 0) {
    OSMemFree(*list);
    *list = NULLHANDLE;
    *size = 0;
  }
  return NOERROR;
}

// Copies length bytes, type word included, into a block of its own with the data at offset 0. The
// caller owns copy->pool. After an error the copy is empty.
STATUS MTACopyBid2Bid(MTATaskCookie task, BLOCKID value, DWORD length, BLOCKID* copy, DWORD* copyLength) {
  *copy = BLOCKID{};
  *copyLength = 0;
  HANDLE h = NULLHANDLE;
  // Length 0 still gets a block of one byte, so the handle is valid.
  STATUS sts = OSMemAlloc(mtaGetTaskGSMsig(task) | 0x8000, length ? length : 1, &h);
  if (sts != NOERROR) {
    RPT_API(task, sts, "OSMemAlloc()");
    return sts;
  }
  const BYTE* src = static_cast<const BYTE*>(OSLockObject(value.pool));
  BYTE* dst = static_cast<BYTE*>(OSLockObject(h));
  if (src == nullptr || dst == nullptr) {
    // Either lock may have worked, so only the one that did is undone.
    if (src) OSUnlockObject(value.pool);
    if (dst) OSUnlockObject(h);
    OSMemFree(h);
    RPT_API(task, RPT_ERR_LOCK, "OSLockObject()");
    return RPT_ERR_LOCK;
  }
  // The source value may start anywhere in its pool, hence the offset.
  std::memcpy(dst, src + value.block, length);
  OSUnlockObject(value.pool);
  OSUnlockObject(h);
  *copy = BLOCKID{h, 0};
  *copyLength = length;
  return NOERROR;
}

// Adds one range to a time range item, creating the item if needed. A null end means now; a null
// start means the end of the last range, or now without one. With 10:00-10:05 in the item and a
// call at 10:07, 10:05-10:07 is added. A value of the wrong shape gives RPT_ERR_CONFIG.
STATUS MTAItemAppendTDRange(MTATaskCookie task, HANDLE note, const char* name, const TIMEDATE* start,
                            const TIMEDATE* end) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  std::string data;  // the value without its type word
  TIMEDATE lower = start ? *start : now;
  BLOCKID value{};
  DWORD len = 0;
  const bool present = ZDBItemInfo(note, name, kNul, nullptr, nullptr, &value, &len) == NOERROR;
  if (present) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
    // The type word and the range header must both be there before they are read.
    if (p == nullptr || len < 2 + sizeof(ZDB_RANGE)) {
      if (p) OSUnlockObject(value.pool);
      return RPT_ERR_CONFIG;
    }
    data.assign(reinterpret_cast<const char*>(p + value.block + 2), len - 2);
    OSUnlockObject(value.pool);
    ZDB_RANGE r;
    // Copied out rather than cast, as the bytes of the string need not be aligned for the struct.
    std::memcpy(&r, data.data(), sizeof r);
    // Single times would stand between the header and the ranges and shift the offsets used below,
    // so such a value is refused.
    if (r.ListEntries != 0) {
      SMLSTraceLogText(RPT_TR, task, "MTAItemAppendTDRange() was given a list of TIMEDATEs!");
      return RPT_ERR_CONFIG;
    }
    // The header's count is believed only if the value has that many pairs of times.
    if (data.size() < sizeof r + r.RangeEntries * 2 * sizeof(TIMEDATE)) return RPT_ERR_CONFIG;
    if (!start && r.RangeEntries > 0)
      std::memcpy(&lower, data.data() + sizeof r + (r.RangeEntries * 2 - 1) * sizeof(TIMEDATE), sizeof lower);
    // Cuts off anything behind the last range, so that the new pair follows it directly and the
    // raised count fits.
    data.resize(sizeof r + r.RangeEntries * 2 * sizeof(TIMEDATE));
    r.RangeEntries++;
    std::memcpy(data.data(), &r, sizeof r);
  } else {
    // A new item starts with no single times and one range.
    const ZDB_RANGE r{0, 1};
    data.assign(reinterpret_cast<const char*>(&r), sizeof r);
  }
  const TIMEDATE upper = end ? *end : now;
  data.append(reinterpret_cast<const char*>(&lower), sizeof lower);
  data.append(reinterpret_cast<const char*>(&upper), sizeof upper);
  // The old item goes only when the new value is complete; the early returns above leave it
  // unchanged.
  if (present) ZDBItemDelete(note, name, kNul);
  const STATUS sts = ZDBItemAppend(note, ITEM_SUMMARY, name, kNul, TYPE_TIME_RANGE, data.data(),
                                   static_cast<DWORD>(data.size()));
  if (sts != NOERROR) RPT_API(task, sts, "ZDBItemAppend()");
  return NOERROR;
}

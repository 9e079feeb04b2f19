// The failures of one message and the non-delivery request that reports
// them: failed recipients with their reasons and texts, the reason of a
// message that fails as a whole, the request itself (an outbound queue
// message in state 9 or 10), and the envelope of a message that is itself
// a Tavorn non-delivery report.
#include <cstring>

#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

// Collects what went wrong with one message and turns it into a single queue request.
// OCInitNDRHandling empties the state, OCNDRRecipient and OCNDRMessage record failures in it,
// OCNDRDue tells whether a report is needed, OCIssueNDR builds it and OCTermNDRHandling frees the
// lists. Failed recipients are kept as positions in the list at m.recipValue, so that value must
// stay the same from recording to issuing.
inline constexpr char kTextSeparator[] = "; ";

}  // namespace

// Overwrites the pointers without freeing them, so OCTermNDRHandling must have run for the message
// before.
STATUS OCInitNDRHandling(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  m.failed = nullptr;
  m.reason = 0;
  m.failTexts = nullptr;
  m.originatorUsed = 0;
  return NOERROR;
}

// Records the recipient before its text: if storing the text fails, the failure itself is still on
// the list.
STATUS OCNDRRecipient(int task, WORD index, WORD reason, const char* text) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // The array is created with the first failure; until then null stands for no failed recipients.
  if (m.failed == nullptr && (m.failed = DACreate(sizeof(OC_NDR_ENTRY), 10)) == nullptr) {
    SMLSTraceLogText(OC_TR, task, "DACreate");
    return OC_STS_NOMEM;
  }
  const OC_NDR_ENTRY entry{reason, index};
  if (!DAAddEntry(&m.failed, &entry)) {
    SMLSTraceLogText(OC_TR, task, "DAAddEntry");
    return OC_STS_NOMEM;
  }
  if (text == nullptr || *text == '\0') return NOERROR;
  const DWORD add = static_cast<DWORD>(std::strlen(text));
  if (m.failTexts == nullptr) {
    m.failTexts = static_cast<char*>(OCMemAlloc(task, OC_MT_FAILTEXT, add + 1));
    if (m.failTexts == nullptr) return OC_STS_NOMEM;
    std::memcpy(m.failTexts, text, add + 1);
    return NOERROR;
  }
  const DWORD old = static_cast<DWORD>(std::strlen(m.failTexts));
  // Room for the old text, the two separator characters, the new text and the NUL. Adding "cde" to
  // "ab" asks for 2 + 2 + 3 + 1 = 8 bytes, and "cde" is copied to offset 4.
  char* grown = static_cast<char*>(OCMemRealloc(task, m.failTexts, old + 2 + add + 1));
  if (grown == nullptr) {
    m.failTexts = nullptr;  // the failed resize has freed the old block
    return OC_STS_NOMEM;
  }
  std::memcpy(grown + old, kTextSeparator, 2);
  std::memcpy(grown + old + 2, text, add + 1);
  m.failTexts = grown;
  return NOERROR;
}

// Keeps one reason per message; a later call replaces the earlier. If ERR yields 0, OCNDRDue sees
// no failure of the message.
STATUS OCNDRMessage(int task, WORD reason) {
  OCContext(task)->m.reason = ERR(reason);
  return NOERROR;
}

BOOL OCNDRDue(int task) {
  const OC_MSG_STATE& m = OCContext(task)->m;
  return m.reason != 0 || (m.failed != nullptr && DAGetNumberOfEntries(m.failed) > 0);
}

// Builds the request in order: create, recipients, report data, close. After a successful create,
// each failure discards the request before returning.
STATUS OCIssueNDR(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  WQMsg req;
  STATUS err = WQOutbCreateMessage(&oc->wq, &req);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbCreateMessage");
    return err;
  }
  const DWORD n = m.failed ? DAGetNumberOfEntries(m.failed) : 0;
  if (n > 0) {
    const void* list = OSLockBlock(m.recipValue);
    if (list == nullptr) {
      SMLSTraceLogText(OC_TR, task, "OSLockBlock");
      WQOutbDiscardMessage(&req);
      return OC_STS_LOCK;
    }
    // The block stays locked during the loop because text is read from the list for each append.
    // The first error ends the loop, and the unlock comes before that error is handled.
    for (DWORD i = 0; i < n && err == NOERROR; ++i) {
      const auto* e = static_cast<const OC_NDR_ENTRY*>(DAGetEntry(m.failed, static_cast<WORD>(i)));
      char* text = nullptr;
      WORD len = 0;
      err = ListGetText(list, TRUE_, e->index, &text, &len);
      if (err == NOERROR) err = WQOutbAppendRecipientsList(&req, "", 0, "", 0, text, len, 0, e->reason);
      if (err != NOERROR) OC_TRACE(task, err, "WQOutbAppendRecipientsList");
    }
    OSUnlockBlock(m.recipValue);
    if (err != NOERROR) {
      WQOutbDiscardMessage(&req);
      return err;
    }
  }
  // The last argument is true only if the message failed as a whole, not just for some recipients.
  err = WQOutbSetNDRInfoExt(&req, m.noteID, m.reason, m.failTexts, m.reason != 0 ? TRUE_ : FALSE_);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbSetNDRInfo");
    WQOutbDiscardMessage(&req);
    return err;
  }
  err = WQOutbCloseMessage(&req);
  if (err != NOERROR) {
    OC_TRACE(task, err, "WQOutbCloseMessage");
    WQOutbDiscardMessage(&req);
  }
  return err;
}

// Releases both lists even if the first release fails, and returns the first error. Cleared
// pointers make a repeated call do nothing.
STATUS OCTermNDRHandling(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  STATUS err = NOERROR;
  if (m.failed != nullptr && !DADestroy(m.failed)) {
    SMLSTraceLogText(OC_TR, task, "DADestroy");
    err = OC_STS_FREE;
  }
  m.failed = nullptr;
  if (m.failTexts != nullptr) {
    const STATUS fe = OCMemFree(task, m.failTexts);
    m.failTexts = nullptr;
    if (err == NOERROR) err = fe;
  }
  return err;
}

STATUS OCSetupForTavornNDR(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  WORD type = 0;
  BLOCKID value{};
  STATUS err = ZDBItemInfo(m.note, OCRowCStr(OCR_ITEM_SMTPORIGINATOR), 0xFFFF, nullptr, &type, &value, nullptr);
  // A note without this item is an ordinary message, so the state stays as it is.
  if (err == ERR_ZDB_ITEM_NOT_FOUND) return NOERROR;
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBItemInfo");
    return err;
  }
  if (type != TYPE_TEXT_LIST && type != TYPE_TEXT) return NOERROR;
  const void* list = OSLockBlock(value);
  if (list == nullptr) return OC_STS_LOCK;
  char* text = nullptr;
  WORD len = 0;
  err = ListGetText(list, TRUE_, 0, &text, &len);
  const WORD count = ListGetNumEntries(list, TRUE_);
  // From here on only the length, the count and the status are used, not the text pointer.
  OSUnlockBlock(value);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ListGetText");
    return OCMsgFail(err);
  }
  // An empty first entry changes nothing. Otherwise this value replaces the recipient list, so it
  // must be set before failures are recorded by position.
  if (len > 0) {
    m.originatorUsed = 1;
    m.recipValue = value;
    m.recipCount = count;
  }
  return NOERROR;
}

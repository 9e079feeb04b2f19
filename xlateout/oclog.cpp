// The server-log lines of the message conversion, the failure traces, the
// optional conversion-time trace and the message-tracking calls made for
// each committed copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "mta_ctx.h"
#include "mta_log.h"
#include "oc.h"
#include "ossettings.h"
#include "osmem.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdblist.h"

// Passes the status, call name and source position on to the trace log. The path is cut after its
// last slash, so "xlateout/oclog.cpp" is traced as "oclog.cpp"; a path without a slash goes out
// whole.
STATUS OCTraceAPI(int task, STATUS status, const char* call, int line, const char* file) {
  const char* base = std::strrchr(file, '/');
  return SMLSTraceLogAPI(OC_TR, task, status, call, line, base ? base + 1 : file);
}

// Logs one line per recipient of each copy. A copy holds only WORD indexes into the text list in
// m.recipValue, so that block stays locked for the whole walk. The first failure ends both loops
// and is returned.
STATUS OCLogMsgCnvSuccess(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  const void* list = OSLockBlock(m.recipValue);
  if (list == nullptr) return OC_STS_LOCK;
  STATUS err = NOERROR;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr && err == NOERROR; c = c->next) {
    // A copy without a recipient array counts as zero entries and is passed over.
    const DWORD n = c->recips ? DAGetNumberOfEntries(c->recips) : 0;
    for (DWORD i = 0; i < n && err == NOERROR; ++i) {
      const WORD index = *static_cast<const WORD*>(DAGetEntry(c->recips, static_cast<WORD>(i)));
      char* text = nullptr;
      WORD len = 0;
      err = ListGetText(list, TRUE_, index, &text, &len);
      if (err != NOERROR) {
        OC_TRACE(task, err, "ListGetText");
        break;
      }
      // Built from pointer and length, so the list entry needs no terminating NUL.
      const std::string recipient(text, len);
      err = SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, NOERROR, TXT_MESSAGE_CONVERTED, m.key, recipient);
    }
  }
  // The break above leaves only the inner loop and err stops the outer one, so a failed lookup
  // still gets here and releases the lock.
  OSUnlockBlock(m.recipValue);
  return err;
}

// The status logged is m.reason, which must be set before this call.
STATUS OCLogMsgCnvFailure(int task) {
  OC_CONTEXT* oc = OCContext(task);
  return SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, oc->m.reason, TXT_MESSAGE_COULD_NOT_CONVERTED, oc->m.key);
}

STATUS OCLogRecipAddressFailure(int task, const char* recipient, const char* explanation) {
  OC_CONTEXT* oc = OCContext(task);
  const STATUS err = SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, OC_STS_UNROUTABLE, TXT_RECIPIENT_NOT_ROUTED_LOG,
                                  oc->m.key, recipient, explanation);
  if (err != NOERROR) OC_TRACE(task, err, "SMLSQuickLog");
  return err;
}

STATUS OCLogStartTimer(int /*task*/, TIMEDATE* start) {
  OSCurrentTIMEDATE(start);
  return NOERROR;
}

// With the setting at zero it returns before start is read.
STATUS OCLogTimeDiff(int task, const TIMEDATE* start, const char* label) {
  if (OSSettingNumber(OS_SET_OCH_DEBUG_TIMER) == 0) return NOERROR;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  const DWORD diff = TimeExtractTicks(&now) - TimeExtractTicks(start);
  // A tick is a hundredth of a second, so the literal 0 after the number turns ticks into
  // milliseconds: 25 ticks print as 250ms.
  SMLSTraceLogText(OC_TR, task, "%s%lu0ms", label, static_cast<unsigned long>(diff));
  return NOERROR;
}

// Reports the copy as received first, then its conversion; if the first call fails the second is
// not made.
STATUS OCTrackUniqueMsg(int task, OC_UNIQUE_MSG* copy) {
  OC_CONTEXT* oc = OCContext(task);
  // Each copy is given an equal share of the bytes, rounded down: 1000 bytes in 3 copies give 333.
  // The test avoids a division by zero.
  const DWORD size = oc->m.copies ? oc->bytes / oc->m.copies : oc->bytes;
  STATUS err = SMLSMsgtMessageReceived(oc->serverName, oc->m.key, copy->wqID, oc->m.from, "", "N", size,
                                       TXT_TRACK_MESSAGE_RECEIVED.number, TXT_TRACK_RECEIVED_BY_MTA.number);
  if (err != NOERROR) {
    OC_TRACE(task, err, "SMLSMsgtMessageReceived");
    return err;
  }
  char conversion[258];
  char title[258];
  OSLoadString(mtaGetTaskHModule(task), TXT_CONVERSION.number, conversion, sizeof conversion);
  OSLoadString(mtaGetTaskHModule(task), TXT_WQ_OUTB_TITLE.number, title, sizeof title);
  err = SMLSMsgtRecipientActivity(title, copy->msgID, copy->wqID, "", "", conversion, 1,
                                  TXT_TRACK_RECIPIENT_ACTIVITY.number, TXT_TRACK_CONVERTED.number);
  if (err != NOERROR) OC_TRACE(task, err, "SMLSMsgtRecipientActivity");
  return err;
}

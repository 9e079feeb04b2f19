// The two queue databases as the tasks open them: names from the string
// table, open and close for the tasks and for house-keeping, WQInit and
// WQClose of the controller, and the small context helpers shared by the
// task-level files.
#include <cstring>

#include "ossettings.h"
#include "osstatus.h"
#include "wq_api.h"
#include "wq_internal.h"

namespace {

BOOL LoadText(STATUS number, char* buffer, WORD size) {
  std::memset(buffer, 0, size);
  return OSLoadString(NULLHANDLE, number, buffer, size) != 0 ? TRUE_ : FALSE_;
}

STATUS OpenTaskQueue(BOOL inbound, BOOL fileOnly, WQSQueue* queue) {
  const STATUS failure = inbound ? ERR_WQ_INB_OPEN : ERR_WQ_OUTB_OPEN;
  queue->hDB = NULLHANDLE;
  WQSQueueNames names{};
  if (fileOnly) {
    if (!LoadText(inbound ? WQ_STR_INB_FILE : WQ_STR_OUTB_FILE, names.file, WQ_NAME_BUF)) return failure;
  } else if (WQLoadQueueNames(inbound, &names) != NOERROR) {
    return failure;
  }
  return WQSOpenQueueForWrite(&names, 0, queue) == NOERROR ? NOERROR : failure;
}

// Makes sure one queue database exists.
STATUS EnsureQueue(BOOL inbound) {
  WQSQueueNames names{};
  if (WQLoadQueueNames(inbound, &names) != NOERROR) return ERR_WQ_INIT;
  WQSQueue queue{};
  const STATUS sts = WQSOpenQueueForRead(&names, 0, &queue);
  if (sts == NOERROR) return WQSCloseQueueForRead(&queue) == NOERROR ? NOERROR : ERR_WQ_CREATE;
  if (ERR(sts) == ERR_WQ_NO_QUEUE) return WQSCreateQueue(&names) == NOERROR ? NOERROR : ERR_WQ_CREATE;
  return sts;
}

}  // namespace

STATUS WQLoadQueueNames(BOOL inbound, WQSQueueNames* names) {
  std::memset(names, 0, sizeof *names);
  const BOOL ok = LoadText(inbound ? WQ_STR_INB_FILE : WQ_STR_OUTB_FILE, names->file, WQ_NAME_BUF) &&
                  LoadText(inbound ? WQ_STR_INB_TEMPLATE : WQ_STR_OUTB_TEMPLATE, names->templ, WQ_NAME_BUF) &&
                  LoadText(inbound ? WQ_STR_INB_TITLE : WQ_STR_OUTB_TITLE, names->title, WQ_TITLE_BUF);
  return ok ? NOERROR : ERR_WQ_INIT;
}

STATUS WQInit() {
  if (WQSGlobalInit() != NOERROR) return ERR_WQ_INIT;
  STATUS sts = EnsureQueue(TRUE_);
  // Any other failure to open the inbound queue is passed over here: the
  // tasks that use it report it when they open it.
  if (sts == ERR_WQ_INIT || sts == ERR_WQ_CREATE) return sts;
  return EnsureQueue(FALSE_);
}

STATUS WQClose() { return WQSGlobalClose() == NOERROR ? NOERROR : ERR_WQ_CLOSE; }

STATUS WQInbOpenMessageQueue(WQSQueue* queue) { return OpenTaskQueue(TRUE_, FALSE_, queue); }
STATUS WQOutbOpenMessageQueue(WQSQueue* queue) { return OpenTaskQueue(FALSE_, FALSE_, queue); }
STATUS WQInbCloseMessageQueue(WQSQueue* queue) { return WQSCloseQueueForWrite(queue); }
STATUS WQOutbCloseMessageQueue(WQSQueue* queue) { return WQSCloseQueueForWrite(queue); }

STATUS WQInbHKOpenMessageQueue(WQSQueue* queue) { return OpenTaskQueue(TRUE_, TRUE_, queue); }
STATUS WQOutbHKOpenMessageQueue(WQSQueue* queue) { return OpenTaskQueue(FALSE_, TRUE_, queue); }
STATUS WQInbHKCloseMessageQueue(WQSQueue* queue) { return WQSCloseQueueForWrite(queue); }
STATUS WQOutbHKCloseMessageQueue(WQSQueue* queue) { return WQSCloseQueueForWrite(queue); }

// ---- Context helpers ----------------------------------------------------------

STATUS WQOpenStreamsForRead(WQMsg* msg) {
  static const char* const names[3] = {WQ_STREAM_PREHEADER, WQ_STREAM_BODYHEADER, WQ_STREAM_BODY};
  for (int i = 0; i < 3; ++i) {
    const STATUS sts = WQSOpenDataStreamBlock(&msg->wqs, names[i], &msg->streams[i]);
    if (sts != NOERROR) {
      WQCloseStreams(msg);
      return sts;
    }
  }
  return NOERROR;
}

void WQCloseStreams(WQMsg* msg) {
  for (auto& dsb : msg->streams) WQSCloseDataStreamBlock(&dsb);
}

STATUS WQReleaseMsgExtras(WQMsg* msg) {
  WQCloseStreams(msg);
  STATUS sts = NOERROR;
  if (msg->msgRecord == nullptr && msg->recipIndex != nullptr) {
    if (!DADestroy(msg->recipIndex)) sts = ERR_WQ_INDEX;
  }
  msg->recipIndex = nullptr;
  return sts;
}

BOOL WQDebugOn() { return OSSettingNumber(OS_SET_DEBUG_WQ) ? TRUE_ : FALSE_; }

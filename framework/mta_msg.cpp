// Inter-task messages over the core's message queues: MTAPutMsg,
// MTAMultiWait (waits sliced to 5 s so a pending quit is seen), MTAFlushMsgs.
//
// A payload larger than 4 bytes travels in a GSM block: the code byte of the
// command word becomes 0x1B, the data field holds the block handle (bytes
// 0-1) and the original code byte (byte 2), so that the receiver can give
// the sender's command back.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osmq.h"
#include "osstatus.h"

namespace {
// Carries commands and small payloads between tasks, and lets a waiting task notice that it should
// stop. MTAPutMsg builds a fixed-size message and moves a larger payload into a shared block;
// MTAMultiWait takes the message off, undoes that step and frees the block. The cookie kept here
// is set by MTAIPCInit and shared by every wait in the process; until it is set, only a quit
// pending on the queue itself ends a wait early.
MTATaskCookie g_ipcCookie = NULLTASKCONTEXT;  // task whose quit_now the waits watch

bool taskQuitNow() {
  return g_ipcCookie != NULLTASKCONTEXT && mtaIsValidTask(g_ipcCookie) &&
         mtaGetQuitNowFlag(g_ipcCookie) != 0;
}

// MTAPutMsg allocates and MTAMultiWait frees under this same owner, the root task rather than the
// sending one. Without a valid root task the owner is NULLTASKCONTEXT.
MTATaskCookie payloadOwner() {
  if (pGlobCtx != nullptr && mtaIsValidTask(pGlobCtx->rootCookie)) return pGlobCtx->rootCookie;
  return NULLTASKCONTEXT;
}
}  // namespace

STATUS MTAIPCInit(MTATaskCookie cookie) {
  if (pGlobCtx == nullptr) return MTA_ERR_NOGLOBAL;
  g_ipcCookie = cookie;
  return NOERROR;
}

STATUS MTAPutMsg(MTATaskCookie sender, MQHANDLE queue, DWORD qcmd, WORD size, const void* data) {
  MTA_ASSERT(sender != NULLTASKCONTEXT);
  if (queue == 0) return ERR_TERMINATING;

  MTAMsg msg{};
  msg.sender = static_cast<DWORD>(sender);
  msg.sendTime = MTAGetMsSinceStartup();
  msg.qcmd = qcmd;
  void* block = nullptr;
  // Exactly 4 bytes still fit in the message; 5 or more need a block. With null data neither
  // branch runs, and the command goes out with zeroed data whatever the size says.
  if (size > sizeof msg.data && data != nullptr) {
    block = MTAMalloc(size, payloadOwner(), MTA_GSM_SHARED);
    if (block == nullptr) return ERR_SHARED_MEMORY_FULL;
    std::memcpy(block, data, size);
    const HANDLE h = MTAGetGSMHandle(block);
    std::memcpy(msg.data, &h, sizeof h);
    // The code must be saved before the command word is rewritten. For example, 0x01300000 stores
    // 0x30 here and becomes 0x011B0000; the receiver shifts 0x30 back up and reports 0x300000.
    msg.data[2] = static_cast<BYTE>((qcmd & QCMD_CODE_MASK) >> 16);
    msg.qcmd = (qcmd & ~QCMD_CODE_MASK) | QCMD_GSM_DATA;
  } else if (size > 0 && data != nullptr) {
    std::memcpy(msg.data, data, size);
  }

  const STATUS st = MQPut(queue, 0, &msg, sizeof msg, 0);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_IPC, sender, st, "MQPut () in MTAPutMsg ()", __LINE__, __FILE__);
    // The receiver never sees the block: give it back.
    if (block != nullptr) MTAFreeGSM(block, payloadOwner());
  }
  return st;
}

STATUS MTAMultiWait(DWORD timeoutMs, MQHANDLE queue, MTATaskCookie* sender, DWORD* sendTime,
                    DWORD* code, WORD bufferSize, void* buffer, WORD* length) {
  MTA_ASSERT(sender != nullptr && length != nullptr);
  *sender = NULLTASKCONTEXT;
  if (sendTime) *sendTime = 0;
  if (code) *code = 0;
  *length = 0;
  if (queue == 0) return ERR_TERMINATING;

  // A task already told to quit gets one last wait of 1 ms instead of the full timeout.
  DWORD remaining = taskQuitNow() ? 1 : timeoutMs;
  MTAMsg msg{};
  WORD got = 0;
  STATUS st;
  for (;;) {
    if (MQIsQuitPending(queue)) {
      SMLSTraceLogText(MTA_TRACE_IPC, NULLTASKCONTEXT, "MQIsQuitPending() just started working!!!");
      return ERR_MQ_QUITTING;
    }
    // A timeout of 12000 ms runs as slices of 5000, 5000 and 2000. A timeout of exactly 5000 is
    // already the last slice, so no empty slice follows it.
    const DWORD slice = std::min(remaining, MTA_WAIT_SLICE_MS);
    const bool last = remaining <= MTA_WAIT_SLICE_MS;
    if (!last) remaining -= MTA_WAIT_SLICE_MS;
    got = 0;
    st = MQGet(queue, &msg, sizeof msg, MQ_WAIT_FOR_MSG, slice, &got);
    if (taskQuitNow()) return ERR_MQ_QUITTING;  // a message of this slice is dropped
    if (st == ERR_MQ_TIMEOUT && !last) continue;
    break;
  }
  // These expected results go back untraced and without STS_REPORTED, so that callers can compare
  // them by plain equality, as the task loop does.
  if (st == ERR_TERMINATING || st == ERR_MQ_TIMEOUT || st == ERR_MQ_EMPTY ||
      st == ERR_MQ_QUITTING)
    return st;
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_IPC, NULLTASKCONTEXT, st, "MQGet () in MTAMultiWait ()", __LINE__,
                    __FILE__);
    return static_cast<STATUS>(st | STS_REPORTED);
  }

  if (sendTime) *sendTime = msg.sendTime;
  if (code) *code = msg.qcmd & QCMD_CODE_MASK;
  *sender = static_cast<MTATaskCookie>(msg.sender);

  if ((msg.qcmd & QCMD_CODE_MASK) == QCMD_GSM_DATA) {
    HANDLE h = 0;
    std::memcpy(&h, msg.data, sizeof h);
    if (code) *code = static_cast<DWORD>(msg.data[2]) << 16;
    // Leaves an empty string in the buffer if one of the failures below returns before the payload
    // is copied.
    if (buffer != nullptr && bufferSize > 0) static_cast<char*>(buffer)[0] = '\0';
    if (h == NULLHANDLE) {
      const char* name = mtaIsValidTask(*sender) ? mtaGetTaskName(*sender) : "";
      SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0,
                       "Task %s just sent this task a NULLHANDLE in a QCMD.", name);
      // The message has been used up although the result reads as an empty queue; sender, send
      // time and code are already filled in.
      return ERR_MQ_EMPTY;
    }
    void* block = MTALockGSMHandle(h);
    if (block == nullptr) return static_cast<STATUS>(ERR_BAD_HANDLE | STS_REPORTED);
    const DWORD blockSize = MTAGetGSMSize(block);
    // A 300-byte block with a 256-byte buffer copies 256 bytes, reports that length and returns
    // MTA_ERR_PAYLOAD_CUT. The block is freed all the same, so the rest cannot be fetched later. A
    // null buffer counts as size 0.
    const DWORD n = std::min<DWORD>(blockSize, buffer ? bufferSize : 0);
    if (n > 0) std::memcpy(buffer, block, n);
    if (MTAFreeGSM(block, payloadOwner()) == 0)
      SMLSTraceLogText(MTA_TRACE_IPC, NULLTASKCONTEXT, "MTAFreeGSM() in MTAMultiWait() Failed");
    *length = static_cast<WORD>(n);
    return blockSize > n ? MTA_ERR_PAYLOAD_CUT : NOERROR;
  }

  // The 12 bytes are the three DWORDs ahead of the data. MTAPutMsg sends all 16 bytes, so the
  // length comes out as 4 even for a 1-byte payload; the sender's own size does not travel.
  const WORD dataLen = got > 12 ? static_cast<WORD>(got - 12) : 0;
  const WORD n = buffer ? std::min<WORD>(dataLen, bufferSize) : 0;
  if (n > 0) std::memcpy(buffer, msg.data, n);
  *length = n;
  return NOERROR;
}

// Goes on until the queue reports that it is empty or quitting, so messages put during the drain
// are taken as well. A queue handle of 0 counts as success here, unlike in MTAPutMsg.
STATUS MTAFlushMsgs(MQHANDLE queue) {
  if (queue == 0 || MQGetCount(queue) == 0) return NOERROR;
  for (;;) {
    MTAMsg msg{};
    WORD got = 0;
    const STATUS st = MQGet(queue, &msg, sizeof msg, MQ_NO_WAIT, 1, &got);
    // A quitting queue gives nothing more either.
    if (st == ERR_MQ_EMPTY || st == ERR_MQ_TIMEOUT || st == ERR_MQ_QUITTING) break;
    if (st != NOERROR) {
      SMLSTraceLogAPI(MTA_TRACE_IPC, NULLTASKCONTEXT, st, "MQGet () in MTAFlushMsgs ()",
                      __LINE__, __FILE__);
      return static_cast<STATUS>(st | STS_REPORTED);
    }
    if ((msg.qcmd & QCMD_CODE_MASK) == QCMD_GSM_DATA) {
      HANDLE h = 0;
      std::memcpy(&h, msg.data, sizeof h);
      SMLSTraceLogText(MTA_TRACE_IPC, NULLTASKCONTEXT, "Found GSM HANDLE: %08X in MQ Message",
                       static_cast<unsigned>(h));
    }
  }
  return NOERROR;
}

STATUS MTAFreezeMQ(MQHANDLE queue) {
  MQPutQuitMsg(queue);
  return NOERROR;
}

// Inter-task messages: the 16-byte MTAMsg put on per-task message queues.
//
// Offers the command codes (QCMD_*), sending (MTAPutMsg), a quit-aware
// receive (MTAMultiWait), draining a queue (MTAFlushMsgs) and the per-process
// set-up of this module (MTAIPCInit).  Receivers dispatch on QCMD & 0xFF0000;
// senders put 0x01 (0x07 for xlateout's outbound notice) into the top byte.
#pragma once

#include "tavorn_types.h"
#include "mta_ctx.h"

struct MTAMsg {
  DWORD sender;    // sender's task cookie
  DWORD sendTime;  // calendar time in seconds
  DWORD qcmd;      // command word
  BYTE data[4];    // payload, zero-filled
};
static_assert(sizeof(MTAMsg) == 16);

inline constexpr DWORD QCMD_CODE_MASK = 0x00FF0000;
inline constexpr DWORD QCMD_SENDER_MARK = 0x01000000;
inline constexpr DWORD QCMD_XLATEOUT_MARK = 0x07000000;

// Command codes as receivers see them (QCMD & QCMD_CODE_MASK).
inline constexpr DWORD QCMD_SHUTDOWN = 0x010000;
inline constexpr DWORD QCMD_ASYNC_SHUTDOWN = 0x020000;
inline constexpr DWORD QCMD_QUIT_REQUEST = 0x030000;
inline constexpr DWORD QCMD_CHILD_EXIT = 0x040000;
inline constexpr DWORD QCMD_CONFIG_REFRESH = 0x050000;
inline constexpr DWORD QCMD_GSM_DATA = 0x1B0000;
inline constexpr DWORD QCMD_OUTBOUND_PENDING = 0x1C0000;
inline constexpr DWORD QCMD_INBOUND_PENDING = 0x1D0000;
inline constexpr DWORD QCMD_RECV_COMPLETE = 0x200000;
inline constexpr DWORD QCMD_RECV_FAILED = 0x210000;
inline constexpr DWORD QCMD_CONN_REQ = 0x220000;
inline constexpr DWORD QCMD_XMIT_COMPLETE = 0x260000;
inline constexpr DWORD QCMD_XMIT_FAILED = 0x270000;
inline constexpr DWORD QCMD_DISPATCH_LIST = 0x280000;
inline constexpr DWORD QCMD_OC_CONVERT = 0x300000;
inline constexpr DWORD QCMD_IC_CONVERT = 0x310000;
inline constexpr DWORD QCMD_RPT_POLL = 0x380000;

// Bit of xlatein's task state while a conversion pass runs: a receiving
// worker sends no inbound-pending notice then, since the pass looks at the
// queue once more after clearing the bit.
inline constexpr DWORD IC_STATE_PASS_RUNNING = 1;

// The command word a sender puts: code with the sender mark.
constexpr DWORD QCMD_SEND(DWORD code) { return QCMD_SENDER_MARK | code; }

// Statuses of the core's queue calls that the framework passes on.
inline constexpr STATUS MTA_STS_TERMINATING = 413;
inline constexpr STATUS MTA_STS_TIMEOUT = 1119;
inline constexpr STATUS MTA_STS_QUEUE_EXISTS = 1121;
inline constexpr STATUS MTA_STS_QUEUE_EMPTY = 1124;
inline constexpr STATUS MTA_STS_QUIT_PENDING = 1126;

inline constexpr DWORD MTA_QUEUE_MESSAGES = 1000;
inline constexpr DWORD MTA_WAIT_SLICE_MS = 5000;

// Remembers the calling task (whose quit_now the waits watch); 13073 when
// the process has no global context.
STATUS MTAIPCInit(MTATaskCookie cookie);

// Puts one message; a queue handle of 0 gives 413 and nothing is sent.
// More than 4 bytes of data travel in a shared block (QCMD_GSM_DATA mark).
STATUS MTAPutMsg(MTATaskCookie sender, MQHANDLE queue, DWORD qcmd, WORD size,
                 const void* data);

// Waits for the next message: 0 with a message, 1119 timed out, 1124 empty,
// 1126 the task must stop, 413 no queue / terminating, 13118 payload cut.
// sender and length must be given; sendTime may be null.
STATUS MTAMultiWait(DWORD timeoutMs, MQHANDLE queue, MTATaskCookie* sender,
                    DWORD* sendTime, DWORD* code, WORD bufferSize, void* buffer,
                    WORD* length);

// Takes every message off a queue without waiting.
STATUS MTAFlushMsgs(MQHANDLE queue);

// Puts the core's quit message on a queue.
STATUS MTAFreezeMQ(MQHANDLE queue);

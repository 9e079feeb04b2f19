// Message queues.  A queue has a name unique on the server and holds up to
// its quota (at most MQ_MAX_MSGCOUNT) messages of at most MQ_MAX_MSGSIZE
// bytes.  Queues live in the shared arena, so a 32-bit queue handle is the
// same in every process of the server: any process may put on a handle that
// another opened.  The owner gets; others put.  A queue goes away when the
// last open handle is closed.
#pragma once

#include "tavorn_types.h"

inline constexpr WORD MQ_MAX_MSGCOUNT = 1000;
inline constexpr WORD MQ_MAX_MSGSIZE = 256;
inline constexpr int MQ_MAX_NAMELEN = 63;

// MQGet options.
inline constexpr DWORD MQ_WAIT_FOR_MSG = 0x0001; // wait up to the time-out: ERR_MQ_TIMEOUT (1119)
inline constexpr DWORD MQ_NO_WAIT = 0x0002;      // do not wait: ERR_MQ_EMPTY (1124)

// Creates a queue.  ERR_MQ_EXISTS (1121) when a queue of that name exists,
// unless the process that created it is gone: then the old queue is
// dropped and the new one created.  Names compare case-insensitively.
STATUS MQCreate(const char* name, WORD quota, DWORD options);

// Opens a queue by name; ERR_MQ_NOT_FOUND when none.
STATUS MQOpen(const char* name, DWORD options, MQHANDLE* queue);

// Closes one open of the queue; the queue is deleted with its last close.
STATUS MQClose(MQHANDLE queue, DWORD options);

// Puts a message (FIFO; the priority is accepted and not used for order).
// ERR_MQ_FULL at the quota, ERR_MQ_TOO_LARGE above MQ_MAX_MSGSIZE,
// ERR_MQ_QUITTING once a quit is pending.
STATUS MQPut(MQHANDLE queue, WORD priority, const void* data, WORD length, DWORD options);

// Takes the first message into `buffer` (cut to `size` bytes; *length gets
// the bytes copied).  ERR_MQ_QUITTING (1126) as soon as a quit is pending;
// with MQ_WAIT_FOR_MSG waits up to `timeoutMs` (0: do not wait) and gives
// ERR_MQ_TIMEOUT (1119), otherwise ERR_MQ_EMPTY (1124) when nothing waits.
// A wait ends with ERR_TERMINATING (413) once this process has received
// SIGTERM or SIGINT (TavornInitExtended installs the handlers).
STATUS MQGet(MQHANDLE queue, void* buffer, WORD size, DWORD options, DWORD timeoutMs, WORD* length);

// Waits until one of `count` queues (at most MQ_WAIT_ANY_MAX, all read by
// this process) holds a message or has a quit pending: NOERROR then, without
// taking anything; ERR_MQ_TIMEOUT after `timeoutMs`; ERR_TERMINATING as
// MQGet; ERR_MQ_BAD_HANDLE for a stale handle.  A reader of two queues
// sleeps in one wait instead of polling each in turn.
inline constexpr int MQ_WAIT_ANY_MAX = 4;
STATUS MQWaitAny(const MQHANDLE* queues, int count, DWORD timeoutMs);

// Marks the queue as quitting and wakes its reader.
STATUS MQPutQuitMsg(MQHANDLE queue);

// TRUE_ when a quit is pending on the queue (also for a stale handle).
BOOL MQIsQuitPending(MQHANDLE queue);

// Number of messages waiting (0 for a stale handle).
WORD MQGetCount(MQHANDLE queue);

// The console queue of an add-in: "MQ$" + the upper-cased add-in name.
void MQPublicQueueName(const char* addinName, char* name, std::size_t size);

// Framework-internal shared state and helpers of the context module; not
// for task programs.
#pragma once

#include <cstddef>

#include "mta_ctx.h"

// Bytes of contexts taken by this process (MTADumpMemUsed).
extern DWORD g_mtaCtxMemUsed;
// True in the process that created the shared block (the controller).
extern bool g_mtaGlobalCreatedHere;

// The task's queue name: task name followed by "%08lX" of the time now.
void MTACreateMQName(MTATaskCtx* t);
// Drains and closes the task's own queue, if open.
void MTACloseOwnQueue(MTATaskCtx* t);
// Build version of "log.zdb"; 0 when it cannot be opened.
WORD MTALogDatabaseBuild();
// The server's mail domain from the routing tables; false when none.
bool MTAMailDomainName(char* out, std::size_t size);
// The common-name component of the server's distinguished name.
void MTACommonName(const char* serverName, char* out, std::size_t size);

// Task contexts: cookies, the slot allocator, the finders and the accessors
// over the framework's shared block.  The block itself is created in
// mta_ctx_setup.cpp (controller) or attached in mta_child_side.cpp (child).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mta_ctx.h"
#include "mta_ctx_internal.h"
#include "mta_log.h"
#include "osmq.h"
#include "osprog.h"
#include "ostext.h"

// Manages the task table in the shared block: a slot is taken by first fit, marked by inUse and
// magic_number, and zeroed again when its task goes. A cookie becomes a slot index by plain
// arithmetic, so it means the same in each process that has the block. The finders scan the table
// in slot order, while the accessors go through mtaInternalize, which ends the process on a bad
// cookie. The block's pointers below must be set first; without them the finders find nothing and
// MTACreateCTX fails.
HANDLE hGlobHandle = NULLHANDLE;
MTAGlobalCtx* pGlobCtx = nullptr;
MTATaskCtx* pTaskCtx = nullptr;

// Counts only what this process took or freed. A process that attaches the block starts at 0,
// however many slots are already in use.
DWORD g_mtaCtxMemUsed = 0;
bool g_mtaGlobalCreatedHere = false;

// The message is flushed first because abort() need not flush open streams.
void MTAAbort() {
  std::fputs("*** abort: Forcing access violation crash ***\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// 0 means "not set" and gives the default, so 0 becomes 22, while 3 and -5 become 8 and 900
// becomes 500. The limits are cast to long so that a negative value compares as negative and not
// as a huge unsigned number.
DWORD MTAClampMaxTasks(long value) {
  if (value == 0) return MTA_DEFAULT_TASKS;
  if (value < static_cast<long>(MTA_MIN_TASKS)) return MTA_MIN_TASKS;
  if (value > static_cast<long>(MTA_MAX_TASKS)) return MTA_MAX_TASKS;
  return static_cast<DWORD>(value);
}

MTAGlobalCtx* MTAReturnGlobal() { return pGlobCtx; }

// Gives 0 without a block, so a loop over the slots then does nothing.
static DWORD slotCount() { return pGlobCtx ? pGlobCtx->slotCount : 0; }

// 9876 gives 0 and 9880 gives 4. The result is not range-checked: cookie 0 gives -9876, so callers
// must test it before they index the table.
static long slotIndex(MTATaskCookie cookie) {
  return static_cast<long>(cookie) - MTA_COOKIE_BASE;
}

// An orphan whose process has ended (a thread task has none of its own):
// nobody else frees its slot.
static bool isDeadOrphan(const MTATaskCtx& t) {
  // The tests run from left to right, so the system is asked about a process only for a filled
  // slot that is already an orphan.
  return t.inUse != 0 && t.magic_number == MTATASKCONTEXT_MAGIC_NUMBER && t.parentCookie == MTA_ORPHAN_PARENT &&
         !OSProcessAlive(t.setup.processId);
}

// With 22 slots the cookies 9876 to 9897 are in range. MTA_ORPHAN_PARENT is 0 and so never valid,
// which lets callers test a parent cookie before they follow it. Only the magic number is checked
// here, not inUse.
bool mtaIsValidTask(MTATaskCookie cookie) {
  if (cookie == NULLTASKCONTEXT || cookie == 0 || pTaskCtx == nullptr) return false;
  const long i = slotIndex(cookie);
  if (i < 0 || i >= static_cast<long>(slotCount())) return false;
  return pTaskCtx[i].magic_number == MTATASKCONTEXT_MAGIC_NUMBER;
}

// The result points into the shared block and not to a copy: a write through it is seen by each
// process that has the block, and the record is zeroed once the slot is freed.
MTATaskCtx* mtaInternalize(MTATaskCookie cookie) {
  MTA_ASSERT(cookie != NULLTASKCONTEXT && cookie != 0);
  MTA_ASSERT(mtaIsValidTask(cookie));
  return &pTaskCtx[slotIndex(cookie)];
}

MTATaskCookie mtaExternalize(const MTATaskCtx* ctx) {
  MTA_ASSERT(ctx != nullptr && ctx->magic_number == MTATASKCONTEXT_MAGIC_NUMBER);
  return ctx->ownCookie;
}

// Takes the first free slot in table order. On failure *cookie stays NULLTASKCONTEXT; a parent
// cookie that is neither NULLTASKCONTEXT nor valid aborts in mtaInternalize.
STATUS MTACreateCTX(MTATaskCookie parent, const char* name, MTATaskCookie* cookie) {
  MTA_ASSERT(cookie != nullptr);
  MTA_ASSERT(name != nullptr && name[0] != '\0');
  *cookie = NULLTASKCONTEXT;
  if (pGlobCtx == nullptr || pTaskCtx == nullptr) return MTA_ERR_NOGLOBAL;
  // A task without a parent is the root. It gets the cookie of slot 0 as its parent, which is its
  // own cookie when it is the first task in a new block; the child scans therefore skip a task
  // that is its own parent.
  const MTATaskCookie parentOwn =
      parent == NULLTASKCONTEXT ? MTA_COOKIE_BASE : mtaInternalize(parent)->ownCookie;

  const DWORD n = slotCount();
  for (DWORD i = 0; i < n; ++i) {
    MTATaskCtx& t = pTaskCtx[i];
    // Freeing zeroes the slot, so the test on the next line sees it as empty and this same pass
    // can take it.
    if (isDeadOrphan(t)) MTAFreeSlot(t.ownCookie);
    if (t.inUse != 0 || t.magic_number != 0) continue;
    std::memset(&t, 0, sizeof t);
    t.ownCookie = static_cast<MTATaskCookie>(MTA_COOKIE_BASE + i);
    t.parentCookie = parentOwn;
    // Longer names are cut to 31 characters; the memset above supplies the closing zero.
    std::strncpy(t.taskName, name, sizeof t.taskName - 1);
    t.abort_child = 1;
    // Only the process that created the block passes the module handle on; a task created from any
    // other process starts with 0.
    t.module = g_mtaGlobalCreatedHere ? pGlobCtx->module : 0;
    if (parent == NULLTASKCONTEXT) {
      t.setup.memType = MTA_CONTROLLER_MEMTYPE;
      pGlobCtx->rootCookie = t.ownCookie;
    }
    // These two marks turn the record into a task. The finders want both, so they pass over the
    // slot until its name, parent and cookie are filled in.
    t.magic_number = MTATASKCONTEXT_MAGIC_NUMBER;
    t.inUse = 1;
    g_mtaCtxMemUsed += sizeof(MTATaskCtx);
    *cookie = t.ownCookie;
    SMLSTraceLogText(MTA_TRACE_CONTEXT, NULLTASKCONTEXT, "MTACreateCTX(%s) slot %u",
                     t.taskName, static_cast<unsigned>(i));
    return NOERROR;
  }
  // Reached when each slot is either in use or still carries a magic number.
  return MTA_ERR_NO_SLOT;
}

void MTAFreeSlot(MTATaskCookie cookie) {
  MTATaskCtx* t = mtaInternalize(cookie);
  // Children still in the table outlive this task: left pointing at this
  // slot they would pass for the children of the next task in it, which
  // would send its work to queues nobody reads.
  const DWORD n = slotCount();
  for (DWORD i = 0; i < n; ++i) {
    MTATaskCtx& c = pTaskCtx[i];
    if (c.inUse == 0 || c.magic_number != MTATASKCONTEXT_MAGIC_NUMBER) continue;
    // The second test matters for the root, which can be its own parent and must not be made an
    // orphan of itself.
    if (c.parentCookie != cookie || c.ownCookie == cookie) continue;
    c.parentCookie = MTA_ORPHAN_PARENT;
    if (c.childQueue != 0) MQClose(c.childQueue, 0);
    // Cleared so that the closed handle is not used or closed again through this record.
    c.childQueue = 0;
    SMLSTraceLogText(MTA_TRACE_CONTEXT, NULLTASKCONTEXT, "%s left as an orphan", c.taskName);
  }
  if (pGlobCtx && pGlobCtx->rootCookie == cookie) pGlobCtx->rootCookie = NULLTASKCONTEXT;
  // Zeroing clears both marks, which makes the slot free. The next task in it gets the same
  // cookie, so an old cookie kept elsewhere would then name that new task.
  std::memset(t, 0, sizeof *t);
  // The slot may have been taken by another process and so not be in this count; the test keeps
  // the unsigned number from wrapping below 0.
  if (g_mtaCtxMemUsed >= sizeof(MTATaskCtx)) g_mtaCtxMemUsed -= sizeof(MTATaskCtx);
}

// One step of a walk over the children of parent: start with *cookie as NULLTASKCONTEXT or 0 and
// pass the found cookie back in. After 9879 the scan goes on at slot 4. Only the index of the last
// cookie counts, so the walk still goes on if that task was freed in between. At the end it
// returns 0 and leaves *cookie as it was.
int MTAFindChildCTX(MTATaskCookie parent, char name[32], MTATaskCookie* cookie) {
  MTA_ASSERT(cookie != nullptr);
  if (pTaskCtx == nullptr) return 0;
  const DWORD n = slotCount();
  long start = (*cookie == NULLTASKCONTEXT || *cookie == 0) ? 0 : slotIndex(*cookie) + 1;
  if (start < 0) start = 0;
  // pGlobCtx needs no test of its own: set-up, attachment and clean-up set and clear it together
  // with pTaskCtx.
  const MTATaskCookie root = pGlobCtx->rootCookie;
  for (DWORD i = static_cast<DWORD>(start); i < n; ++i) {
    const MTATaskCtx& t = pTaskCtx[i];
    if (t.inUse == 0 || t.magic_number != MTATASKCONTEXT_MAGIC_NUMBER) continue;
    if (t.ownCookie == root || t.parentCookie != parent || t.ownCookie == parent) continue;
    if (name != nullptr) {
      // Copies the whole field, so a caller's buffer must hold 32 bytes; name may be null when
      // only the cookie is wanted.
      std::memcpy(name, t.taskName, 32);
      name[31] = '\0';
    }
    *cookie = t.ownCookie;
    return 1;
  }
  return 0;
}

STATUS MTAFindCTXByName(const char* name, MTATaskCookie* cookie) {
  MTA_ASSERT(cookie != nullptr);
  *cookie = NULLTASKCONTEXT;
  if (pTaskCtx == nullptr || name == nullptr) return MTA_ERR_NO_TASK;
  const DWORD n = slotCount();
  for (DWORD i = 0; i < n; ++i) {
    const MTATaskCtx& t = pTaskCtx[i];
    if (t.inUse == 0 || t.magic_number != MTATASKCONTEXT_MAGIC_NUMBER) continue;
    // An orphan does not hold its name: a new task may carry it while the orphan's process still
    // runs.
    if (t.parentCookie == MTA_ORPHAN_PARENT) continue;
    // Both lengths are bounded by the size of the field. A stored name has at most 31 characters,
    // so a longer name finds no task.
    if (OSEqualNoCase(std::string_view(t.taskName, strnlen(t.taskName, sizeof t.taskName)),
                      std::string_view(name, strnlen(name, sizeof t.taskName)))) {
      *cookie = t.ownCookie;
      return NOERROR;
    }
  }
  return MTA_ERR_NO_TASK;
}

// Walks the whole table whatever the parent, root and orphans included. NULLTASKCONTEXT or 0
// starts the walk, and NULLTASKCONTEXT comes back at its end.
MTATaskCookie mtaGetTaskSuccessor(MTATaskCookie cookie) {
  if (pTaskCtx == nullptr) return NULLTASKCONTEXT;
  const DWORD n = slotCount();
  long start = (cookie == NULLTASKCONTEXT || cookie == 0) ? 0 : slotIndex(cookie) + 1;
  if (start < 0) start = 0;
  for (DWORD i = static_cast<DWORD>(start); i < n; ++i)
    if (pTaskCtx[i].inUse != 0 && pTaskCtx[i].magic_number == MTATASKCONTEXT_MAGIC_NUMBER)
      return pTaskCtx[i].ownCookie;
  return NULLTASKCONTEXT;
}

// The global context is counted only by the process that created the block.
DWORD MTADumpMemUsed() {
  return g_mtaCtxMemUsed + (g_mtaGlobalCreatedHere ? sizeof(MTAGlobalCtx) : 0);
}

DWORD MTADumpMemStats() { return 0; }

void MTADumpCTX(MTATaskCookie cookie) {
  const MTATaskCtx* t = mtaInternalize(cookie);
  constexpr DWORD F = MTA_TRACE_CONTEXT;
  const bool process = t->setup.type == MTA_TASKTYPE_PROCESS;
  SMLSTraceLogText(F, cookie, "MTADumpCTX(Task CTX Name: %s  Task CTX: %08lX  ", t->taskName,
                   static_cast<unsigned long>(t->ownCookie));
  // The processId field is shown as a process ID in hex or as a thread ID in decimal, depending on
  // the task type.
  if (process)
    SMLSTraceLogText(F, cookie, "Task Type: %s  Process ID:%X  ", "PROCESS based child task  ",
                     t->setup.processId);
  else
    SMLSTraceLogText(F, cookie, "Task Type: %s\nStack Size: %u  Thread ID:%u",
                     "THREAD based child task", t->setup.stackSize, t->setup.processId);
  SMLSTraceLogText(F, cookie, "Exe Path: %s", t->setup.program);
  SMLSTraceLogText(F, cookie, "Task GSM Signature: %04X", t->setup.memType);
  const char* parentName = "";
  // An orphan's parent cookie is 0, which is not valid, so the name stays empty instead of being
  // read from outside the table.
  if (mtaIsValidTask(t->parentCookie)) parentName = pTaskCtx[slotIndex(t->parentCookie)].taskName;
  SMLSTraceLogText(F, cookie, "Controller CTX cookie: %08lX  Controller Name: %s  ",
                   static_cast<unsigned long>(t->parentCookie), parentName);
  SMLSTraceLogText(F, cookie, "Task Message Queue Name: %s", t->queueName);
  SMLSTraceLogText(F, cookie, "Task MQ Hndl: %04X  Parent MQ Hndl: %04X  Child MQ Hndl: %04X",
                   t->ownQueue, t->parentQueue, t->childQueue);
  SMLSTraceLogText(F, cookie, "Quit Now GSM Flag: %s  ", t->quit_now ? "TRUE" : "FALSE");
  SMLSTraceLogText(F, cookie, "Log Entry: %04X  Status Descriptor: %04X  Resource Handle: %04X",
                   t->logEntry, t->statusLine, t->module);
  SMLSTraceLogText(F, cookie, "Task state: %08lX  Task misc. ptr: %08lX  ",
                   static_cast<unsigned long>(t->taskState),
                   static_cast<unsigned long>(t->clientCookie));
  SMLSTraceLogText(F, cookie, "Task global ctx ptr: %08lX  Task GSM in use: %lu  ",
                   static_cast<unsigned long>(reinterpret_cast<ADDRWORD>(pGlobCtx)),
                   static_cast<unsigned long>(t->memInUse));
}

// ---- Accessors --------------------------------------------------------------

ADDRWORD mtaGetClientCookie(MTATaskCookie c) { return mtaInternalize(c)->clientCookie; }
// Like the other put accessors it can only return NOERROR: a bad cookie ends the process in
// mtaInternalize.
STATUS mtaPutClientCookie(MTATaskCookie c, ADDRWORD v) {
  mtaInternalize(c)->clientCookie = v;
  return NOERROR;
}
MTATaskCookie mtaGetRootTaskContext(MTATaskCookie c) {
  // Called only for its check of the cookie. The root is the first task created in the zeroed
  // block and so sits in slot 0.
  mtaInternalize(c);
  return pTaskCtx[0].ownCookie;
}
// Points at the name inside the shared record, so it must not be kept beyond the task's life.
char* mtaGetTaskName(MTATaskCookie c) { return mtaInternalize(c)->taskName; }
WORD mtaGetTaskGSMsig(MTATaskCookie c) { return mtaInternalize(c)->setup.memType; }
STATUS mtaPutTaskGSMsig(MTATaskCookie c, WORD v) {
  mtaInternalize(c)->setup.memType = v;
  return NOERROR;
}
DWORD mtaGetTaskType(MTATaskCookie c) { return mtaInternalize(c)->setup.type; }
WORD mtaGetTaskHModule(MTATaskCookie c) { return mtaInternalize(c)->module; }
STATUS mtaPutTaskHModule(MTATaskCookie c, WORD v) {
  mtaInternalize(c)->module = v;
  return NOERROR;
}
STATUS mtaPutI18nDisabled(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->i18nOff[0] = v;
  return NOERROR;
}
STATUS mtaPutI18nDisabledEnv(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->i18nOff[1] = v;
  return NOERROR;
}
STATUS mtaPutI18nDisabledHdr(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->i18nOff[2] = v;
  return NOERROR;
}
STATUS mtaPutI18nDisabledBdy(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->i18nOff[3] = v;
  return NOERROR;
}
bool mtaIsi18nDisabled(MTATaskCookie c) { return mtaInternalize(c)->i18nOff[0] != 0; }
// The general switch in i18nOff[0] overrides this one and those for headers and bodies: with
// i18nOff = {1, 0, 0, 0} all three report disabled.
bool mtaIsi18nDisabledEnv(MTATaskCookie c) {
  const MTATaskCtx* t = mtaInternalize(c);
  return t->i18nOff[1] != 0 || t->i18nOff[0] != 0;
}
bool mtaIsi18nDisabledHdr(MTATaskCookie c) {
  const MTATaskCtx* t = mtaInternalize(c);
  return t->i18nOff[2] != 0 || t->i18nOff[0] != 0;
}
bool mtaIsi18nDisabledBdy(MTATaskCookie c) {
  const MTATaskCtx* t = mtaInternalize(c);
  return t->i18nOff[3] != 0 || t->i18nOff[0] != 0;
}
ADDRWORD* mtaGetI18nHandlePtr(MTATaskCookie c) { return &mtaInternalize(c)->i18nHandle; }
ADDRWORD mtaGetI18nHandle(MTATaskCookie c) { return mtaInternalize(c)->i18nHandle; }
STATUS mtaPutI18nHandle(MTATaskCookie c, ADDRWORD v) {
  mtaInternalize(c)->i18nHandle = v;
  return NOERROR;
}
DWORD mtaGetQuitNowFlag(MTATaskCookie c) { return mtaInternalize(c)->quit_now; }
STATUS mtaPutQuitNowFlag(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->quit_now = v;
  return NOERROR;
}
DWORD mtaGetTaskState(MTATaskCookie c) { return mtaInternalize(c)->taskState; }
STATUS mtaPutTaskState(MTATaskCookie c, DWORD v) {
  mtaInternalize(c)->taskState = v;
  return NOERROR;
}
MQHANDLE mtaGetTaskMQhandle(MTATaskCookie c) { return mtaInternalize(c)->ownQueue; }
MQHANDLE mtaGetChildMQhandle(MTATaskCookie c) { return mtaInternalize(c)->childQueue; }
MQHANDLE mtaGetParentMQhandle(MTATaskCookie c) { return mtaInternalize(c)->parentQueue; }
// Gives 0 for an orphan; test it with mtaIsValidTask before passing it to another accessor, which
// would abort.
MTATaskCookie mtaGetParentContext(MTATaskCookie c) { return mtaInternalize(c)->parentCookie; }
HANDLE mtaGetLogEntry(MTATaskCookie c) { return mtaInternalize(c)->logEntry; }
STATUS mtaPutLogEntry(MTATaskCookie c, HANDLE v) {
  mtaInternalize(c)->logEntry = v;
  return NOERROR;
}
HANDLE mtaGetStatusLineDesc(MTATaskCookie c) { return mtaInternalize(c)->statusLine; }
STATUS mtaPutStatusLineDesc(MTATaskCookie c, HANDLE v) {
  mtaInternalize(c)->statusLine = v;
  return NOERROR;
}
// Returns a copy, so changes to it do not reach the slot.
MTATaskSetup mtaGetTaskCreationStruct(MTATaskCookie c) { return mtaInternalize(c)->setup; }
DWORD mtaGetChildAbortFlag(MTATaskCookie c) { return mtaInternalize(c)->abort_child; }

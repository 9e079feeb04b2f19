// The framework's shared block: its creation with the public queue and the
// root task in the controller (MTAAddInSetup), its attachment in a child
// process (MTAAttachGlobal) and its end (MTAAddInCleanup).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "addin.h"
#include "mta_child.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osprog.h"
#include "ossettings.h"
#include "osstatus.h"
#include "timedate.h"
#include "mta_ctx_internal.h"

namespace {

// "%s: '%s' line %d file '%s' I:%d" with the add-in name: set-up failures.
void logSetupFailure(const char* call, int line, STATUS st) {
  // The fallback name serves failures before the block exists, such as a failed MTACreateGlobal,
  // or when the add-in name could not be loaded.
  const char* name = pGlobCtx && pGlobCtx->addinName[0] ? pGlobCtx->addinName : "MTACTX PKG";
  SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0,
                   "%s: '%s' line %d file '%s' I:%d", name, call, line, __FILE__,
                   static_cast<int>(st));
}

// Reads the variable named by the add-in name plus suffix; a missing variable counts as off. The
// longest name used is 31 + 22 characters and a closing zero, 54 of the 64 bytes.
bool switchOn(const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%.31s%s", pGlobCtx->addinName, suffix);
  char value[16] = "";
  return OSGetEnvironmentString(name, value, sizeof value) && OSParseYesLetter(value) != 0;
}

// Serves both as the lowest build accepted and as the build assumed when none can be read.
constexpr WORD kLogBuildMin = 136;

// Fills the part of the block that describes the server. It needs module and addinName, which
// MTACreateGlobal has set. Server tasks may be missing, but the data directory and a domain must
// be found or set-up ends.
STATUS MTAGetGlobalConfig(MTAGlobalCtx* g) {
  OSGetIntlSettings(reinterpret_cast<INTLFORMAT*>(g->intlSettings), sizeof g->intlSettings);
  SECKFMGetUserName(g->serverName);
  g->serverName[sizeof g->serverName - 1] = '\0';
  // Must follow the reading of serverName, from which the common name is cut.
  MTACommonName(g->serverName, g->commonName, sizeof g->commonName);
  OSLoadString(g->module, TXT_RELEASE.number, g->text13057, sizeof g->text13057);

  g->logBuild = MTALogDatabaseBuild();
  // A build that cannot be read is no failure: 136 is assumed and logged. A build that was read
  // and is too low, such as 135, stops the set-up.
  if (g->logBuild == 0) {
    g->logBuild = kLogBuildMin;
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, TXT_LOGDB_BUILD_ASSUMED,
                 "136");
  } else if (g->logBuild < kLogBuildMin) {
    return MTA_ERR_LOGDB_OLD;
  }

  if (!OSSettingText(OS_SET_SERVERTASKS, g->serverTasks, sizeof g->serverTasks))
    g->serverTasks[0] = '\0';
  if (!OSSettingText(OS_SET_DIRECTORY, g->dataDirectory, sizeof g->dataDirectory) ||
      g->dataDirectory[0] == '\0')
    return MTA_ERR_NOVAR;
  // The routing tables come first, and the setting is asked only when they give no domain.
  // MTA_ERR_NOVAR is returned only when both fail.
  if (!MTAMailDomainName(g->domain, sizeof g->domain) &&
      (!OSSettingText(OS_SET_DOMAIN, g->domain, sizeof g->domain) || g->domain[0] == '\0'))
    return MTA_ERR_NOVAR;

  g->dailyHousekeepingOff = switchOn("_DAILYHOUSEKEEPING_OFF") ? 1 : 0;
  g->messageTrackingOff = switchOn("_MESSAGETRACKING_OFF") ? 1 : 0;
  g->stateBytes[0] = g->stateBytes[1] = g->stateBytes[2] = 0;
  g->stateBytes[3] = 2;
  OSCurrentTIMEDATE(&g->startTime);
  return NOERROR;
}

// Starts the services of the root task one after another, logging first. The first failure ends
// the sequence, and its status carries STS_REPORTED; the caller then destroys the root task and
// the block.
STATUS MTAInitRootTask(MTAGlobalCtx* g, MTATaskCookie root) {
  STATUS st = SMLSInit(root);
  if (st != NOERROR) return static_cast<STATUS>(st | STS_REPORTED);
  if (MTACOMNInit(root) != NOERROR) {
    logSetupFailure("MTAAppendCTX(of AddInMains CTX) Failed", __LINE__, MTA_ERR_COMNINIT);
    return static_cast<STATUS>(MTA_ERR_COMNINIT | STS_REPORTED);
  }
  // Unlike its neighbours, this call signals failure with 0.
  if (MTACFinit(g) == 0) {
    logSetupFailure("MTACFinit() failed", __LINE__, MTA_ERR_CFINIT);
    return static_cast<STATUS>(MTA_ERR_CFINIT | STS_REPORTED);
  }
  st = MTACFGetConfigData(&g->config);
  if (st != NOERROR) {
    // ERR() strips flag bits such as STS_REPORTED before the comparison. The record is logged for
    // any other failure, and it is cleaned up in each case.
    if (ERR(st) != MTA_ERR_NO_SLOT) MTACFLogConfigData(&g->config);
    MTACFCleanup(&g->config);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  if (MTAIPCInit(root) != NOERROR) {
    SMLSTraceLogText(MTA_TRACE_CONTEXT, root, "MTAAppendCTX(AddInMain's) Failed");
    return static_cast<STATUS>(MTA_ERR_IPCINIT | STS_REPORTED);
  }
  mtaPutLogEntry(root, 0);
  mtaPutStatusLineDesc(root, 0);
  return NOERROR;
}

// Gives the root its private queue. On failure nothing is undone here, since MTAAddInSetup
// destroys the root task and the block.
STATUS MTACreateRootQueue(MTATaskCookie root) {
  MTATaskCtx* t = mtaInternalize(root);
  MTACreateMQName(t);
  STATUS st = MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0);
  if (st == ERR_MQ_EXISTS) {
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, root, 0, TXT_CONTROLLER_RUNNING, t->taskName);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  if (st != NOERROR) {
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, root, 0, MTAPlainText::OfStatus(ERR(st)));
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  st = MQOpen(t->queueName, 0, &t->ownQueue);
  if (st != NOERROR) {
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, root, 0, MTAPlainText::OfStatus(ERR(st)));
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  return NOERROR;
}

}  // namespace

// The time makes queue names of tasks with the same name differ: at 5000 ms the suffix is
// 00001388. A name of 31 characters, 8 digits and the closing zero take 40 of the 44 bytes.
void MTACreateMQName(MTATaskCtx* t) {
  std::snprintf(t->queueName, sizeof t->queueName, "%.31s%08lX", t->taskName,
                static_cast<unsigned long>(MTAGetMsSinceStartup()));
}

DWORD MTAReadMaxTasks() { return MTAClampMaxTasks(OSSettingNumber(OS_SET_MAX_TASKS)); }

// Allocates one block for the global context and n task contexts behind it. The process-wide
// pointers are set only after allocation and lock have succeeded, so a failure leaves them
// untouched.
STATUS MTACreateGlobal(WORD module) {
  const DWORD n = MTAReadMaxTasks();
  const DWORD size = sizeof(MTAGlobalCtx) + n * sizeof(MTATaskCtx);
  HANDLE h = NULLHANDLE;
  STATUS st = OSMemAlloc(MTA_GLOBAL_MEMTYPE, size, &h);
  if (st != NOERROR) return st;
  void* p = OSLockObject(h);
  if (p == nullptr) {
    OSMemFree(h);
    return MTA_ERR_LOCK;
  }
  // Zeroed memory is what makes each slot free, as MTACreateCTX looks for inUse and magic_number
  // of 0.
  std::memset(p, 0, size);
  hGlobHandle = h;
  pGlobCtx = static_cast<MTAGlobalCtx*>(p);
  // The task array starts directly behind the global context; MTAAttachGlobal computes the same
  // address in a child.
  pTaskCtx = reinterpret_cast<MTATaskCtx*>(pGlobCtx + 1);
  g_mtaGlobalCreatedHere = true;

  pGlobCtx->ownHandle = h;
  pGlobCtx->module = module;
  pGlobCtx->slotCount = n;
  pGlobCtx->ismta_quiting = 0;
  pGlobCtx->publicQueue = 0;
  // Has to be set explicitly, because "no root" is -1 and not the 0 left by the memset.
  pGlobCtx->rootCookie = NULLTASKCONTEXT;
  pGlobCtx->reserved = 0;
  // The result is not checked here; MTAAddInSetup tests for an empty name.
  OSLoadString(module, TXT_ADDIN_NAME.number, pGlobCtx->addinName, sizeof pGlobCtx->addinName);
  std::memset(&pGlobCtx->config, 0, sizeof pGlobCtx->config);
  return NOERROR;
}

void MTADestroyGlobal(MTAGlobalCtx* global) {
  // Only this process's current block is accepted, so a second call with the same pointer does
  // nothing.
  if (global == nullptr || global != pGlobCtx) return;
  if (global->publicQueue != 0) {
    MQClose(global->publicQueue, 0);
    global->publicQueue = 0;
  }
  // The handle is kept in a local so that the globals can be cleared before the block is freed;
  // after that nothing here points into freed memory.
  const HANDLE h = hGlobHandle;
  pGlobCtx = nullptr;
  pTaskCtx = nullptr;
  hGlobHandle = NULLHANDLE;
  g_mtaGlobalCreatedHere = false;
  g_mtaCtxMemUsed = 0;
  OSUnlockObject(h);
  OSMemFree(h);
}

// Builds up in a fixed order: block, public queue, server data, root task, its services, its
// queue. A failing step undoes what came before it and returns a status marked STS_REPORTED.
// *global is set only at the end and stays null on failure.
STATUS MTAAddInSetup(WORD module, MTAGlobalCtx** global) {
  MTA_ASSERT(global != nullptr);
  *global = nullptr;

  STATUS st = MTACreateGlobal(module);
  if (st != NOERROR) {
    logSetupFailure("MTACreateGlobal ()", __LINE__, st);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  MTAGlobalCtx* g = pGlobCtx;

  // The name is needed below for the public queue, the variables and the root task, so set-up
  // cannot go on without it.
  if (g->addinName[0] == '\0') {
    logSetupFailure("OSLoadString() failed in MTACreateGlobal()", __LINE__, MTA_ERR_NOTEXT);
    MTADestroyGlobal(g);
    return static_cast<STATUS>(MTA_ERR_NOTEXT | STS_REPORTED);
  }
  char publicName[32];
  // "MQ$", at most 28 characters and the closing zero fill the 32 bytes exactly.
  std::snprintf(publicName, sizeof publicName, "MQ$%.28s", g->addinName);
  strupr(publicName);

  // The public name holds no time, unlike the root's own queue name, so a second controller with
  // the same add-in name meets ERR_MQ_EXISTS here.
  st = MQCreate(publicName, MTA_QUEUE_MESSAGES, 0);
  // Opened at once, so that every later failure closes (and so removes) it.
  if (st == NOERROR) st = MQOpen(publicName, 0, &g->publicQueue);
  if (st != NOERROR) {
    if (st == ERR_MQ_EXISTS)
      SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0,
                   TXT_CONTROLLER_RUNNING, publicName);
    else if (st != ERR_MQ_QUITTING)
      logSetupFailure("MQCreate() failed in MTACreateGlobal()", __LINE__, st);
    MTADestroyGlobal(g);
    return static_cast<STATUS>(st | STS_REPORTED);
  }

  // The root task goes before the block, because its record lies inside it. destroyRoot is false
  // for the steps that fail before a root exists.
  auto fail = [&](const char* call, int line, STATUS s, bool destroyRoot) {
    logSetupFailure(call, line, s);
    if (destroyRoot && mtaIsValidTask(g->rootCookie)) MTADestroyCTX(g->rootCookie);
    MTADestroyGlobal(g);
    return static_cast<STATUS>(s | STS_REPORTED);
  };

  st = MTAGetGlobalConfig(g);
  if (st != NOERROR) return fail("MTAGetGlobalConfig()", __LINE__, st, false);

  char rootName[32];
  std::snprintf(rootName, sizeof rootName, "%s", g->addinName);
  strupr(rootName);
  MTATaskCookie root = NULLTASKCONTEXT;
  st = MTACreateCTX(NULLTASKCONTEXT, rootName, &root);
  if (st != NOERROR) return fail("MTACreateCTX()", __LINE__, st, false);
  // MTACreateCTX leaves type and processId at 0. A child's parent fills them at start, but the
  // root has no parent to do so.
  mtaInternalize(root)->setup.type = MTA_TASKTYPE_PROCESS;
  mtaInternalize(root)->setup.processId = OSGetProcessID();

  st = MTAInitRootTask(g, root);
  if (st != NOERROR) return fail("MTAInitRootTask()", __LINE__, st, true);
  st = MTACreateRootQueue(root);
  if (st != NOERROR) return fail("MTACreateRootQueue()", __LINE__, st, true);

  SMLSSetStatus(root, nullptr, TXT_INITIALIZING);
  *global = g;
  return NOERROR;
}

// The configuration and the root task are cleaned up first, as both live in the block that
// MTADestroyGlobal frees. A null global is accepted and gives NOERROR.
STATUS MTAAddInCleanup(MTAGlobalCtx* global) {
  if (global == nullptr) return NOERROR;
  MTACFCleanup(&global->config);
  if (global->rootCookie != NULLTASKCONTEXT && mtaIsValidTask(global->rootCookie))
    MTADestroyCTX(global->rootCookie);
  MTADestroyGlobal(global);
  return NOERROR;
}

STATUS MTAAttachGlobal(HANDLE handle) {
  if (handle == NULLHANDLE) return MTA_ERR_LOCK;
  auto* g = static_cast<MTAGlobalCtx*>(OSLockObject(handle));
  if (g == nullptr) return MTA_ERR_LOCK;
  // A handle that is not the framework's block (a program started by hand
  // with made-up numbers) must not be taken for one.
  DWORD size = 0;
  // The order counts: the size is checked before any field of g is read, and slotCount is checked
  // against its limits before it is used to compute the size the whole table needs.
  if (OSMemGetSize(handle, &size) != NOERROR || size < sizeof(MTAGlobalCtx) ||
      g->ownHandle != handle || g->slotCount < MTA_MIN_TASKS || g->slotCount > MTA_MAX_TASKS ||
      size < sizeof(MTAGlobalCtx) + g->slotCount * sizeof(MTATaskCtx))
    return MTA_ERR_LOCK;
  hGlobHandle = handle;
  pGlobCtx = g;
  pTaskCtx = reinterpret_cast<MTATaskCtx*>(g + 1);
  // This process only borrows the block, so it neither counts the global context as its memory nor
  // hands on the module handle.
  g_mtaGlobalCreatedHere = false;
  return NOERROR;
}

// Unlocks the block without freeing it, which is left to MTADestroyGlobal in the controller. The
// handle is cleared, so a second call does nothing.
void MTADetachGlobal() {
  if (hGlobHandle != NULLHANDLE) OSUnlockObject(hGlobHandle);
  hGlobHandle = NULLHANDLE;
  pGlobCtx = nullptr;
  pTaskCtx = nullptr;
}

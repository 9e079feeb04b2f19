// Task contexts: the framework's shared block.
//
// The controller creates one shared memory block holding the global context
// (MTAGlobalCtx) followed by N task contexts (MTATaskCtx); every child process
// attaches it by its handle.  A task is named everywhere by its cookie,
// 9876 + slot index.  This header offers the two records, the cookie rules,
// the slot allocator (MTACreateCTX / MTADestroyCTX / finders), the block's
// life (MTAAddInSetup / MTAAddInCleanup / MTADestroyGlobal) and the accessor
// family mtaGet* / mtaPut* through which all other code reads a context.
#pragma once

#include <cstdint>

#include "strtable.h"
#include "tavorn_types.h"
#include "mta_config.h"

using MTATaskCookie = std::int32_t;

inline constexpr MTATaskCookie NULLTASKCONTEXT = -1;
inline constexpr MTATaskCookie MTA_COOKIE_BASE = 9876;
// Parent cookie of an orphan: a task whose parent's slot was freed while it
// still had its slot (its parent died or was killed).  No task is its
// parent, so the next task in the parent's slot never takes it for its own.
inline constexpr MTATaskCookie MTA_ORPHAN_PARENT = 0;
inline constexpr DWORD MTATASKCONTEXT_MAGIC_NUMBER = 0x5843544D;

inline constexpr DWORD MTA_TASKTYPE_PROCESS = 0x10000000;
inline constexpr DWORD MTA_TASKTYPE_THREAD = 0x20000000;
inline constexpr DWORD MTA_MIN_STACK = 32535;

// Slot count: MAILRELAY_MAX_TASKS, clamped.
inline constexpr DWORD MTA_DEFAULT_TASKS = 22;
inline constexpr DWORD MTA_MIN_TASKS = 8;
inline constexpr DWORD MTA_MAX_TASKS = 500;

// Memory type of the shared block and of the controller's allocations.
inline constexpr WORD MTA_GLOBAL_MEMTYPE = 0xB300;
inline constexpr WORD MTA_CONTROLLER_MEMTYPE = 0x3300;

// Memory types (GSM signatures) of the tasks.
inline constexpr WORD MTA_MEMTYPE_XLATEOUT = 14144;
inline constexpr WORD MTA_MEMTYPE_SENDCONTROL = 13137;  // sendworker n: 13137 + n
inline constexpr WORD MTA_MEMTYPE_XLATEIN = 14208;
inline constexpr WORD MTA_MEMTYPE_RECVCONTROL = 13172;
inline constexpr WORD MTA_MEMTYPE_RPT = 14080;
inline constexpr WORD MTA_MEMTYPE_RECVWORKER = 13172;

// Status numbers of the framework (numbered texts of the string table).
inline constexpr STATUS MTA_ERR_NOGLOBAL = TXT_NO_GLOBAL_CONTEXT.number;  // process has no global context
inline constexpr STATUS MTA_ERR_CTRL_RUNNING = TXT_CONTROLLER_RUNNING.number;  // another controller runs
inline constexpr STATUS MTA_ERR_TASK_EXISTS = TXT_TASK_EXISTS.number;  // a task of that name exists
inline constexpr STATUS MTA_ERR_NO_SLOT = TXT_BAD_ARGUMENT_OR_NO_SLOT.number;  // all slots in use / not an MTA child
inline constexpr STATUS MTA_ERR_NO_TASK = TXT_NO_SUCH_TASK.number;  // no task of that name
inline constexpr STATUS MTA_ERR_SMLSINIT = TXT_LOGGING_INIT_FAILED.number;
inline constexpr STATUS MTA_ERR_LOGDB_BUILD = TXT_LOGDB_BUILD_ASSUMED.number;  // "log.zdb" missing, build 136 assumed
inline constexpr STATUS MTA_ERR_NOTEXT = TXT_NO_ADDIN_NAME.number;  // add-in name text missing
inline constexpr STATUS MTA_ERR_IPCINIT = TXT_IPC_INIT_FAILED.number;
inline constexpr STATUS MTA_ERR_NOVAR = TXT_INI_VARIABLE_MISSING.number;  // "Directory" / "Domain" missing
inline constexpr STATUS MTA_ERR_PAYLOAD_CUT = TXT_PAYLOAD_CUT.number;  // large payload cut to the buffer
inline constexpr STATUS MTA_ERR_PROCSTART = TXT_PROGRAM_START_FAILED.number;  // child program could not start
inline constexpr STATUS MTA_ERR_DLL = TXT_LIBRARY_LOAD_FAILED.number;
inline constexpr STATUS MTA_ERR_LOCK = TXT_CONTEXT_LOCK_FAILED.number;  // shared block cannot be locked
inline constexpr STATUS MTA_ERR_COMNINIT = TXT_COMMON_INIT_FAILED.number;
inline constexpr STATUS MTA_ERR_LOGDB_OLD = TXT_LOGDB_TOO_OLD.number;  // "log.zdb" build below 136
inline constexpr STATUS MTA_ERR_CFINIT = TXT_CONFIG_INIT_FAILED.number;

// How a task was created; heads each task context.
struct MTATaskSetup {
  DWORD type;            // MTA_TASKTYPE_PROCESS or MTA_TASKTYPE_THREAD
  DWORD threadRoutine;   // thread tasks only
  DWORD stackSize;       // thread tasks only
  char program[256];     // process tasks: the program (task) name
  char arguments[256];   // extra argument text for the child's command line
  DWORD value;
  DWORD processValue;
  DWORD processId;       // written by the parent at start and the child after start-up
  WORD memType;          // the task's memory type (GSM signature)
};

// Aligned so that the task array directly behind it is aligned too.
struct alignas(8) MTAGlobalCtx {
  HANDLE ownHandle;          // hGlobHandle of the block
  WORD module;               // the controller's module handle
  char text13057[32];
  DWORD traceMask;           // shared trace mask of all tasks
  BYTE intlSettings[140];
  BYTE stateBytes[4];        // 0, 0, 0, 2
  DWORD dailyHousekeepingOff;
  DWORD messageTrackingOff;
  char serverName[256];
  char commonName[256];
  char domain[32];
  char dataDirectory[256];
  TIMEDATE startTime;
  char addinName[32];        // text 13056: prefix of variables and log lines
  WORD logBuild;             // build version of "log.zdb"
  char serverTasks[256];
  MQHANDLE publicQueue;
  DWORD ismta_quiting;
  MTATaskCookie rootCookie;  // -1 until the root task exists
  DWORD reserved;
  Config config;             // the shared configuration record
  DWORD slotCount;           // N
};

struct MTATaskCtx {
  MTATaskSetup setup;
  char taskName[32];
  char queueName[44];
  MQHANDLE ownQueue;
  MQHANDLE parentQueue;
  MQHANDLE childQueue;
  DWORD abort_child;
  DWORD ended;
  DWORD debugTool;
  DWORD startup;
  DWORD quit_now;
  HANDLE logEntry;
  HANDLE statusLine;
  WORD module;
  DWORD memInUse;
  DWORD taskState;
  ADDRWORD clientCookie;     // address of the task program's state block
  ADDRWORD i18nHandle;
  DWORD i18nOff[4];          // everything, envelope, headers, bodies
  DWORD inUse;
  MTATaskCookie parentCookie;
  MTATaskCookie ownCookie;
  DWORD magic_number;
};

// Process-wide view of the shared block (set in the controller by
// MTAAddInSetup, in a child by MTAChildTaskInit).
extern HANDLE hGlobHandle;
extern MTAGlobalCtx* pGlobCtx;
extern MTATaskCtx* pTaskCtx;

// Failed framework assertions: program errors, never input.
[[noreturn]] void MTAAbort();
#define MTA_ASSERT(cond) \
  do { if (!(cond)) MTAAbort(); } while (0)

// Controller side: create the block, the public queue and the root task.
STATUS MTAAddInSetup(WORD module, MTAGlobalCtx** global);
STATUS MTAAddInCleanup(MTAGlobalCtx* global);
MTAGlobalCtx* MTAReturnGlobal();
STATUS MTACreateGlobal(WORD module);
void MTADestroyGlobal(MTAGlobalCtx* global);
DWORD MTAReadMaxTasks();            // MAILRELAY_MAX_TASKS clamped to 8..500, 22 by default
DWORD MTAClampMaxTasks(long value); // the clamp alone

// Attach the block in a child process by its handle (step 3 of the child's
// start-up); 13124 when it cannot be locked.
STATUS MTAAttachGlobal(HANDLE handle);
void MTADetachGlobal();

// Slots.
STATUS MTACreateCTX(MTATaskCookie parent, const char* name, MTATaskCookie* cookie);
STATUS MTADestroyCTX(MTATaskCookie cookie);   // waits for the child's end, zeroes the slot
// Zeroes a slot without waiting; the task's children left in the table
// become orphans (MTA_ORPHAN_PARENT), and this task's open of their queues
// is closed.  An orphan's slot is taken again once its process is gone.
void MTAFreeSlot(MTATaskCookie cookie);
int MTAFindChildCTX(MTATaskCookie parent, char name[32], MTATaskCookie* cookie);
// The first task of that name that is not an orphan.
STATUS MTAFindCTXByName(const char* name, MTATaskCookie* cookie);
MTATaskCookie mtaGetTaskSuccessor(MTATaskCookie cookie);
bool mtaIsValidTask(MTATaskCookie cookie);
MTATaskCtx* mtaInternalize(MTATaskCookie cookie);    // asserts on a bad cookie
MTATaskCookie mtaExternalize(const MTATaskCtx* ctx); // asserts on a bad context
DWORD MTADumpMemUsed();
DWORD MTADumpMemStats();
void MTADumpCTX(MTATaskCookie cookie);

// Accessors.
ADDRWORD mtaGetClientCookie(MTATaskCookie cookie);
STATUS mtaPutClientCookie(MTATaskCookie cookie, ADDRWORD value);
MTATaskCookie mtaGetRootTaskContext(MTATaskCookie cookie);
char* mtaGetTaskName(MTATaskCookie cookie);
WORD mtaGetTaskGSMsig(MTATaskCookie cookie);
STATUS mtaPutTaskGSMsig(MTATaskCookie cookie, WORD memType);
DWORD mtaGetTaskType(MTATaskCookie cookie);
WORD mtaGetTaskHModule(MTATaskCookie cookie);
STATUS mtaPutTaskHModule(MTATaskCookie cookie, WORD module);
STATUS mtaPutI18nDisabled(MTATaskCookie cookie, DWORD value);
STATUS mtaPutI18nDisabledEnv(MTATaskCookie cookie, DWORD value);
STATUS mtaPutI18nDisabledHdr(MTATaskCookie cookie, DWORD value);
STATUS mtaPutI18nDisabledBdy(MTATaskCookie cookie, DWORD value);
bool mtaIsi18nDisabled(MTATaskCookie cookie);
bool mtaIsi18nDisabledEnv(MTATaskCookie cookie);
bool mtaIsi18nDisabledHdr(MTATaskCookie cookie);
bool mtaIsi18nDisabledBdy(MTATaskCookie cookie);
ADDRWORD* mtaGetI18nHandlePtr(MTATaskCookie cookie);
ADDRWORD mtaGetI18nHandle(MTATaskCookie cookie);
STATUS mtaPutI18nHandle(MTATaskCookie cookie, ADDRWORD handle);
DWORD mtaGetQuitNowFlag(MTATaskCookie cookie);
STATUS mtaPutQuitNowFlag(MTATaskCookie cookie, DWORD value);
DWORD mtaGetTaskState(MTATaskCookie cookie);
STATUS mtaPutTaskState(MTATaskCookie cookie, DWORD value);
MQHANDLE mtaGetTaskMQhandle(MTATaskCookie cookie);
MQHANDLE mtaGetChildMQhandle(MTATaskCookie cookie);
MQHANDLE mtaGetParentMQhandle(MTATaskCookie cookie);
MTATaskCookie mtaGetParentContext(MTATaskCookie cookie);
HANDLE mtaGetLogEntry(MTATaskCookie cookie);
STATUS mtaPutLogEntry(MTATaskCookie cookie, HANDLE entry);
HANDLE mtaGetStatusLineDesc(MTATaskCookie cookie);
STATUS mtaPutStatusLineDesc(MTATaskCookie cookie, HANDLE desc);
MTATaskSetup mtaGetTaskCreationStruct(MTATaskCookie cookie);
DWORD mtaGetChildAbortFlag(MTATaskCookie cookie);

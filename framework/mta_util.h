// Framework utilities shared by every task program: joining command words,
// case-insensitive comparisons, a termination-aware sleep, the task-charged
// allocator of server shared memory ("GSM" blocks), identifier formatting,
// run-time binding of a library function and a few stubs other parts call.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tavorn_types.h"
#include "mta_ctx.h"

// Flags OR-ed into the memory type of a GSM block.
inline constexpr WORD MTA_GSM_SHARED = 0xC000;   // blocks passed between tasks
inline constexpr WORD MTA_GSM_PRIVATE = 0x4000;  // task-private blocks
inline constexpr DWORD MTA_GSM_HEADER = 4;

// Joins count words with single blanks into buffer (max bytes).  Returns the
// text's length, 0 for no words, -1 (empty buffer) when it would not fit:
// with max 255 the text holds at most 252 characters.
int MTAAssembleCmdLine(int count, char* const* words, int max, char* buffer);

int MTAstricmp(const char* a, const char* b);
int MTAstrnicmp(const char* a, const char* b, size_t n);
char* strupr(char* text);
char* strlwr(char* text);

// Sleeps the given seconds in slices, stopping early when the server is
// terminating.
STATUS MTASleepSecs(DWORD seconds);
DWORD MTAGetMsSinceStartup();   // calendar time in seconds

// Remembers the global context for this module and zeroes the task's
// memory count; 13073 when the process has no global context.
STATUS MTACOMNInit(MTATaskCookie cookie);

// GSM blocks: zero-filled shared memory with a 4-byte header that holds the
// block's handle; charged to the task named by cookie (-1: the controller).
void* MTAMalloc(DWORD size, MTATaskCookie cookie, WORD flags);
int MTAFreeGSM(void* address, MTATaskCookie cookie);
void* MTAReallocGSM(void* address, DWORD newSize, MTATaskCookie cookie);
HANDLE MTAGetGSMHandle(const void* address);
void* MTALockGSMHandle(HANDLE handle);
DWORD MTAGetGSMSize(const void* address);
DWORD MTAGetTaskGSMUsage(MTATaskCookie cookie);
DWORD MTAGetGlobGSMUsage();

// Identifiers as text.
int MTATavornMsgID2Text(const DWORD id[2], char* buffer, size_t size);
int MTANoteID2Text(NOTEID id, char* buffer);   // buffer of at least 9 bytes
int MTAuInt2Word(DWORD value, WORD* word);
// Zero-fills n words and copies n arguments of a variable list into them.
int VAFillDWArray(va_list* arguments, ADDRWORD* array, int n);

// Run-time binding of a library function by name (ordinals are not
// supported).  libraryHandle 0 on entry loads the library.
STATUS MTALoadDLLFunc(MTATaskCookie cookie, const char* library, DWORD ordinal,
                      const char* function, void** libraryHandle,
                      void** functionAddress);
STATUS MTAUnloadDLL(MTATaskCookie cookie, void* libraryHandle);

// Copies database `src` into `dst`: information text, database identifier
// (set through ZDBDbIDSet of the core library "tavorn", bound at run time),
// replica information, the notes of the classes `copyFlags` modified after
// `since` (null: all; the access-list class is left to the access-list
// copy; `flags` and `reserved` passed on) and the access list.  A failing
// step is traced as "CALL() failed" and its status returned.
STATUS MTADbCopyExtended(MTATaskCookie cookie, HANDLE src, HANDLE dst, const TIMEDATE* since, WORD copyFlags,
                         DWORD flags, DWORD reserved);

// Stubs other parts call.
STATUS MTAReportConCmd(MTATaskCookie cookie, const char* command, DWORD a, DWORD b);
STATUS FIIdFile(const char* file, DWORD* type);
// (The message-tracking writers MsgtMessageReceived / MsgtRecipientActivity
// live with the tracking hooks in mta_log.h.)
// A debugging aid: while DEBUG_MTA is set in the environment, sleeps so that
// a debugger can be attached.
void AttachDB();

// The work-queue storage layer: queue databases, queued-message documents
// held open in a WQSMsg, recipients, single items, selection lists and the
// chunked data streams.  The task-level calls of wq_api.h and the lists of
// wq_hk.h are thin layers over these; sendcontrol also calls some directly.
//
// The layer keeps no global state: every call works on the records that its
// caller passes.  Every function returns a STATUS (0 success) unless said.
#pragma once

#include <cstddef>

#include "tavorn_types.h"
#include "wq_dynarray.h"
#include "wq_format.h"

// Names of one queue database: file, template and title.
struct WQSQueueNames {
  char file[WQ_NAME_BUF];
  char templ[WQ_NAME_BUF];
  char title[WQ_NAME_BUF];
};

// One open queue database, owned by the caller.
struct WQSQueue {
  HANDLE hDB;               // 0 when closed
  TIMEDATE lastModified;
};

// One loaded (or, for a new message, built) address list.
struct WQSListBlock {
  HANDLE h;                 // block holding the list value, type word included
  WORD unused;
  DWORD length;             // bytes of the value
};

// The storage context of one message, owned by the caller.
struct WQSMsg {
  WQSQueue queue;
  HANDLE hNote;
  WQSMsgInfoImage image;    // information block (type, flags, list count, record)
  // Current (last) address list: new recipients go here.  In a new message
  // this is a core text list built by handle.
  WORD curListSize;
  HANDLE hCurList;
  // Lists loaded by an open: one WQSListBlock per WQSRecip item.
  DynArray* listBlocks;
  // Extended messages: the next-hop and original-address lists.
  WORD nheSize;
  HANDLE hNHE;
  WORD poSize;
  HANDLE hPO;
  // Recipient records: a DynArray of WQSRecipData (a copy when opened).
  HANDLE hRecipDataCopy;
  DynArray* recipData;
  BOOL recipsChanged;
  // Attachment descriptors (only when the attachments flag is set).
  DynArray* attach;
  HANDLE hAttachCopy;
  BOOL isNew;               // created by WQSCreateMsg, not yet saved
  BOOL isCopy;              // made by WQSCopyMsg: its objects are the source's until saved
};

// Result of a selection.
struct WQSMsgList {
  WQSQueue queue;
  HANDLE hTable;            // note ids, DWORD each; 0 when nothing matched
  DWORD* table;
  WORD count;
  WORD room;
  // Notes the list's maker opened already, one per entry (0 where none):
  // an open of the entry takes its note instead of reading it again.
  HANDLE hNotes;
  HANDLE* notes;
};

// One recipient as passed in and out.  Pointers returned point into the open
// message's lists, stay valid until it is closed and are not terminated.
struct WQRecipient {
  const char* addr;
  WORD addrLen;
  const char* nextHop;
  WORD nextHopLen;
  const char* origAddr;
  WORD origAddrLen;
  WQSRecipData data;
};

// One data stream of an open message.
struct WQSDataStreamBlock {
  char name[32];
  WORD nextChunk;           // number of the next chunk to write
  HANDLE hBuffer;           // write buffer, grown up to WQ_STREAM_BUFFER bytes
  BYTE* buffer;
  DWORD bufferSize;         // bytes the write buffer holds now
  DWORD buffered;
  DWORD total;              // total length of the stream
  DWORD readPos;
  HANDLE hTable;            // chunk table: DynArray of DWORD (0 total, then lengths)
  DynArray* table;
  BOOL writing;             // opened by WQSCreateDataStreamBlock, not yet final
};

// Stream read states.
inline constexpr WORD WQ_READ_MORE = 2;
inline constexpr WORD WQ_READ_END = 3;
// Seek modes.
inline constexpr WORD WQ_SEEK_SET = 1;

// ---- Global ---------------------------------------------------------------
STATUS WQSGlobalInit();
STATUS WQSGlobalClose();
STATUS WQSDoHouseKeeping();

// ---- Queues -----------------------------------------------------------------
STATUS WQSOpenQueueForWrite(const WQSQueueNames* names, WORD create, WQSQueue* queue);
STATUS WQSOpenQueueForRead(const WQSQueueNames* names, WORD create, WQSQueue* queue);
STATUS WQSCloseQueueForWrite(WQSQueue* queue);
STATUS WQSCloseQueueForRead(WQSQueue* queue);
STATUS WQSCreateQueue(const WQSQueueNames* names);
STATUS WQSDestroyQueue(const char* file);
STATUS WQSQueueModified(WQSQueue* queue, BOOL* modified);

// ---- Messages ---------------------------------------------------------------
STATUS WQSCreateMsg(const WQSQueue* queue, WORD msgType, WQSMsg* msg);
STATUS WQSCloseAndSaveMsg(WQSMsg* msg);
STATUS WQSCloseAndDiscardMsg(WQSMsg* msg);
// Opens entry `index` of the list: with the note the list holds for it
// (taken from the list), else read from the queue.
STATUS WQSOpenMsg(const WQSMsgList* list, WORD index, WQSMsg* msg);
STATUS WQSOpenMsgByMsgID(const WQSQueue* queue, NOTEID noteID, WQSMsg* msg);
STATUS WQSCloseMsg(WQSMsg* msg);
STATUS WQSCloseMsgAndUpdate(WQSMsg* msg);
// Writes the information block and recipient records back and stores the
// note; the message stays open.
STATUS WQSUpdateMsg(WQSMsg* msg);
STATUS WQSCloseMsgAndReQueue(WQSMsg* msg);
STATUS WQSCloseMsgAndPurge(WQSMsg* msg);
STATUS WQSSetMsgInfo(WQSMsg* msg, const WQSMsgInfo* info);
STATUS WQSGetMsgInfo(WQSMsg* msg, WQSMsgInfo** info);
// Copies an open message into a new document of `dst` (same or other queue).
// The copy must be closed with WQSCloseAndSaveMsg or WQSCloseAndDiscardMsg.
STATUS WQSCopyMsg(const WQSQueue* src, const WQSQueue* dst, WQSMsg* srcMsg, BOOL keepRecips,
                  WORD msgType, WQSMsg* dstMsg);
STATUS WQSDeleteMsgObject(WQSMsg* msg, const char* itemName);

// ---- Recipients -------------------------------------------------------------
STATUS WQSAppendRecipient(WQSMsg* msg, const WQRecipient* recip);
STATUS WQSAppendSimpleMsgRecipient(WQSMsg* msg, const WQRecipient* recip);
STATUS WQSAppendExtendedMsgRecipient(WQSMsg* msg, const WQRecipient* recip);
STATUS WQSGetRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip);
STATUS WQSGetSimpleMsgRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip);
STATUS WQSGetExtendedMsgRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip);
STATUS WQSGetRecipientData(WQSMsg* msg, WORD recipNum, WQSRecipData** data);
STATUS WQSSetRecipientData(WQSMsg* msg, WORD recipNum, const WQSRecipData* data);
// Number of recipient records of the message.
WORD WQSGetRecipientCount(const WQSMsg* msg);

// ---- Single items -----------------------------------------------------------
STATUS WQSAddDWORD(WQSMsg* msg, BOOL summary, const char* itemName, DWORD value);
STATUS WQSGetDWORD(WQSMsg* msg, const char* itemName, DWORD* value);
STATUS WQSAddTIMEDATE(WQSMsg* msg, BOOL summary, const char* itemName, const TIMEDATE* td);
STATUS WQSGetTIMEDATE(WQSMsg* msg, const char* itemName, TIMEDATE* td);
STATUS WQSAddDataBlock(WQSMsg* msg, BOOL summary, const char* itemName, const void* data, WORD length);
// Copies at most `size` bytes; a missing item reads as length 0; returns 0.
STATUS WQSGetDataBlock(WQSMsg* msg, const char* itemName, void* buffer, WORD size, WORD* length);
STATUS WQSAddBool(WQSMsg* msg, BOOL summary, const char* itemName, BOOL value);
STATUS WQSGetBool(WQSMsg* msg, const char* itemName, BOOL* value);
// Replaces the summary NUMBER item WQMsgStatus (delete, then append).
STATUS WQSReplaceStatus(WQSMsg* msg, WORD state);
// Stores a dynamic array as a USERDATA item (no summary flag).
STATUS WQSAppendDynArrayToNote(HANDLE hNote, const DynArray* da, const char* itemName,
                               const char* formatName);

// ---- Selection --------------------------------------------------------------
inline constexpr WORD WQS_SELECT_VIEW = 1;
inline constexpr WORD WQS_SELECT_FORMULA = 2;
// Lists at most `maximum` note ids of matching documents, least recently
// modified first.  Count 0 and table handle 0 when nothing matched.
// Method WQS_SELECT_VIEW takes a view name in place of the formula and
// gives ERR_WQ_VIEW_EMPTY when the view has no entry.
STATUS WQSCreateMsgList(const WQSQueue* queue, WORD maximum, WORD method, const char* formula,
                        WQSMsgList* list, WORD* count);
// Lets the list hold the open note of entry `index` (the list closes it
// unless an open takes it); ERR_WQ_MEMORY when the holding table cannot be
// made (the caller then closes the note itself).
STATUS WQSListHoldNote(WQSMsgList* list, WORD index, HANDLE note);
// Frees the list and closes the notes it still holds.
STATUS WQSCloseMsgList(WQSMsgList* list);

// ---- Attachment blocks ------------------------------------------------------
// Allocates an object of desc->fileSize bytes in the queue database, appends
// a summary "$FILE" item naming it and adds the descriptor (write position
// 0) to the message's attachments.  Only on a new message of WQSCreateMsg
// (not a copy); a name that fills its field is refused with ERR_WQ_CORRUPT.
STATUS WQSCreateFileBlock(WQSMsg* msg, const WQSFileDesc* desc, WQSFileBlock* block);
// Writes `length` bytes at the block's write position and advances it (also
// in the message's descriptor).  ERR_WQ_CORRUPT past the object's end.
STATUS WQSAppendFileBlock(WQSMsg* msg, WQSFileBlock* block, const void* data, DWORD length);
// The number of attachment blocks (the attachments flag).
STATUS WQSGetNumFileBlocks(const WQSMsg* msg, WORD* count);
// Descriptor `index` and its description (either out argument may be null).
STATUS WQSGetFileBlockInfo(WQSMsg* msg, WORD index, WQSFileBlock* block, WQSFileDesc* desc);
// Reads at most `size` bytes of the block's object from `offset`;
// ERR_WQ_CORRUPT when `offset` lies past the object's end.
STATUS WQSGetFileBlockData(WQSMsg* msg, const WQSFileBlock* block, DWORD offset, void* buffer, DWORD size,
                           DWORD* bytesRead);

// ---- Data streams -----------------------------------------------------------
STATUS WQSCreateDataStreamBlock(WQSMsg* msg, const char* name, WQSDataStreamBlock* dsb);
// At most WQ_MAX_CHUNK bytes per call; the final call has more = 0.
STATUS WQSAppendDataStreamBlock(WQSMsg* msg, WQSDataStreamBlock* dsb, BOOL more,
                                const void* data, DWORD length);
STATUS WQSOpenDataStreamBlock(WQSMsg* msg, const char* name, WQSDataStreamBlock* dsb);
// Frees what the descriptor holds (chunk table, and a write buffer left by
// an unfinished writer); safe on a zeroed or closed descriptor.
STATUS WQSCloseDataStreamBlock(WQSDataStreamBlock* dsb);
DWORD WQSGetSizeOfDataStreamBlock(const WQSDataStreamBlock* dsb);
DWORD WQSGetDSBReadPos(const WQSDataStreamBlock* dsb);
// Mode WQ_SEEK_SET sets the read position, any other mode moves it by
// `value` (taken as signed).  A position past the end of the stream is
// refused with ERR_WQ_CORRUPT and the position is left unchanged.
STATUS WQSDSBSeek(WQSDataStreamBlock* dsb, DWORD value, WORD mode);
// Reads from the read position; *state becomes WQ_READ_MORE while bytes
// remain and WQ_READ_END at the end.
STATUS WQSGetDataStreamBlock(WQSMsg* msg, WQSDataStreamBlock* dsb, WORD* state, void* buffer,
                             DWORD size, DWORD* bytesRead);
STATUS WQSDeleteDataStreamBlock(WQSMsg* msg, const char* name);

// Attachment blocks of a queued message: a database object of the queue
// with a "$FILE" item naming it and a descriptor in the message's
// attachment array (WQSAttachInfo).  Create, write in pieces, count,
// describe and read back; a discarded new message frees its objects.
#include <algorithm>
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbobject.h"

namespace {

inline constexpr WORD WQ_OBJECT_CLASS = 1;      // objects of documents
inline constexpr DWORD WQ_ATTACH_STEP = 4;      // descriptors added per growth
inline constexpr WORD WQ_MAX_FILE_BLOCKS = 0xFFFF;  // the attachments flag is a WORD

// The message's descriptor of the object, or null.
WQSFileBlock* FindBlock(WQSMsg* msg, DWORD objectID) {
  if (msg->attach == nullptr) return nullptr;
  const DWORD n = DAGetNumberOfEntries(msg->attach);
  for (DWORD i = 0; i < n; ++i) {
    auto* fb = static_cast<WQSFileBlock*>(DAGetEntry(msg->attach, static_cast<WORD>(i)));
    if (fb->objectID == objectID) return fb;
  }
  return nullptr;
}

}  // namespace

void WQSFreeFileBlockObjects(WQSMsg* msg) {
  if (!msg->isNew || msg->isCopy || msg->attach == nullptr) return;
  const DWORD n = DAGetNumberOfEntries(msg->attach);
  for (DWORD i = 0; i < n; ++i) {
    const auto* fb = static_cast<const WQSFileBlock*>(DAGetEntry(msg->attach, static_cast<WORD>(i)));
    ZDBDbFreeObject(msg->queue.hDB, fb->objectID);
  }
}

STATUS WQSCreateFileBlock(WQSMsg* msg, const WQSFileDesc* desc, WQSFileBlock* block) {
  // A copy's objects are copied anew when it is saved, which would leave
  // its descriptors naming the old ones: blocks go on new messages only.
  if (msg == nullptr || desc == nullptr || block == nullptr || !msg->isNew || msg->isCopy ||
      msg->hNote == NULLHANDLE)
    return ERR_WQ_CORRUPT;
  const std::size_t nameLen = strnlen(desc->fileName, sizeof desc->fileName);
  if (nameLen == sizeof desc->fileName || msg->image.attachFlag >= WQ_MAX_FILE_BLOCKS) return ERR_WQ_CORRUPT;
  if (msg->attach == nullptr) {
    msg->attach = DACreate(sizeof(WQSFileBlock), WQ_ATTACH_STEP);
    if (msg->attach == nullptr) return ERR_WQ_MEMORY;
  }

  WQSFileBlock fb{};
  STATUS sts = ZDBDbAllocObject(msg->queue.hDB, desc->fileSize, WQ_OBJECT_CLASS, 0, &fb.objectID);
  if (sts != NOERROR) return sts;
  fb.writePos = 0;
  fb.objectSize = desc->fileSize;
  fb.desc = *desc;
  if (!DAAddEntry(&msg->attach, &fb)) {
    ZDBDbFreeObject(msg->queue.hDB, fb.objectID);
    return ERR_WQ_MEMORY;
  }

  FILEOBJECT fo{};
  fo.ObjectID = fb.objectID;
  fo.HostType = desc->hostType;
  fo.FileAttributes = desc->fileAttributes;
  fo.FileSize = desc->fileSize;
  fo.FileCreated = desc->created;
  fo.FileModified = desc->modified;
  sts = ZDBNoteAttachObject(msg->hNote, WQ_ITEM_FILE, 0xFFFF, &fo, desc->fileName, static_cast<WORD>(nameLen));
  if (sts != NOERROR) {
    DATruncate(msg->attach, DAGetNumberOfEntries(msg->attach) - 1);
    ZDBDbFreeObject(msg->queue.hDB, fb.objectID);
    return sts;
  }
  msg->image.attachFlag++;
  *block = fb;
  return NOERROR;
}

STATUS WQSAppendFileBlock(WQSMsg* msg, WQSFileBlock* block, const void* data, DWORD length) {
  if (msg == nullptr || block == nullptr || (data == nullptr && length != 0)) return ERR_WQ_CORRUPT;
  if (block->writePos > block->objectSize || length > block->objectSize - block->writePos) return ERR_WQ_CORRUPT;
  // The object is written through a core block of at most one chunk, so a
  // large write never needs its whole size twice.
  const DWORD piece = std::min<DWORD>(std::max<DWORD>(length, 1), WQ_MAX_CHUNK);
  HANDLE h = NULLHANDLE;
  if (OSMemAlloc(MEMTYPE_WQ_STREAMBUF, piece, &h) != NOERROR) return ERR_WQ_MEMORY;
  STATUS sts = NOERROR;
  const BYTE* p = static_cast<const BYTE*>(data);
  DWORD done = 0;
  while (sts == NOERROR && done < length) {
    const DWORD n = std::min(piece, length - done);
    void* buf = OSLockObject(h);
    if (buf == nullptr) {
      sts = ERR_WQ_MEMORY;
      break;
    }
    std::memcpy(buf, p + done, n);
    OSUnlockObject(h);
    sts = ZDBDbWriteObject(msg->queue.hDB, block->objectID, h, block->writePos + done, n);
    if (sts == NOERROR) done += n;
  }
  OSMemFree(h);
  // What was written stays written: the position tells how far.
  block->writePos += done;
  if (WQSFileBlock* own = FindBlock(msg, block->objectID); own != nullptr && own != block)
    own->writePos = block->writePos;
  return sts;
}

STATUS WQSGetNumFileBlocks(const WQSMsg* msg, WORD* count) {
  if (msg == nullptr || count == nullptr) return ERR_WQ_CORRUPT;
  *count = msg->image.attachFlag;
  return NOERROR;
}

STATUS WQSGetFileBlockInfo(WQSMsg* msg, WORD index, WQSFileBlock* block, WQSFileDesc* desc) {
  if (msg == nullptr || msg->attach == nullptr || index >= msg->image.attachFlag ||
      index >= DAGetNumberOfEntries(msg->attach))
    return ERR_WQ_CORRUPT;
  const auto* fb = static_cast<const WQSFileBlock*>(DAGetEntry(msg->attach, index));
  if (block) *block = *fb;
  if (desc) *desc = fb->desc;
  return NOERROR;
}

STATUS WQSGetFileBlockData(WQSMsg* msg, const WQSFileBlock* block, DWORD offset, void* buffer, DWORD size,
                           DWORD* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (msg == nullptr || block == nullptr || (buffer == nullptr && size != 0)) return ERR_WQ_CORRUPT;
  // The stored object, not only the descriptor, bounds the read.
  DWORD stored = 0;
  STATUS sts = ZDBDbGetObjectSize(msg->queue.hDB, block->objectID, &stored, nullptr, nullptr);
  if (sts != NOERROR) return sts;
  const DWORD end = std::min(block->objectSize, stored);
  if (offset > end) return ERR_WQ_CORRUPT;
  const DWORD n = std::min(size, end - offset);
  if (n == 0) return NOERROR;
  HANDLE h = NULLHANDLE;
  sts = ZDBDbReadObject(msg->queue.hDB, block->objectID, offset, n, &h);
  if (sts != NOERROR) return sts;
  const void* p = OSLockObject(h);
  if (p == nullptr) sts = ERR_WQ_MEMORY;
  else std::memcpy(buffer, p, n);
  if (p) OSUnlockObject(h);
  OSMemFree(h);
  if (sts == NOERROR && bytesRead) *bytesRead = n;
  return sts;
}

// Data streams of queued messages: the buffered writer that cuts a stream
// into numbered chunk items of at most 60416 bytes with a chunk table, the
// reader that returns the chunks as one byte sequence, seek, size and
// deletion.
#include <cstdio>
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbitem.h"

namespace {

void ChunkName(const WQSDataStreamBlock* dsb, DWORD chunk, char* out, std::size_t size) {
  std::snprintf(out, size, "%s%u", dsb->name, static_cast<unsigned>(chunk));
}

void TableName(const char* stream, char* out, std::size_t size) {
  std::snprintf(out, size, "%s%s", WQ_ITEM_DSBARRAY, stream);
}

DWORD TableEntry(const DynArray* table, DWORD i) {
  DWORD v = 0;
  std::memcpy(&v, DAGetEntry(table, static_cast<WORD>(i)), sizeof v);
  return v;
}

// Writes the buffered bytes as the next chunk item and counts them.
STATUS FlushChunk(WQSMsg* msg, WQSDataStreamBlock* dsb) {
  if (dsb->nextChunk == 0xFFFF || dsb->total > 0xFFFFFFFFu - dsb->buffered) return ERR_WQ_MEMORY;
  char name[64];
  ChunkName(dsb, dsb->nextChunk, name, sizeof name);
  STATUS sts = ZDBItemAppend(msg->hNote, 0, name, 0xFFFF, WQ_TYPE_TEXT, dsb->buffer, dsb->buffered);
  if (sts != NOERROR) return sts;
  if (!DAAddEntry(&dsb->table, &dsb->buffered)) {
    // The chunk item is written but cannot be counted: take it back.
    ZDBItemDelete(msg->hNote, name, 0xFFFF);
    if (dsb->table == nullptr) dsb->hTable = NULLHANDLE;
    return ERR_WQ_MEMORY;
  }
  dsb->total += dsb->buffered;
  dsb->buffered = 0;
  dsb->nextChunk++;
  return NOERROR;
}

void FreeWriteBuffer(WQSDataStreamBlock* dsb) {
  WQSFreeHandle(&dsb->hBuffer);
  dsb->buffer = nullptr;
}

// The write buffer starts small and grows as the stream needs, up to
// WQ_STREAM_BUFFER: most streams of a message (its pre-header, header and a
// short text) stay far below it, and a whole buffer made at once had its
// every byte zeroed for each stream of each message.
constexpr DWORD kStreamBufferFirst = 4096;
static_assert(WQ_MAX_CHUNK <= WQ_STREAM_BUFFER);

// Room for `need` bytes in the write buffer (at most WQ_MAX_CHUNK).
STATUS GrowWriteBuffer(WQSDataStreamBlock* dsb, DWORD need) {
  if (need > WQ_STREAM_BUFFER || dsb->bufferSize == 0) return ERR_WQ_MEMORY;
  DWORD size = dsb->bufferSize;
  while (size < need) size = size * 2 > WQ_STREAM_BUFFER ? WQ_STREAM_BUFFER : size * 2;
  if (OSMemRealloc(dsb->hBuffer, size) != NOERROR) return ERR_WQ_MEMORY;
  dsb->buffer = static_cast<BYTE*>(OSLockObject(dsb->hBuffer));
  if (dsb->buffer == nullptr) return ERR_WQ_MEMORY;
  dsb->bufferSize = size;
  return NOERROR;
}

}  // namespace

STATUS WQSCreateDataStreamBlock(WQSMsg*, const char* name, WQSDataStreamBlock* dsb) {
  std::memset(dsb, 0, sizeof *dsb);
  std::snprintf(dsb->name, sizeof dsb->name, "%s", name);
  if (OSMemAlloc(MEMTYPE_WQ_STREAMBUF, kStreamBufferFirst, &dsb->hBuffer) != NOERROR) {
    dsb->hBuffer = NULLHANDLE;
    return ERR_WQ_MEMORY;
  }
  dsb->buffer = static_cast<BYTE*>(OSLockObject(dsb->hBuffer));
  dsb->bufferSize = kStreamBufferFirst;
  DynArray* table = dsb->buffer ? DACreate(sizeof(DWORD), 1) : nullptr;
  const DWORD zero = 0;
  if (table == nullptr || !DAAddEntry(&table, &zero)) {
    if (table) DADestroy(table);
    FreeWriteBuffer(dsb);
    return ERR_WQ_MEMORY;
  }
  dsb->table = table;
  dsb->hTable = table->hSelf;
  dsb->writing = TRUE_;
  return NOERROR;
}

STATUS WQSAppendDataStreamBlock(WQSMsg* msg, WQSDataStreamBlock* dsb, BOOL more, const void* data,
                                DWORD length) {
  if (length > WQ_MAX_CHUNK) return ERR_WQ_MEMORY;
  if (!dsb->writing || dsb->buffer == nullptr || dsb->table == nullptr) return ERR_WQ_MEMORY;
  STATUS sts = NOERROR;
  if (dsb->buffered + length > WQ_MAX_CHUNK) {
    sts = FlushChunk(msg, dsb);
    if (sts != NOERROR) return sts;
  }
  if (dsb->buffered + length > dsb->bufferSize) {
    sts = GrowWriteBuffer(dsb, dsb->buffered + length);
    if (sts != NOERROR) return sts;
  }
  if (length != 0) {
    std::memcpy(dsb->buffer + dsb->buffered, data, length);
    dsb->buffered += length;
  }
  if (more) return NOERROR;

  // Final call: the last chunk, then the chunk table with the total first.
  if (dsb->buffered != 0) {
    sts = FlushChunk(msg, dsb);
    if (sts != NOERROR) return sts;
  }
  FreeWriteBuffer(dsb);
  DAChangeEntry(dsb->table, 0, &dsb->total);
  char tableName[64];
  TableName(dsb->name, tableName, sizeof tableName);
  sts = WQSAppendDynArrayToNote(msg->hNote, dsb->table, tableName, tableName);
  DADestroy(dsb->table);
  dsb->table = nullptr;
  dsb->hTable = NULLHANDLE;
  dsb->writing = FALSE_;
  return sts;
}

STATUS WQSOpenDataStreamBlock(WQSMsg* msg, const char* name, WQSDataStreamBlock* dsb) {
  std::memset(dsb, 0, sizeof *dsb);
  std::snprintf(dsb->name, sizeof dsb->name, "%s", name);
  char tableName[64];
  TableName(name, tableName, sizeof tableName);
  STATUS sts = WQSCopyStoredArray(msg->hNote, tableName, sizeof(DWORD), MEMTYPE_WQ_CHUNKTABLE, &dsb->hTable,
                                  &dsb->table);
  if (sts != NOERROR) {
    // A missing chunk table is reported like a failed copy.
    return ERR(sts) == ERR_WQ_ITEM_NOT_FOUND ? ERR_WQ_MEMORY : sts;
  }
  // The table must hold the total and chunk lengths that add up to it.
  const DWORD entries = DAGetNumberOfEntries(dsb->table);
  unsigned long long sum = 0;
  for (DWORD i = 1; i < entries; ++i) sum += TableEntry(dsb->table, i);
  if (entries == 0 || entries > 0x10000 || sum != TableEntry(dsb->table, 0)) {
    WQSCloseDataStreamBlock(dsb);
    return ERR_WQ_CORRUPT;
  }
  dsb->total = TableEntry(dsb->table, 0);
  dsb->readPos = 0;
  return NOERROR;
}

DWORD WQSStoredStreamSize(HANDLE hNote, const char* name) {
  char tableName[64];
  TableName(name, tableName, sizeof tableName);
  const BYTE* payload = nullptr;
  DWORD len = 0;
  if (WQSFindUserData(hNote, tableName, &payload, &len) != NOERROR) return 0;
  if (!DAStoredImageValid(payload, len, sizeof(DWORD))) return 0;
  DynArray table;  // copied: the image in the item is not aligned
  std::memcpy(&table, payload, DA_HEADER_SIZE);
  if (table.used == 0) return 0;
  DWORD total = 0;
  std::memcpy(&total, payload + DA_HEADER_SIZE, sizeof total);
  return total;
}

STATUS WQSCloseDataStreamBlock(WQSDataStreamBlock* dsb) {
  FreeWriteBuffer(dsb);
  if (dsb->writing) {
    if (dsb->table) DADestroy(dsb->table);
  } else {
    WQSFreeHandle(&dsb->hTable);
  }
  dsb->table = nullptr;
  dsb->hTable = NULLHANDLE;
  dsb->writing = FALSE_;
  return NOERROR;
}

DWORD WQSGetSizeOfDataStreamBlock(const WQSDataStreamBlock* dsb) { return dsb->total; }
DWORD WQSGetDSBReadPos(const WQSDataStreamBlock* dsb) { return dsb->readPos; }

STATUS WQSDSBSeek(WQSDataStreamBlock* dsb, DWORD value, WORD mode) {
  long long pos = mode == WQ_SEEK_SET ? static_cast<long long>(value)
                                      : static_cast<long long>(dsb->readPos) + static_cast<LONG>(value);
  if (pos < 0 || pos > static_cast<long long>(dsb->total)) return ERR_WQ_CORRUPT;
  dsb->readPos = static_cast<DWORD>(pos);
  return NOERROR;
}

STATUS WQSGetDataStreamBlock(WQSMsg* msg, WQSDataStreamBlock* dsb, WORD* state, void* buffer, DWORD size,
                             DWORD* bytesRead) {
  *bytesRead = 0;
  if (dsb->total == 0 || dsb->readPos >= dsb->total) {
    *state = WQ_READ_END;
    return NOERROR;
  }
  if (dsb->table == nullptr || dsb->writing) return ERR_WQ_CORRUPT;

  // The chunk holding the read position and the offset inside it.
  const DWORD chunks = DAGetNumberOfEntries(dsb->table) - 1;
  DWORD chunk = 0;
  DWORD chunkStart = 0;
  while (chunk < chunks && dsb->readPos >= chunkStart + TableEntry(dsb->table, chunk + 1)) {
    chunkStart += TableEntry(dsb->table, chunk + 1);
    chunk++;
  }

  auto* out = static_cast<BYTE*>(buffer);
  DWORD filled = 0;
  BOOL checked = FALSE_;
  while (filled < size) {
    if (dsb->readPos >= dsb->total) {
      *state = WQ_READ_END;
      *bytesRead = filled;
      return NOERROR;
    }
    const DWORD chunkLen = TableEntry(dsb->table, chunk + 1);
    if (dsb->readPos >= chunkStart + chunkLen) {
      chunkStart += chunkLen;
      chunk++;
      checked = FALSE_;
      continue;
    }
    if (chunk >= chunks) return ERR_WQ_CORRUPT;
    char name[64];
    ChunkName(dsb, chunk, name, sizeof name);
    const DWORD offset = dsb->readPos - chunkStart;
    DWORD n = chunkLen - offset;
    if (n > size - filled) n = size - filled;
    if (!checked) {
      // The chunk must be as long as its table says.
      DWORD dataLen = 0;
      const STATUS sts = ZDBItemReadData(msg->hNote, name, 0xFFFF, 0, nullptr, 0, nullptr, &dataLen);
      if (sts != NOERROR) return sts;
      if (dataLen != chunkLen) return ERR_WQ_CORRUPT;
      checked = TRUE_;
    }
    // Read in place: a chunk of a large message may lie in its note's
    // spill file rather than in memory.
    const STATUS sts = ZDBItemReadData(msg->hNote, name, 0xFFFF, offset, out + filled, n, nullptr, nullptr);
    if (sts != NOERROR) return sts;
    filled += n;
    dsb->readPos += n;
  }
  *bytesRead = filled;
  if (dsb->readPos < dsb->total) *state = WQ_READ_MORE;
  return NOERROR;
}

STATUS WQSDeleteDataStreamBlock(WQSMsg* msg, const char* name) {
  char item[64];
  TableName(name, item, sizeof item);
  STATUS sts = WQSDeleteItem(msg->hNote, item);
  if (sts != NOERROR) return sts;
  for (DWORD chunk = 0;; ++chunk) {
    std::snprintf(item, sizeof item, "%s%u", name, static_cast<unsigned>(chunk));
    sts = ZDBItemDelete(msg->hNote, item, 0xFFFF);
    if (ERR(sts) == ERR_WQ_ITEM_NOT_FOUND) return NOERROR;
    if (sts != NOERROR) return sts;
  }
}

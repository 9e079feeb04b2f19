// The record store of a table cell: segments from the support layer's
// memory, grown by doubling up to their maximum, records in 4-byte slots.
#include "cvstablestore.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ods.h"

namespace {

// The mask works because kTableRecordAlign is a power of two: 5 becomes (5 + 3) & ~3 = 8, while 8
// stays 8.
std::uint32_t RoundUpToSlot(std::uint32_t n) { return (n + kTableRecordAlign - 1) & ~(kTableRecordAlign - 1); }

// The header of a host record: its kind of header, its key and the length
// it states; false when the header itself does not fit `available` bytes.
bool ReadHeader(const std::uint8_t* p, std::uint32_t available, RTHeader* header, std::uint16_t* key,
                std::uint32_t* length) {
  if (available < sizeof(BSIG)) return false;
  std::uint16_t first = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  // The high byte of the first word tells the header forms apart: 00 is long, FF is word, and
  // another value is itself the length in a byte header. Bytes 85 0A give 0x0A85, so the key is
  // 0x85 and the length 10; the other two forms keep the whole word as key.
  switch (first >> 8) {
    case 0x00: {
      if (available < sizeof(LSIG)) return false;
      LSIG h;
      // Copied out instead of cast, since p need not be aligned for the structure.
      std::memcpy(&h, p, sizeof h);
      *header = RTHeader::Long;
      *key = first;
      *length = h.Length;
      return true;
    }
    case 0xFF: {
      if (available < sizeof(WSIG)) return false;
      WSIG h;
      std::memcpy(&h, p, sizeof h);
      *header = RTHeader::Word;
      *key = first;
      *length = h.Length;
      return true;
    }
    default:
      *header = RTHeader::Byte;
      *key = p[0];
      *length = p[1];
      return true;
  }
}

std::uint32_t HeaderLength(RTHeader header) {
  switch (header) {
    case RTHeader::Long:
      return sizeof(LSIG);
    case RTHeader::Word:
      return sizeof(WSIG);
    default:
      return sizeof(BSIG);
  }
}

// Bytes a record takes in the store: at least its kind's host fixed part,
// so the fixed part can be read whole, in 4-byte slots.
std::uint32_t SlotSize(RTHeader header, std::uint16_t key, std::uint32_t length) {
  // The kind's fixed part counts only if its header form matches the one read; otherwise the
  // stated length decides alone. A 6-byte record whose kind has a HostLength of 10 takes a slot of
  // 12.
  std::uint32_t readable = length;
  if (const ODS_KIND* k = ODSKindOfKey(key); k && k->Header == header)
    readable = std::max<std::uint32_t>(readable, k->HostLength);
  return RoundUpToSlot(readable);
}

// A segment is two blocks, the descriptor and its data, and both stay locked until TableStoreFree
// so that plain pointers to them can be kept. The chain is linked after both allocations succeed,
// so a failure leaves it as it was.
wpkCVSResult NewSegment(std::uint32_t capacity, TableStoreSegment* previous, TableStoreSegment** out) {
  *out = nullptr;
  cMemHandle own = 0, data = 0;
  void* ownAddress = nullptr;
  void* dataAddress = nullptr;
  if (int st = cnMemHandleAlloc(sizeof(TableStoreSegment), &own, kMemZeroInit); st != 0) return cvsMapCMemError(st);
  if (int st = cnMemHandleAlloc(capacity, &data, 0); st != 0) {
    cnMemHandleFree(&own);
    return cvsMapCMemError(st);
  }
  cnMemHandleLock(&own, &ownAddress);
  cnMemHandleLock(&data, &dataAddress);
  auto* seg = static_cast<TableStoreSegment*>(ownAddress);
  *seg = TableStoreSegment{own, data, static_cast<std::uint8_t*>(dataAddress), 0, capacity, 0, nullptr, previous};
  if (previous) previous->next = seg;
  *out = seg;
  return wpkCVSOK;
}

// Grows the segment to hold at least `needed` bytes, doubling up to the
// maximum (beyond it only for a record alone in its segment).
wpkCVSResult GrowSegment(TableStoreSegment* seg, std::uint32_t needed) {
  // From 16 bytes with 100 needed, the capacity goes 32, 64, 128. If the maximum is still too
  // small, the exact need is taken.
  std::uint32_t capacity = seg->capacity;
  while (capacity < needed && capacity < kTableSegmentMax) capacity = std::min(capacity * 2, kTableSegmentMax);
  capacity = std::max(capacity, needed);
  cMemHandle grown = 0;
  if (int st = cnMemHandleRealloc(&seg->dataHandle, capacity, &grown); st != 0) return cvsMapCMemError(st);
  seg->dataHandle = grown;
  // Reallocation may move the block, so its address is fetched again. Record pointers that
  // TableStoreNext gave out for this segment must not be used after growth.
  void* address = nullptr;
  cnMemHandleLock(&seg->dataHandle, &address);
  seg->data = static_cast<std::uint8_t*>(address);
  seg->capacity = capacity;
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult TableStoreAlloc(TableRecordStore* store) {
  if (!store) return wpkCVSFailed;
  // Cleared first, so that after a failed allocation TableStorePut refuses the store and
  // TableStoreFree finds nothing to walk. Earlier segments are not freed here.
  store->first = store->current = nullptr;
  TableStoreSegment* seg;
  if (wpkCVSResult r = NewSegment(kTableSegmentMin, nullptr, &seg); r != wpkCVSOK) return r;
  store->first = store->current = seg;
  return wpkCVSOK;
}

wpkCVSResult TableStoreFree(TableRecordStore* store) {
  if (!store) return wpkCVSFailed;
  wpkCVSResult result = wpkCVSOK;
  for (TableStoreSegment* seg = store->first; seg;) {
    TableStoreSegment* next = seg->next;
    // The handles are copied out because the descriptor lies in the block that `own` frees. An
    // error does not stop the walk; the first one is returned.
    cMemHandle own = seg->handle;
    cMemHandle data = seg->dataHandle;
    cnMemHandleUnlock(&data);
    if (int st = cnMemHandleFree(&data); st != 0 && result == wpkCVSOK) result = cvsMapCMemError(st);
    cnMemHandleUnlock(&own);
    if (int st = cnMemHandleFree(&own); st != 0 && result == wpkCVSOK) result = cvsMapCMemError(st);
    seg = next;
  }
  store->first = store->current = nullptr;
  return result;
}

wpkCVSResult TableStorePut(TableRecordStore* store, const void* record, std::uint32_t length) {
  if (!store || !store->current || !record) return wpkCVSFailed;
  RTHeader header;
  std::uint16_t key;
  std::uint32_t stated;
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  if (!ReadHeader(bytes, length, &header, &key, &stated) || stated != length || length < HeaderLength(header))
    return wpkCVSFailed;
  std::uint32_t slot = SlotSize(header, key, length);
  // After a rewind `current` may be an early segment, so the walk to the tail keeps records in
  // order.
  TableStoreSegment* seg = store->current;
  while (seg->next) seg = seg->next;
  // With 65400 bytes used, a slot of 12 would reach 65412 and opens a new segment. An empty
  // segment takes even an oversized record, which GrowSegment then makes room for.
  if (seg->used + slot > kTableSegmentMax && seg->used > 0) {
    TableStoreSegment* fresh;
    if (wpkCVSResult r = NewSegment(std::max(kTableSegmentMin, std::min(slot, kTableSegmentMax)), seg, &fresh);
        r != wpkCVSOK)
      return r;
    seg = fresh;
  }
  if (seg->used + slot > seg->capacity) {
    if (wpkCVSResult r = GrowSegment(seg, seg->used + slot); r != wpkCVSOK) return r;
  }
  std::memcpy(seg->data + seg->used, bytes, length);
  // The data block is not zeroed when allocated, so the rest of the slot is cleared here.
  std::memset(seg->data + seg->used + length, 0, slot - length);
  seg->used += slot;
  store->current = seg;
  return wpkCVSOK;
}

void TableStoreRewind(TableRecordStore* store) {
  if (!store) return;
  // TableStoreNext relies on the position kept in each segment, so resetting `current` alone would
  // leave later segments looking already read.
  for (TableStoreSegment* seg = store->first; seg; seg = seg->next) seg->readPosition = 0;
  store->current = store->first;
}

wpkCVSResult TableStoreNext(TableRecordStore* store, const std::uint8_t** record, std::uint16_t* key,
                            std::uint32_t* length, std::uint16_t* found) {
  if (!store || !record || !key || !length || !found) return wpkCVSFailed;
  *record = nullptr;
  *length = 0;
  *found = 0;
  TableStoreSegment* seg = store->current;
  // Steps over segments that are read out or empty. At the end `current` stays on the last one, so
  // further calls report *found 0 again.
  while (seg && seg->readPosition >= seg->used) {
    if (!seg->next) return wpkCVSOK;
    seg = seg->next;
    store->current = seg;
  }
  if (!seg) return wpkCVSOK;
  const std::uint8_t* p = seg->data + seg->readPosition;
  std::uint32_t left = seg->used - seg->readPosition;
  RTHeader header;
  std::uint32_t stated;
  if (!ReadHeader(p, left, &header, key, &stated) || stated < HeaderLength(header) || stated > left)
    return wpkCVSFailed;
  // Repeats the slot computation of TableStorePut, which brings the position to the next header,
  // past the zero padding.
  seg->readPosition += std::min(SlotSize(header, *key, stated), left);
  *record = p;
  *length = stated;
  *found = 1;
  return wpkCVSOK;
}

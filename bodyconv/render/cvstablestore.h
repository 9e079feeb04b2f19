// The record store of a table cell: the cell's records in host form, kept
// one after the other in a chain of memory segments until the table is
// drawn, then read back in order (and again for every physical row).  Each
// record takes a slot of at least its kind's host fixed part (zero bytes
// beyond the record), rounded up to 4 bytes, so that a reader may rely on
// the fixed part as it does on the rich-text reader's records.
#pragma once

#include <cstdint>

#include "cmem.h"
#include "cvsresult.h"

// A segment starts this small and grows by reallocation up to the maximum;
// a record that would pass the maximum starts a new segment.
inline constexpr std::uint32_t kTableSegmentMin = 16;
inline constexpr std::uint32_t kTableSegmentMax = 65406;
// Every record's slot is a multiple of this.
inline constexpr std::uint32_t kTableRecordAlign = 4;

struct TableStoreSegment {
  cMemHandle handle;
  cMemHandle dataHandle;
  std::uint8_t* data;
  std::uint32_t used;  // bytes of stored slots, a multiple of 4
  std::uint32_t capacity;
  std::uint32_t readPosition;  // of the next record to read, never past used
  TableStoreSegment* next;
  TableStoreSegment* previous;
};

struct TableRecordStore {
  TableStoreSegment* first;
  TableStoreSegment* current;  // the segment written to, or read from after a rewind
};

// An empty store with one segment of the starting size.
wpkCVSResult TableStoreAlloc(TableRecordStore* store);
// Frees every segment; the store is empty (both pointers null) afterwards.
wpkCVSResult TableStoreFree(TableRecordStore* store);
// Appends a host record of `length` bytes whose header states that length;
// 1 when it does not (or for a null record), 24 without memory.
wpkCVSResult TableStorePut(TableRecordStore* store, const void* record, std::uint32_t length);
// Reading starts again at the first record.
void TableStoreRewind(TableRecordStore* store);
// The next stored record, its key (signature word, or byte of a byte
// header) and its length, *found 1; *found 0 after the last.  1 for a slot
// whose header does not fit the bytes stored (never expected: the store
// writes them itself).
wpkCVSResult TableStoreNext(TableRecordStore* store, const std::uint8_t** record, std::uint16_t* key,
                            std::uint32_t* length, std::uint16_t* found);

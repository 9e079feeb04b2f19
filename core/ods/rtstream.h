// Walking a stream of canonical rich-text records (the value of a rich-text
// item after its type word): the header of each record, checked against
// the bytes that are there, and the offset of the next record.
#pragma once

#include "ods.h"

struct RT_RECORD {
  WORD Key;            // signature word (long, word) or byte (byte header)
  RTHeader Header;
  BYTE HeaderLength;   // canonical: 6, 4 or 2
  DWORD Offset;        // of the record in the stream
  DWORD Length;        // whole record, header included, as the header says
  const BYTE* Data;    // the record's first byte
};

// Reads the header of the record at `offset` of the stream (`size` bytes).
// True with *rec when the whole record is there; false with *why (a
// reason for people) when its header does not fit the bytes left, its
// length is shorter than its header or it runs past the end.
bool RTRecordAt(const BYTE* stream, DWORD size, DWORD offset, RT_RECORD* rec, const char** why);

// Offset of the record after `rec`: past its length and the pad byte that
// follows an odd length.  The end of the stream when the pad byte is missing
// at the very end.
DWORD RTNextOffset(const RT_RECORD& rec, DWORD size);

// Converts a whole record into host form: the fixed part of its kind through
// ODSReadMemory, then its further bytes unchanged.  A record of unknown key,
// or shorter than its kind's canonical fixed part, is copied as it is.
// `host` must hold RTHostLength(rec) bytes.
DWORD RTHostLength(const RT_RECORD& rec);
void RTRecordToHost(const RT_RECORD& rec, BYTE* host);

// The rich-text reader's record cursor: the record stream with every
// record checked against its own length, the texts of text-bearing records
// translated into UCS-2, and a text record whose translation passes the
// u16 length limit handed out as several text records.  The reader object
// of a session owns one of these.
#pragma once

#include <cstdint>
#include <vector>

#include "cdstream.h"
#include "csdefs.h"

struct cvsCDReaderCore {
  cvsCDStream stream;
  wpSTRSession ucs2 = 0;      // target of the translation
  wpSTRSession richText = 0;  // charset of the records
  bool translate = false;     // false when the records are UCS-2 already
  bool failed = false;        // a failure released everything: only closing is left
  std::vector<std::uint8_t> record;  // the record handed out, in the reader's form
  // A translated text record handed out in pieces.
  std::vector<std::uint8_t> longText;
  std::uint32_t pieceNext = 0;  // offset of the next piece in the text
  std::uint32_t pieceLast = 0;  // offset of the piece handed out last
  enum class Step { None, Record, FirstPiece, Piece } last = Step::None;
};

// Opens the cursor over memory (`path` null: `size` bytes at `data`) or
// over the file `path` (the system's name).  With `translate`, texts are
// translated from the session `richText` into the UCS-2 session `ucs2`.
wpkCVSResult cvsCDReaderOpen(cvsCDReaderCore* r, const void* data, std::uint32_t size, const char* path,
                             std::uint16_t mode, bool translate, wpSTRSession ucs2, wpSTRSession richText);
// Releases the file and the buffers.
void cvsCDReaderClose(cvsCDReaderCore* r);

// The next record in the reader's form (valid until the next call; at least
// as many bytes readable as its kind's host fixed part, and 88 for a style
// name, zero beyond the record), its key and its length; *end is 1, and no
// record is given, when the stream was exhausted before the call.  8 in
// block mode; 17 for a record cut short or damaged; 8 for a record other
// than a text record whose translation passes its length field.
wpkCVSResult cvsCDReaderNextRecord(cvsCDReaderCore* r, void** record, std::uint16_t* key, std::uint32_t* length,
                                   std::uint16_t* end);
// The next bytes as they are, at most `max`; length 0 at the end.
wpkCVSResult cvsCDReaderNextBlock(cvsCDReaderCore* r, std::uint32_t max, std::uint32_t* length, void** data);
// Steps back over the last record, piece of a record or block, once; 1
// when that is not possible.
wpkCVSResult cvsCDReaderUnget(cvsCDReaderCore* r);
// Back to the start.
wpkCVSResult cvsCDReaderRestart(cvsCDReaderCore* r);

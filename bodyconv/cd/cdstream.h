// The record stream under the rich-text reader: a buffer file (memory or a
// work file) read record by record in host form, or block by block as it
// is.  In record mode a leading data-type word (1 rich text, 1280 text) is
// skipped.  The reader object of a session puts the translation of text
// records into UCS-2 on top of this.
#pragma once

#include <cstdint>
#include <vector>

#include "cvsresult.h"

inline constexpr std::uint16_t kCDModeBlocks = 0;
inline constexpr std::uint16_t kCDModeRecords = 1;
inline constexpr std::uint32_t kCDCacheSize = 4096;  // the file cache's starting size

struct cvsCDStream {
  std::uint16_t mode = kCDModeRecords;
  bool failed = false;           // a failure released the input: only closing is left
  // Input: a memory buffer, or a file read through the cache.
  const std::uint8_t* buffer = nullptr;
  int file = -1;
  std::uint32_t size = 0;        // bytes of the stream
  std::uint32_t start = 0;       // 2 when a data-type word is skipped
  std::uint32_t position = 0;    // of the next byte to read
  std::vector<std::uint8_t> cache;  // file input: the record or block being read
  std::vector<std::uint8_t> host;   // the record handed out, in host form
  bool canUnget = false;
  std::uint32_t lastLength = 0;  // bytes the last record or block took, pad included
};

// Opens a stream over `size` bytes at `data` (the caller keeps them).
wpkCVSResult cvsCDStreamOpenMemory(cvsCDStream* s, const void* data, std::uint32_t size, std::uint16_t mode);
// Opens a stream over the file `path` (the system's name of a work file).
wpkCVSResult cvsCDStreamOpenFile(cvsCDStream* s, const char* path, std::uint16_t mode);
// Closes the file and frees the buffers.
void cvsCDStreamClose(cvsCDStream* s);

// The next record in host form (valid until the next call), its key and
// its host length; *end is 1, and no record is given, when the stream was
// exhausted before the call.  8 in block mode; 17 for a record that runs
// past the end of the stream, or an odd record at the very end without its
// pad byte.  A record whose length does not pass its header comes out as
// its header alone.
wpkCVSResult cvsCDStreamNextRecord(cvsCDStream* s, void** record, std::uint16_t* key, std::uint32_t* length,
                                   std::uint16_t* end);
// The next bytes of the stream as they are, at most `max`; length 0 at the end.
wpkCVSResult cvsCDStreamNextBlock(cvsCDStream* s, std::uint32_t max, std::uint32_t* length, void** data);
// Steps back over the last record or block, once; 1 when that is not possible.
wpkCVSResult cvsCDStreamUnget(cvsCDStream* s);
// Back to the start of the stream.
wpkCVSResult cvsCDStreamRestart(cvsCDStream* s);

// The byte output under the rich-text writer: bytes collected in a growing
// memory block of the support layer or staged into a work file, with the
// pad rule of the record stream, the records the writer itself produces
// (paragraphs, paragraph definitions and references, text runs, hotspot
// begin and end) in canonical form, and the end of the output as a
// buffer-file description.  The writer object of a session puts charset
// conversion, markers and icons on top of this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cmem.h"
#include "cvsresult.h"

// Output kinds.
inline constexpr std::uint32_t kCDOutMemory = 1;
inline constexpr std::uint32_t kCDOutMemoryThenFile = 2;  // a work file once memory runs out
inline constexpr std::uint32_t kCDOutFile = 3;
inline constexpr std::uint32_t kCDSinkBufferSize = 65406;  // even, so staged parity is the output's

// Creates a new work file: its system name and open descriptor.
using cvsCDWorkFileMaker = std::function<wpkCVSResult(std::string* path, int* handle)>;

struct cvsCDSink {
  std::uint32_t kind = kCDOutMemory;
  cMemHandle buffer = 0;          // the output (memory kinds) or the staging area (file)
  std::uint32_t used = 0;
  std::uint32_t capacity = 0;
  std::uint32_t memoryLimit = 0xFFFFFFFFu;  // a memory output may not grow beyond this
  int file = -1;
  std::string path;               // system name of the work file
  cvsCDWorkFileMaker makeWorkFile;
  bool failed = false;
};

// The output at its end: kind 0 with `size` bytes of data in `data`, or
// kind 1 with the file's NUL-terminated path (its length with the NUL in
// `size`); `data` is a memory handle the caller frees (0 for no data).
struct cvsCDOutput {
  std::uint16_t kind = 0;
  std::uint32_t size = 0;
  cMemHandle data = 0;
};

// Opens the output (the memory layer must be initialised); with
// `typeWord` it starts with the rich-text data-type word.  Any kind other
// than 1 to 3 gives 1.
wpkCVSResult cvsCDSinkBegin(cvsCDSink* s, std::uint32_t kind, cvsCDWorkFileMaker makeWorkFile, bool typeWord);
// Appends bytes; with `pad`, a 0 follows when the output is then odd.
wpkCVSResult cvsCDSinkWrite(cvsCDSink* s, const void* data, std::uint32_t length, bool pad);
// Ends the output into *out.  On failure the buffer is freed and a work
// file deleted.
wpkCVSResult cvsCDSinkEnd(cvsCDSink* s, cvsCDOutput* out);
// Gives everything up: buffer freed, work file closed and deleted.
void cvsCDSinkDiscard(cvsCDSink* s);

// Records in canonical form, each followed by its pad byte when odd.
wpkCVSResult cvsCDSinkParagraph(cvsCDSink* s);
wpkCVSResult cvsCDSinkPABRef(cvsCDSink* s, std::uint16_t id);
// Sets the record's signature and length in the caller's 72 bytes and writes it.
wpkCVSResult cvsCDSinkPABDef(cvsCDSink* s, void* pabdef);
// A text record: the font id, then `length` bytes of text as given.
wpkCVSResult cvsCDSinkText(cvsCDSink* s, std::uint32_t fontId, const void* text, std::uint16_t length);
wpkCVSResult cvsCDSinkHotspotBegin(cvsCDSink* s, std::uint16_t type, std::uint32_t flags, const void* data,
                                   std::uint16_t length);
wpkCVSResult cvsCDSinkHotspotEnd(cvsCDSink* s);

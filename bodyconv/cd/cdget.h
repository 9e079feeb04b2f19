// The rich-text reader object of a session: a per-call object over one
// buffer file (memory or a work file) that hands out records in host form
// with their texts in UCS-2, or blocks as they are; one step back and a
// restart; and the body-part markers of rich text: style names, visible
// texts and the descriptors built from a marker's text.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"
#include "wpcvs.h"

// Reader modes.
inline constexpr std::uint16_t kCDGetBlocks = 0;
inline constexpr std::uint16_t kCDGetRecords = 1;
// Bytes of a file path with its terminator that a reader takes.
inline constexpr std::uint32_t kCDGetMaxPath = 1024;

// Opens a reader over `input` (kind 0 memory, kind 1 the file its data
// names); in record mode a leading data-type word is skipped.  3 for a 0
// session; 1 for a null input or output; 7 for another mode; 15 for a path
// too long.
wpkCVSResult cvsCDGetBegin(std::uint32_t hSession, const BFDesc* input, std::uint16_t mode, std::uint32_t* hReader);
// Closes the file, frees the buffers, gives the string sessions back and
// destroys the reader.
wpkCVSResult cvsCDGetEnd(std::uint32_t hReader);
// The next record in host form, texts in UCS-2 (valid until the next call),
// its key and host length; *end 1 when the stream was exhausted before the
// call.  8 for a block reader; 17 for a record cut short or damaged.
wpkCVSResult cvsCDGetNextRecord(std::uint32_t hReader, void** record, std::uint16_t* signature, std::uint32_t* length,
                                std::uint16_t* end);
// The next bytes as they are, at most `max`; length 0 at the end.
wpkCVSResult cvsCDGetNextBlock(std::uint32_t hReader, std::uint32_t max, std::uint32_t* length, void** data);
// Steps back over the last record or block, once (1 when not possible).
wpkCVSResult cvsCDGetUngetLast(std::uint32_t hReader);
// Back to the start of the stream.
wpkCVSResult cvsCDGetRestart(std::uint32_t hReader);

// Tests a style-name record handed out by the reader against the markers'
// style names: 1 for a null record, 8 for another kind of record.
wpkCVSResult cvsCDGetIsBodyPartMarkerStyleName(std::uint32_t hReader, const void* record, std::uint16_t* isMarker,
                                               std::uint32_t* markerId);
// *isMarker 1 when the UCS-2 text of `length` bytes begins with the visible
// text of the marker `markerId`; 1 for a null text or result.
wpkCVSResult cvsCDGetIsBodyPartMarkerSignature(std::uint32_t hReader, const void* text, std::uint16_t length,
                                               std::uint32_t markerId, std::uint16_t* isMarker);
// Builds a descriptor from the UCS-2 text of a marker (for the descriptor
// marker: what follows its signature and terminator); *valid 1 and *desc
// written (its texts new handles in the application charset) only when
// one was built.  1 for a null text, descriptor or valid.
wpkCVSResult cvsCDGetDesc(std::uint32_t hReader, const void* text, std::uint32_t length, std::uint32_t markerId,
                          cvsBPDesc* desc, std::uint16_t* valid);
// Extracts the image that starts at the current record (`record`, of key
// `signature`, as the reader handed it out) into an image file: mode 1 a
// work file, else memory; the reader stands after the image's records.
// 1 for a null record or result; otherwise as ImageExtract.
wpkCVSResult cvsCDGetImage(std::uint32_t hReader, std::uint16_t signature, const void* record, std::uint16_t mode,
                           cvsBFDesc* result);

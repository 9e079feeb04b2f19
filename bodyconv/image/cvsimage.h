// Images out of rich text: the image records that start at a reader's
// current record written into an image file (a TIFF image copied out, a
// bitmap as a PCX file, a graphic as its metafile bytes).
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"

// Output modes of an extraction.
inline constexpr std::uint16_t kImageToWorkFile = 1;  // any other value: memory, then a work file when large

// Writes the image records starting with the current record (`record`,
// `length` bytes in host form, key `signature`) of reader `hReader` into
// an image file and describes it in *result; the first record that is not
// an image record is handed back to the reader.  17 for a record shorter
// than its fixed part or whose counts pass its length; 1 for a bitmap with
// more than 256 colours, of no pixels, of neither 1 nor 8 bits per pixel,
// with a damaged line or pattern fill, or that ends before it is complete.
wpkCVSResult ImageExtract(std::uint32_t hSession, std::uint32_t hReader, std::uint16_t signature, const void* record,
                          std::uint32_t length, std::uint16_t mode, cvsBFDesc* result);

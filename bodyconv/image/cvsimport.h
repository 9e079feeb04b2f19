// Images into rich text: an image file handed to its outside import
// library (libpcximp for PCX, fax and icon images, libtiffimp for TIFF),
// loaded by name for each conversion, whose entry writes the image's
// rich-text records into a work file.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"
#include "wpcvs.h"

// Output kinds of an import.
inline constexpr std::uint16_t kImportToMemory = 0;
inline constexpr std::uint16_t kImportToWorkFile = 1;

// File names of the import libraries, found by the dynamic loader's search.
inline constexpr char kPCXImportLibrary[] = "libpcximp.so";
inline constexpr char kTIFFImportLibrary[] = "libtiffimp.so";

// Imports `image` (in memory, or the file its path names) of a body-part
// type into rich-text records, through the import library of that type (1,
// 20 and 30 libpcximp, 31 libtiffimp): *result kind 1 naming the output
// work file (output kind 1), or kind 0 holding its bytes (output kind 0);
// the records follow a data-type word.  9 for another type; 6 for an image
// without data; 1 when the library or its entry cannot be had or the
// import fails.  No work file of a failed import is left behind.
wpkCVSResult cvsImportPCX(std::uint32_t hSession, const BFDesc* image, std::uint32_t bodyPartType,
                          std::uint16_t outputKind, cvsBFDesc* result);
// The same through the import library of file name `library`.
wpkCVSResult cvsImportImage(std::uint32_t hSession, const BFDesc* image, std::uint32_t bodyPartType,
                            const char* library, std::uint16_t outputKind, cvsBFDesc* result);

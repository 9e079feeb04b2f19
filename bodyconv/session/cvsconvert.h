// Charset conversion of whole bodies: translation between buffer files
// (memory or work files) through the character set services, the internal
// conversion into a new descriptor or in place, and the exported
// conversions that hand back a buffer-file descriptor object.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsexport.h"
#include "cvsresult.h"
#include "wpcvs.h"

// Conversion flags.
inline constexpr std::uint32_t kCVSConvertToFile = 0x01;      // the output goes into a work file
inline constexpr std::uint32_t kCVSConvertNotSupported = 0x04;
// Blocks of an unchanged copy.
inline constexpr std::uint32_t kCVSCopyBlockSize = 32768;
// Largest memory reserved for a translation's output.
inline constexpr std::uint32_t kCVSConvertReserveMax = 0xFFFFFFF8u;

// Translates the source (memory, or the file its data names) into the
// target (a memory buffer of `size` bytes, or the file its data names);
// *outputLength = bytes written, on success only.  17 when a source file
// was not read completely, 18 when a target file was not completely
// written, 24 when the output does not fit a memory target.
wpkCVSResult cvsStrCpyXlateBuffFile(std::uint32_t hSession, std::uint32_t srcSession, std::uint32_t dstSession,
                                    const BFDesc* source, const BFDesc* target, std::uint32_t* outputLength);

// Converts a body from one charset into another into a new internal
// descriptor (written only on success); with kCVSConvertToFile, or for a
// file input, the output is a work file.  11 for flag 0x04.
wpkCVSResult cvsConvertCharSet(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to,
                               std::uint32_t flags, cvsBFDesc* output);
// Converts a descriptor's data and replaces it (its old work file
// deleted); on failure the descriptor stays as it was.
wpkCVSResult cvsConvertCharSetInPlace(std::uint32_t hSession, std::uint16_t from, std::uint16_t to, std::uint32_t flags,
                                      cvsBFDesc* descriptor);

extern "C" {
// The body converted, as a buffer-file descriptor object; 7 for a flag
// other than 0x01 and 0x04, 11 for 0x04.
CVS_EXPORT wpkCVSResult wpCVSConvertCharSet(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to,
                                 std::uint32_t flags, std::uint32_t* hBFDesc);
// The same into KMBCS.
CVS_EXPORT wpkCVSResult wpCVSConvertCharSetToQFormat(std::uint32_t hSession, const BFDesc* input, std::uint16_t from,
                                          std::uint32_t flags, std::uint32_t* hBFDesc);
// The same from KMBCS.
CVS_EXPORT wpkCVSResult wpCVSConvertCharSetFromQFormat(std::uint32_t hSession, const BFDesc* input, std::uint16_t to,
                                            std::uint32_t flags, std::uint32_t* hBFDesc);
}

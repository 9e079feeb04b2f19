// Plain text to rich text: a text body part (plain, or enriched, which the
// enriched-text converter takes) turned into a rich-text body.  Plain text
// is read in blocks; its lines are described (cvstextlines), grouped into
// paragraphs, prose paragraphs joined so that the reader's window wraps
// them again, everything else (tables, lists, code) kept line by line
// without wrapping; indentation becomes paragraph margins and colour
// escapes become fonts.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"
#include "wpcvs.h"

// Modes: a work-file result; no descriptor marker.
inline constexpr std::uint16_t kTextModeWorkFile = 0x1;
inline constexpr std::uint16_t kTextModeNoDesc = 0x2;
inline constexpr std::uint16_t kTextModeMax = kTextModeWorkFile | kTextModeNoDesc;
// Bytes of UCS-2 text taken per block.
inline constexpr std::uint32_t kTextBlockBytes = 32768;
// Characters of one text run before it is written.
inline constexpr std::uint32_t kTextRunChars = 5000;
// Twips of one text column of indentation.
inline constexpr std::uint32_t kTextColumnTwips = 142;

// Converts the text (memory or file, in desc->charset) into rich text in
// *result; with colour runs (colour support 2, both non-empty) the runs
// are first put back into the text as colour escapes.  Type 10 is plain
// text, 13 enriched text, any other 9; 8 when the text needs more different
// paragraph definitions than there are ids.  Errors of every layer pass
// through.
wpkCVSResult ConvertTextToRichText(std::uint32_t hSession, const BFDesc* text, const BFDesc* colourRuns,
                                   const cvsBPDesc* desc, std::uint16_t mode, cvsBFDesc* result);
// The plain-text converter over UCS-2 text: a work-file result when
// `toFile`; the descriptor marker of desc first unless kTextModeNoDesc.
wpkCVSResult ConvertTextToRichText2(std::uint32_t hSession, const BFDesc* ucs2Text, const cvsBPDesc* desc,
                                    std::uint16_t mode, bool toFile, cvsBFDesc* result);

// Enriched text (text/enriched, RFC 1563) to rich text: the text is read in
// bounded blocks, cut into tokens (paragraph breaks, text, commands), the
// paragraphs are given justification and indentation, and the tokens are
// written as paragraph and text records with fonts.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"
#include "wpcvs.h"

// Bytes of UCS-2 text taken per block, and tokens per block.
inline constexpr std::uint32_t kMIMEBlockBytes = 16384;
inline constexpr std::uint32_t kMIMEMaxTokens = 2000;
// Deepest indentation that moves the margins further.
inline constexpr std::uint32_t kMIMEMaxIndentLevel = 20;
// Twips of one indentation level.
inline constexpr std::uint32_t kMIMEIndentTwips = 360;
// Modes: a work-file result; no descriptor marker.
inline constexpr std::uint16_t kMIMEModeWorkFile = 0x1;
inline constexpr std::uint16_t kMIMEModeNoDesc = 0x2;

// Converts the UCS-2 enriched text `text` into a rich-text body in *result
// (a work file with kMIMEModeWorkFile or a file input), preceded by the
// descriptor marker of `desc` unless kMIMEModeNoDesc.  7 for another mode
// bit; 8 for a "<" inside a command or a command longer than a block; the
// reader's and writer's errors as they come.
wpkCVSResult cvsConvertMIMEToRichText(std::uint32_t hSession, const BFDesc* text, const cvsBPDesc* desc,
                                      std::uint16_t mode, cvsBFDesc* result);

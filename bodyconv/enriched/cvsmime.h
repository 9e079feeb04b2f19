// The enriched-text command object: the command words and colour names of
// text/enriched (RFC 1563) read from the resource file, and the look-ups
// between command ids, colours and their UCS-2 words, used to read
// enriched text and to write it.
#pragma once

#include <cstdint>

#include "cvsresult.h"

// Command ids; a closing command carries kMIMEClose as well.
enum : std::uint32_t {
  kMIMEBreak = 0,  // a paragraph break made by line breaks
  kMIMEFlushLeft = 1,
  kMIMEFlushRight = 2,
  kMIMEFlushBoth = 3,
  kMIMENoFill = 4,
  kMIMECenter = 5,
  kMIMEExcerpt = 6,
  kMIMEIndent = 7,
  kMIMESmaller = 8,
  kMIMEBigger = 9,
  kMIMEFixed = 10,
  kMIMEColor = 11,
  kMIMEBold = 12,
  kMIMEItalic = 13,
  kMIMEUnderline = 14,
  kMIMEStrike = 15,
  kMIMERaised = 16,
  kMIMELowered = 17,
  kMIMEParam = 18,
  kMIMELess = 19,  // "<<", a literal "<"
  kMIMEUnknown = 0xFFF,
};
inline constexpr std::uint32_t kMIMEClose = 0x800;
inline constexpr std::uint32_t kMIMEIdMask = 0x7FF;
inline constexpr std::uint32_t kMIMECommandCount = 20;  // 1 to 19 and the unknown command
inline constexpr std::uint32_t kMIMEColorCount = 16;

// Creates the command object of a session (words from the resource file);
// the resource reader's error when a word is missing.
wpkCVSResult cvsMIMEBegin(std::uint32_t hSession, std::uint32_t* hMIME);
wpkCVSResult cvsMIMEEnd(std::uint32_t hMIME);
// The NUL-terminated UCS-2 text of a command ("<", "/" when closing, the
// word, ">") within maxBytes bytes; 10 when it does not fit.
wpkCVSResult cvsMIMECommandToString(std::uint32_t hMIME, std::uint32_t command, std::uint16_t maxBytes,
                                    char16_t* out);
// The NUL-terminated UCS-2 name of a colour; 1 for an unknown colour, 10
// when it does not fit.
wpkCVSResult cvsMIMEFontColorToString(std::uint32_t hMIME, std::uint32_t colour, std::uint16_t maxBytes,
                                      char16_t* out);
// The id of the command word of `length` UCS-2 characters (a leading "/"
// closes); kMIMEUnknown when no word matches, also for colour and
// struck-out commands unless colour support is 3.
wpkCVSResult cvsMIMEStringToCommand(std::uint32_t hMIME, const char16_t* text, std::uint16_t length,
                                    std::uint32_t* command);
// The colour named by `length` UCS-2 characters (leading blanks skipped);
// *found 0 when no name matches.
wpkCVSResult cvsMIMEStringToCDColor(std::uint32_t hMIME, const char16_t* text, std::uint16_t length,
                                    std::uint32_t* colour, std::uint16_t* found);

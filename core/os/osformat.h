// Formatting of the core's log, trace and status-line texts.  Callers hand
// their arguments on as an array of pointer-sized words (a string argument
// is its address, a number its value); OSFormatWords reads each word as the
// type its conversion names, so the words never pass through a C vararg
// list of the wrong type.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tavorn_types.h"

// The most argument words a log, trace or status call hands on.
inline constexpr int OS_MAX_FORMAT_WORDS = 8;

// Formats `format` into `buffer` (`size` bytes, always terminated when size
// is not 0) taking the arguments from `words`.  Understands the printf
// conversions d i u x X o c s p and %%, with flags, width, precision and the
// length modifiers h hh l ll z.  A conversion beyond `count` words prints
// nothing; a null string prints "(null)".  Returns the length written.
std::size_t OSFormatWords(char* buffer, std::size_t size, const char* format,
                          const ADDRWORD* words, int count);

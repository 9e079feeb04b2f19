// Copy with translation between buffers and files: wpSTRCpyXlateExt reads
// its source from memory or a file, writes into the caller's buffer, a
// buffer it grows itself or a file, and goes through UCS-2 when no table
// joins the two charsets directly.
#pragma once

#include <cstdint>

#include "cssession.h"
#include "xlate_detail.h"

// Control flags.
inline constexpr std::uint32_t kExtNoTerminator = 0x0001;  // uncounted source: no terminator
inline constexpr std::uint32_t kExtFillZeros = 0x0008;     // uncounted source: stop at NUL, zero-fill
inline constexpr std::uint32_t kExtUserFallback = 0x0010;  // install the caller's fallback for the call
inline constexpr std::uint32_t kExtCounted = 0x0020;       // the source length counts
inline constexpr std::uint32_t kExtSubstitute = 0x0040;    // unmapped characters get the substitution character
inline constexpr std::uint32_t kExtNoUnicodeDetour = 0x0080;  // KMBCS to ISO-2022 switching; no detour via UCS-2
inline constexpr std::uint32_t kExtLibraryBuffer = 0x0200; // the library may allocate or grow the output buffer
inline constexpr std::uint32_t kExtKeepSize = 0x0400;      // with 0x200: keep at least the caller's size
inline constexpr std::uint32_t kExtSourceFile = 0x0800;
inline constexpr std::uint32_t kExtOutputFile = 0x1000;
inline constexpr std::uint32_t kExtStringForm = 0x2000;    // length in characters
inline constexpr std::uint32_t kExtDetourBytes = 0x4000;   // via UCS-2: the intermediate byte count is the length

// Status bits of the return record (besides the engine's result flags).
inline constexpr std::uint32_t kExtBufferHandedBack = 0x10;
inline constexpr std::uint32_t kExtNoOutputMemory = 0x20;
inline constexpr std::uint32_t kExtOutputFileFailed = 0x40;
inline constexpr std::uint32_t kExtSourceFileFailed = 0x80;
inline constexpr std::uint32_t kExtFallbackFailed = 0x100;

struct wptSTRXlateExtControlTag {
  std::uint32_t flags;
  std::uint32_t unused;
  const char* sourceFile;  // with kExtSourceFile
  const char* outputFile;  // with kExtOutputFile
};

struct wpkSTRXlateExtReturnTag {
  char* buffer;  // handed back with kExtLibraryBuffer; free with wpSTRMemFree
  std::uint32_t sourceBytes;
  std::uint32_t outputBytes;  // the terminator included when one was written
  std::uint32_t sourceChars;
  std::uint32_t translatedChars;
  std::uint32_t status;
  std::uint32_t unused[3];
};

// Translates the source (or the source file) into out (or a buffer of the
// library's, or the output file).  The source is only read: the
// translation, which changes its text in place, works on a copy.  0 also
// when the output did not fit (the return record says so); 0x607, 0x613,
// 0x61A, 0x600 or the table attachment's status.
WPSTR_EXPORT wpkSTRStatus wpSTRCpyXlateExt(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                              const char* source, std::uint32_t* length, wptSTRXlateExtControlTag* control,
                              wpSTRXlateFN* fallback, wpkSTRXlateExtReturnTag* ret);

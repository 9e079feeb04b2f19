// Distinguished names of the core library: parse, abbreviate and
// canonicalise hierarchical names ("CN=a/OU=b/O=c" <-> "a/b/c").  A flat
// name (no "/" and no "=") stays as it is.  Results are bounded: a result
// that would not fit its buffer is refused with ERR_DN_TOO_LONG.
#pragma once

#include "tavorn_types.h"

inline constexpr STATUS ERR_DN_TOO_LONG = 4380;   // name does not fit the buffer
inline constexpr STATUS ERR_DN_BAD_NAME = 4381;   // name has an unknown component

inline constexpr int DN_MAX_OU = 4;
inline constexpr int DN_PART_SIZE = 1024;

struct DN_COMPONENTS {
  char CN[DN_PART_SIZE];
  char OU[DN_MAX_OU][DN_PART_SIZE];  // innermost first
  WORD OUCount;
  char O[DN_PART_SIZE];
  char C[DN_PART_SIZE];
  BOOL Hierarchical;                 // the name had components
};

// Splits a canonical or abbreviated name into its components.  A flat name
// gives CN = the whole name and Hierarchical FALSE.
STATUS DNParse(const char* name, DN_COMPONENTS* out);

// "CN=a/OU=b/O=c" -> "a/b/c"; other names are copied.  `size` includes the
// terminator.
STATUS DNAbbreviate(const char* name, char* out, WORD size);

// "a/b/c" -> "CN=a/OU=b/O=c" (components without a type take CN, OU..., O
// by position); a flat name is copied.  `size` includes the terminator.
STATUS DNCanonicalize(const char* name, char* out, WORD size);

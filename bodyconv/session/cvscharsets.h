// The session's charset cache: string sessions of the character set
// services kept open by charset and locale, handed out with counts and
// given back; a full cache replaces its least-used unreferenced entry or
// grows by one.
#pragma once

#include <cstdint>

#include "cvsresult.h"

inline constexpr std::uint16_t kCharSetCacheInitial = 5;  // entries at creation
inline constexpr int kStrSessionOpenAttempts = 10;       // while the tables are not reachable
inline constexpr std::uint16_t kCharSetFree = 0xFFFF;     // charset of a free slot
inline constexpr std::size_t kLocaleKeySize = 5;          // country, language, NUL

struct cvsCharSetEntry {
  std::uint16_t charset;
  std::uint32_t strSession;
  char locale[kLocaleKeySize];
  std::uint32_t useCount;  // hand-outs since it was opened
  std::uint32_t refCount;  // current holders
};

struct cvsCharSetsBody {
  std::uint32_t entries;  // memory handle of the entry array
  std::uint16_t capacity;
  std::uint16_t used;
  char locale[kLocaleKeySize];
};

// Hands out the string session of a charset under the current locale,
// opening it when needed (14: the tables cannot be reached).
wpkCVSResult cvsCharSetGet(std::uint32_t hSession, std::uint16_t charset, std::uint32_t* strSession);
// Gives a string session back; one not in the cache gives 0.
wpkCVSResult cvsCharSetFree(std::uint32_t hSession, std::uint32_t strSession);
// 0 when the string services have translation tables for the charset.
wpkCVSResult cvsCharSetSupportCheck(std::uint32_t hSession, std::uint16_t charset);
// Sets the locale key of sessions opened from now on.
wpkCVSResult cvsCharSetCountryLanguage(std::uint32_t hSession, const char country[3], const char language[3]);
// Creates and destroys the cache object (session open and close).
wpkCVSResult cvsCharSetsInit(std::uint32_t hSession, std::uint32_t* hCache);
wpkCVSResult cvsCharSetsDeinit(std::uint32_t hCache);
// Locks the session's cache; *hCache names it for CharSetsUnlock.
wpkCVSResult CharSetsLock(std::uint32_t hSession, std::uint16_t mode, std::uint32_t* hCache, cvsCharSetsBody** body);
wpkCVSResult CharSetsUnlock(std::uint32_t hCache, cvsCharSetsBody* body);

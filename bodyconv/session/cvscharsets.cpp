// The charset cache of a session.
#include "cvscharsets.h"

#include <cstring>

#include "cssession.h"
#include "cvsobject.h"
#include "cvssession.h"
#include "cvsstr.h"

namespace {

// Keeps string sessions open for reuse, keyed by charset and locale. cvsCharSetGet looks for an
// entry matching the charset and the body's current locale, and otherwise has ChooseSlot find a
// place and OpenStrSession fill it. cvsCharSetFree merely lowers the holder count, so a returned
// session stays open until its slot is needed or the cache is destroyed. The cache body is shared
// by the whole session, so these calls work between CharSetsLock in write mode and CharSetsUnlock.
// Holders keep the string session handle and no entry pointer, which lets entries move.
constexpr std::int32_t kOpenByCountryLanguage = -2;
constexpr char kInitialLocale[kLocaleKeySize] = {'U', 'S', '*', '*', '\0'};

// Puts a slot into the free state without closing its string session, so callers close it first or
// have none open.
void MarkFree(cvsCharSetEntry* e) {
  e->charset = kCharSetFree;
  e->strSession = 0;
  std::memset(e->locale, 0, sizeof e->locale);
  e->useCount = 0;
  e->refCount = 0;
}

cvsCharSetEntry* EntriesOf(cvsCharSetsBody* body) {
  void* p = nullptr;
  if (cnMemHandleLock(&body->entries, &p) != 0) return nullptr;
  return static_cast<cvsCharSetEntry*>(p);
}

wpkCVSResult CharSetsInit(void* p, void*) {
  auto* body = static_cast<cvsCharSetsBody*>(p);
  wpkCVSResult r = cvsMapCMemError(
      cnMemHandleAlloc(kCharSetCacheInitial * sizeof(cvsCharSetEntry), &body->entries, kMemZeroInit));
  if (r != wpkCVSOK) return r;
  // The free mark is 0xFFFF, so the zero-filled memory alone would read as entries for charset 0.
  cvsCharSetEntry* e = EntriesOf(body);
  for (std::uint16_t i = 0; i < kCharSetCacheInitial; ++i) MarkFree(&e[i]);
  body->capacity = kCharSetCacheInitial;
  body->used = 0;
  std::memcpy(body->locale, kInitialLocale, sizeof body->locale);
  return wpkCVSOK;
}

wpkCVSResult CharSetsDeinit(void* p, void*) {
  auto* body = static_cast<cvsCharSetsBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  if (cvsCharSetEntry* e = body->entries ? EntriesOf(body) : nullptr) {
    // Open sessions are closed whatever their refCount, so holders must have given theirs back
    // before this runs. An error does not stop the cleanup; the first one is returned.
    for (std::uint16_t i = 0; i < body->used; ++i) {
      if (e[i].strSession) {
        wpkCVSResult c = cvsStrMapError(wpSTRCloseStrSession(e[i].strSession));
        if (r == wpkCVSOK) r = c;
      }
      MarkFree(&e[i]);
    }
  }
  if (body->entries) {
    wpkCVSResult f = cvsMapCMemError(cnMemHandleFree(&body->entries));
    if (r == wpkCVSOK) r = f;
  }
  body->entries = 0;
  body->capacity = body->used = 0;
  return r;
}

// The slot for a new entry: a slot not yet taken, else the unreferenced
// entry of the lowest use count (closed, the entries behind it moved
// forward, the last slot), else a new slot at the end.
wpkCVSResult ChooseSlot(cvsCharSetsBody* body, cvsCharSetEntry** slot) {
  cvsCharSetEntry* e = EntriesOf(body);
  if (!e) return wpkCVSFailed;
  if (body->used < body->capacity) {
    *slot = &e[body->used++];
    return wpkCVSOK;
  }
  // With equal use counts the strict comparison keeps the lower index: counts 4, 2, 2, all
  // unreferenced, pick index 1. Referenced entries are passed over because a holder still uses the
  // handle.
  int victim = -1;
  for (std::uint16_t i = 0; i < body->used; ++i)
    if (e[i].refCount == 0 && (victim < 0 || e[i].useCount < e[victim].useCount)) victim = i;
  if (victim >= 0) {
    wpkCVSResult r = wpkCVSOK;
    if (e[victim].strSession) r = cvsStrMapError(wpSTRCloseStrSession(e[victim].strSession));
    // Closes the gap so that the freed slot is the last one, and used stays the same. With used 5
    // and victim 1, three entries move from 2..4 to 1..3 and slot 4 is reused.
    std::memmove(&e[victim], &e[victim + 1], (body->used - victim - 1) * sizeof(cvsCharSetEntry));
    *slot = &e[body->used - 1];
    MarkFree(*slot);
    // The slot is handed back even if the close failed; the caller sees the error, opens nothing
    // and leaves the slot free.
    return r;
  }
  // Capacity is 16 bits wide, so one more would wrap to 0.
  if (body->capacity == UINT16_MAX) return wpkCVSOutOfMemory;
  // The resize works on a copy of the handle, so body->entries keeps its value if it fails.
  std::uint32_t grown = body->entries;
  wpkCVSResult r = cvsMemRealloc(&grown, (body->capacity + 1u) * sizeof(cvsCharSetEntry));
  if (r != wpkCVSOK) return r;
  body->entries = grown;
  ++body->capacity;
  // The array may have moved, so the earlier entry pointer can't be used any more.
  e = EntriesOf(body);
  *slot = &e[body->used++];
  MarkFree(*slot);
  return wpkCVSOK;
}

wpkCVSResult OpenStrSession(const char locale[kLocaleKeySize], std::uint16_t charset, std::uint32_t* out) {
  // Starting with the retry code makes the loop run at least once. Success or a different error
  // ends it at once.
  wpkCVSResult r = wpkCVSNoCharsetTables;
  for (int attempt = 0; attempt < kStrSessionOpenAttempts && r == wpkCVSNoCharsetTables; ++attempt) {
    *out = 0;
    r = cvsStrMapError(wpSTROpenStrSession(out, kOpenByCountryLanguage, locale, charset));
  }
  // A failed open may still have left a handle in *out; it is closed so the caller gets 0 with the
  // error.
  if (r != wpkCVSOK && *out) {
    wpSTRCloseStrSession(*out);
    *out = 0;
  }
  return r;
}

}  // namespace

wpkCVSResult CharSetsLock(std::uint32_t hSession, std::uint16_t mode, std::uint32_t* hCache, cvsCharSetsBody** body) {
  void* p = nullptr;
  wpkCVSResult r = cvsSessionObjectLock(hSession, kCVSClassCharSets, mode, hCache, &p);
  *body = static_cast<cvsCharSetsBody*>(p);
  return r;
}

wpkCVSResult CharSetsUnlock(std::uint32_t hCache, cvsCharSetsBody* body) { return cvsObjectUnlock(hCache, body); }

wpkCVSResult cvsCharSetsInit(std::uint32_t hSession, std::uint32_t* hCache) {
  return cvsObjectInit(hSession, kCVSClassCharSets, sizeof(cvsCharSetsBody), CharSetsInit, nullptr, hCache);
}

wpkCVSResult cvsCharSetsDeinit(std::uint32_t hCache) {
  return cvsObjectDeinit(kCVSClassCharSets, hCache, CharSetsDeinit, nullptr);
}

wpkCVSResult cvsCharSetGet(std::uint32_t hSession, std::uint16_t charset, std::uint32_t* strSession) {
  if (!strSession) return wpkCVSFailed;
  *strSession = 0;
  std::uint32_t hCache = 0;
  cvsCharSetsBody* body = nullptr;
  wpkCVSResult r = CharSetsLock(hSession, kCVSLockWrite, &hCache, &body);
  if (r != wpkCVSOK) return r;
  cvsCharSetEntry* e = EntriesOf(body);
  cvsCharSetEntry* hit = nullptr;
  for (std::uint16_t i = 0; e && i < body->used && !hit; ++i)
    if (e[i].charset == charset && std::memcmp(e[i].locale, body->locale, kLocaleKeySize) == 0) hit = &e[i];
  if (!e) {
    r = wpkCVSFailed;
  } else if (hit) {
    // A session in use has been handed out at least once and has a handle; an entry without both
    // is refused.
    if (hit->useCount == 0 || hit->strSession == 0) {
      r = wpkCVSFailed;
    } else {
      ++hit->useCount;
      ++hit->refCount;
      *strSession = hit->strSession;
    }
  } else {
    cvsCharSetEntry* slot = nullptr;
    r = ChooseSlot(body, &slot);
    // A null slot means none could be obtained, and r already holds the reason. A slot with an
    // error in r still has to be marked free below.
    if (slot) {
      std::uint32_t opened = 0;
      if (r == wpkCVSOK) r = OpenStrSession(body->locale, charset, &opened);
      if (r == wpkCVSOK) {
        slot->charset = charset;
        slot->strSession = opened;
        std::memcpy(slot->locale, body->locale, kLocaleKeySize);
        slot->useCount = 1;
        slot->refCount = 1;
        *strSession = opened;
      } else {
        // The slot remains counted in used. With useCount 0 and refCount 0 it is a first choice
        // for ChooseSlot once the cache is full.
        MarkFree(slot);
      }
    }
  }
  wpkCVSResult u = CharSetsUnlock(hCache, body);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult cvsCharSetFree(std::uint32_t hSession, std::uint32_t strSession) {
  std::uint32_t hCache = 0;
  cvsCharSetsBody* body = nullptr;
  wpkCVSResult r = CharSetsLock(hSession, kCVSLockWrite, &hCache, &body);
  if (r != wpkCVSOK) return r;
  cvsCharSetEntry* e = EntriesOf(body);
  // Handle 0 skips the search and, like an unknown handle, leaves r at wpkCVSOK.
  for (std::uint16_t i = 0; e && strSession && i < body->used; ++i) {
    if (e[i].strSession != strSession) continue;
    if (e[i].useCount != 0 && e[i].refCount != 0)
      --e[i].refCount;
    else
      r = wpkCVSFailed;  // given back more often than handed out
    break;
  }
  wpkCVSResult u = CharSetsUnlock(hCache, body);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult cvsCharSetCountryLanguage(std::uint32_t hSession, const char country[3], const char language[3]) {
  if (!country || !language) return wpkCVSFailed;
  std::uint32_t hCache = 0;
  cvsCharSetsBody* body = nullptr;
  wpkCVSResult r = CharSetsLock(hSession, kCVSLockWrite, &hCache, &body);
  if (r != wpkCVSOK) return r;
  std::memcpy(body->locale, country, 3);
  // The language overwrites the country's terminator: "US" and "**" give the five bytes U, S, *,
  // *, NUL. Entries opened under the old locale stay cached and match again if that locale
  // returns.
  std::memcpy(body->locale + 2, language, 3);
  return CharSetsUnlock(hCache, body);
}

wpkCVSResult cvsCharSetSupportCheck(std::uint32_t hSession, std::uint16_t charset) {
  std::uint32_t strSession = 0;
  // The check goes through the cache, so it may open a session and replace an unreferenced entry.
  // The session is given back even if the hub lookup fails, and the lookup's error then takes
  // precedence.
  wpkCVSResult r = cvsCharSetGet(hSession, charset, &strSession);
  if (r != wpkCVSOK) return r;
  std::uint16_t hub = 0;
  r = cvsStrCharSetHubGet(strSession, &hub);
  wpkCVSResult f = cvsCharSetFree(hSession, strSession);
  return r == wpkCVSOK ? f : r;
}

// String sessions: registry, opening and closing, record accessors, table
// list, table information and attaching a listed table.
#include "cssession.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <cstdlib>

#include "cslocale.h"
#include "cslookup.h"
#include "csselect.h"
#include "cstlb.h"
#include "csxlate.h"
#include "tlb_format.h"

// Sessions are heap records reached through handles: opening one reads the table headers, settles
// the locale, chooses a header for each table class, registers the record, then loads and attaches
// the chosen tables. Later calls turn the handle back into the record and read or change its
// fields and table slots. The registry and the remembered selections are shared by all threads,
// each under its own lock, while handle look-up reads atomics without locking. Closing undoes the
// opening, and a failed table load during opening takes the same path. Table lists and table
// information name a table by the offset of its header in the mapped file.
void KNLINT_free_all_extra_data(QNO_INFO* s);

namespace {

// Registry of open sessions: a handle is (generation << 13) | (slot + 1),
// so that a closed session's handle is not taken for a later session.
constexpr int kHandleSlotBits = 13;
// The low 13 bits hold slot + 1, so the highest slot must still fit; as that part is never 0,
// neither is a handle.
static_assert(kMaxOpenSessions < (1u << kHandleSlotBits));
// Written only under the registry lock but read without it by KNL_session, hence the atomics.
std::atomic<QNO_INFO*> g_sessions[kMaxOpenSessions];
std::uint32_t g_generation[kMaxOpenSessions];
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;

// Takes the first free slot and returns 0 when none is left. Slot 4 in its second use gives (2 <<
// 13) | 5 = 16389.
wpSTRSession register_session(QNO_INFO* s) {
  Hold hold(&g_registryLock);
  for (std::uint32_t i = 0; i < kMaxOpenSessions; ++i) {
    if (g_sessions[i].load(std::memory_order_relaxed)) continue;
    // The generation has 19 bits; after 524287 it wraps and skips 0, so each slot goes through
    // that many handles before one repeats.
    std::uint32_t gen = (g_generation[i] + 1) & ((1u << (32 - kHandleSlotBits)) - 1);
    if (gen == 0) gen = 1;
    g_generation[i] = gen;
    s->handle = (gen << kHandleSlotBits) | (i + 1);
    // The handle is set before this release store, so a thread that finds the pointer also sees
    // the handle it must compare.
    g_sessions[i].store(s, std::memory_order_release);
    return s->handle;
  }
  return 0;
}

void unregister_session(QNO_INFO* s) {
  Hold hold(&g_registryLock);
  const std::uint32_t slot = (s->handle & ((1u << kHandleSlotBits) - 1)) - 1;
  // Handle bits of 0 make slot wrap to a huge number, which the range test refuses. The slot's
  // generation is left alone, as the next registration counts on from it.
  if (slot < kMaxOpenSessions && g_sessions[slot].load(std::memory_order_relaxed) == s)
    g_sessions[slot].store(nullptr, std::memory_order_release);
}

// Substitution texts: "?" in byte sessions, the unit 0x003F in UCS-2 ones.
const std::uint8_t kUnkByte[] = {'?', 0};
const std::uint8_t kUnkUnit[] = {'?', 0, 0, 0};

// Slot order of the table classes: 2, 3, 1, 4, 16, 5..15, 17, 18.
constexpr int kSlotClasses[kSTRTableClasses] = {2, 3, 1, 4, 16, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18};

// Classes whose absence makes the set-up's warning word 1.
bool warned_class(int cls) {
  switch (cls) {
    case 1: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 13: case 14: case 15: return true;
    default: return false;
  }
}

struct HeaderList {
  const std::uint8_t* first = nullptr;
  std::uint16_t count = 0;
  std::uint16_t size = 0;
};

// Country and language of the session from how and where.
void locale_of(std::int32_t how, const void* where, char country[2], char language[2]) {
  // Both start as "any", which is what remains when where gives no usable locale.
  std::memcpy(country, "**", 2);
  std::memcpy(language, "**", 2);
  if (how == -1) {
    char c[3], l[3];
    // In this mode where is not an address: its low 16 bits are themselves the language number.
    wpSTRICvtWinLang(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(where)), c, l);
    std::memcpy(country, c, 2);
    std::memcpy(language, l, 2);
  } else if (how == -2) {
    if (!where) return;
    const char* w = static_cast<const char*>(where);
    // Here where is four characters, country then language: "CAfr" gives CA and fr. A shorter text
    // leaves both at "any".
    if (strnlen(w, 4) < 4) return;
    std::memcpy(country, w, 2);
    std::memcpy(language, w + 2, 2);
  } else {
    const char* c = wpSTRIPlatformCtry2ISO(static_cast<const char*>(where));
    const char* l = wpSTRIPlatformLang2ISO(static_cast<const char*>(where));
    // The two are taken only together; if either conversion fails, the session stays at "any" for
    // both.
    if (c && l) {
      std::memcpy(country, c, 2);
      std::memcpy(language, l, 2);
    }
  }
}

// The state of a new session before its tables: no ISO-2022 designation,
// the substitution text and KMBCS group of its charset.
void reset_session_state(QNO_INFO* s) {
  std::memset(s->iso2022, 0, sizeof s->iso2022);
  s->unkChar = s->charset == CSID_UCS2 ? kUnkUnit : kUnkByte;
  s->optGroup = s->charset == CSID_KMBCS ? 1 : 0;
}

// Chooses the header of every class for the session (KNL_setup_info).
int KNL_setup_info(QNO_INFO* s, const HeaderList& h, const std::uint8_t** candidates,
                   const std::uint8_t* chosen[kSTRTableClasses + 1]) {
  // Fills chosen and returns 1 when a class in warned_class or the translation table is missing,
  // else 2 when some class had several candidates, else 0. The caller must pass chosen zeroed,
  // because an early return leaves the remaining classes untouched.
  reset_session_state(s);
  const bool anyLocale = (s->country[0] == '*' && s->country[1] == '*') || (s->language[0] == '*' && s->language[1] == '*');
  int warning = 0;
  bool several = false;
  // Starts at 2 because class 1, the translation tables, is chosen by charset pair after the loop.
  for (int cls = 2; cls <= kSTRTableClasses; ++cls) {
    wpkSTRStatus st = KNL_find_tables(h.first, h.size, h.count, cls, s->charset, kFindAnyRevision, s->country,
                                      s->language, candidates);
    // For an open country or language the search accepts tables of particular locales too; this
    // keeps only those that list "**" on the open side.
    if (st == wpkSTRSuccess && anyLocale) KNLINT_generic_filter(candidates, s->country, s->language);
    if (st != wpkSTRSuccess && st != wpkSTRNoFile) return warning;
    // After wpkSTRNoFile the list is empty but closed, so this stores null for the class.
    chosen[cls] = candidates[0];
    if (candidates[0] && candidates[1]) several = true;
    if (!chosen[cls] && warned_class(cls)) warning = 1;
  }
  // No translation is set at opening, so the table asked for is the one with CSID_NONE on both
  // sides; another can be attached later by wpSTRSetTable.
  if (KNL_find_xlate_tables(h.first, h.size, h.count, CSID_NONE, CSID_NONE, kFindHighestRevision, s->country,
                            s->language, candidates) == wpkSTRSuccess)
    chosen[1] = candidates[0];
  if (!chosen[1]) warning = 1;
  return warning ? warning : several ? 2 : 0;
}

// Copies an ASCII table name into a session's text: widened to units in a
// UCS-2 session, as it is in a byte session (ASCII is the same there).
void copy_ascii_name(const QNO_INFO* s, const char* name, char out[512]) {
  std::memset(out, 0, 512);
  std::size_t len = strnlen(name, tlb::kNameSize);
  if (s && s->charset == CSID_UCS2) {
    // The bound leaves a whole zero unit behind the last one: i stops at 254, whose unit takes
    // bytes 508 and 509. "AB" becomes 'A', 0, 'B', 0.
    for (std::size_t i = 0; i < len && 2 * i + 3 < 512; ++i) out[2 * i] = name[i];
  } else {
    std::memcpy(out, name, len);
  }
}

// Header that contains the table handle (an offset into the file), or null.
const std::uint8_t* header_of_handle(std::uint32_t handle) {
  const std::uint8_t* first = nullptr;
  std::uint16_t count = 0, size = 0;
  if (wpSTRIGetTableHeaders(&first, &count, &size, nullptr) != wpkSTRSuccess) return nullptr;
  const std::uint8_t* file = wpSTRIMappedTLB(nullptr);
  if (handle < tlb::kFileHeadersOffset) return nullptr;
  // The division rounds down, so an offset anywhere inside a header finds that header: two header
  // sizes and 5 bytes past the first one gives index 2.
  const std::size_t index = (handle - tlb::kFileHeadersOffset) / size;
  if (index >= count) return nullptr;
  const std::uint8_t* hdr = first + index * size;
  (void)file;
  return tlb::is_magic(tlb::tlb_get_u16(hdr + tlb::kHdrMagic)) ? hdr : nullptr;
}

// The headers chosen for the last sessions opened, by charset and locale:
// the choice depends on nothing else within one mapping of the library, and
// a session opened again and again (a converter's sub-sessions, opened with
// each change of its table) is spared the search of every class.  Shared by
// all threads under its lock; the oldest entry is replaced.
constexpr std::size_t kRememberedSelections = 32;
// The chosen pointers lead into one mapping of the library; the generation ties them to it, so
// entries from an earlier mapping no longer match.
struct Selection {
  std::uint32_t generation;  // 0: empty
  CSID charset;
  char country[2], language[2];
  const std::uint8_t* chosen[kSTRTableClasses + 1];
};
pthread_mutex_t g_selectionLock = PTHREAD_MUTEX_INITIALIZER;
Selection g_selections[kRememberedSelections];
std::size_t g_nextSelection = 0;

bool same_selection_key(const Selection& e, std::uint32_t generation, const QNO_INFO* s) {
  return e.generation == generation && e.charset == s->charset && std::memcmp(e.country, s->country, 2) == 0 &&
         std::memcmp(e.language, s->language, 2) == 0;
}

bool recall_selection(std::uint32_t generation, const QNO_INFO* s, const std::uint8_t* chosen[kSTRTableClasses + 1]) {
  Hold hold(&g_selectionLock);
  // Empty entries carry generation 0 and are passed over as long as the current generation is not
  // 0.
  for (const Selection& e : g_selections) {
    if (!same_selection_key(e, generation, s)) continue;
    std::memcpy(chosen, e.chosen, sizeof e.chosen);
    return true;
  }
  return false;
}

void remember_selection(std::uint32_t generation, const QNO_INFO* s,
                        const std::uint8_t* const chosen[kSTRTableClasses + 1]) {
  Hold hold(&g_selectionLock);
  Selection& e = g_selections[g_nextSelection];
  // The array is used as a ring, so the 33rd selection overwrites the first. Two threads that miss
  // at once may both store the same choice, which costs an entry but changes no answer.
  g_nextSelection = (g_nextSelection + 1) % kRememberedSelections;
  e.generation = generation;
  e.charset = s->charset;
  std::memcpy(e.country, s->country, 2);
  std::memcpy(e.language, s->language, 2);
  std::memcpy(e.chosen, chosen, sizeof e.chosen);
}

}  // namespace

QNO_INFO* KNL_session(wpSTRSession handle) {
  const std::uint32_t slot = (handle & ((1u << kHandleSlotBits) - 1)) - 1;
  if (handle == 0 || slot >= kMaxOpenSessions) return nullptr;
  QNO_INFO* s = g_sessions[slot].load(std::memory_order_acquire);
  // Comparing the whole handle refuses a closed session's handle even when its slot is in use
  // again, as the generation differs.
  return s && s->handle == handle ? s : nullptr;
}

// The slot of each class (index 0 unused), made once from the slot order:
// every look-up asks for a table by class, several times per character.
struct SlotOfClass {
  int slot[kSTRTableClasses + 1];
  constexpr SlotOfClass() : slot() {
    slot[0] = -1;
    // Turns the slot order round: class 2 gets slot 0, class 1 slot 2 and class 16 slot 4.
    for (int i = 0; i < kSTRTableClasses; ++i) slot[kSlotClasses[i]] = i;
  }
};
constexpr SlotOfClass kSlotOfClass;

// Gives -1 for a class outside 1 to kSTRTableClasses; callers test for a negative slot before they
// index the tables.
int KNL_slot_of_class(int cls) {
  return cls >= 1 && cls <= kSTRTableClasses ? kSlotOfClass.slot[cls] : -1;
}

wpkSTRStatus wpSTROpenStrSession(wpSTRSession* handle, std::int32_t how, const void* where, CSID charset) {
  if (!handle) return wpkSTRFailure;
  *handle = 0;
  // The zeroed record matters: closing a half-opened session relies on null for the tables and the
  // blocks not yet made.
  auto* s = static_cast<QNO_INFO*>(std::calloc(1, sizeof(QNO_INFO)));
  if (!s) return wpkSTROutOfMemory;
  s->charset = charset;
  HeaderList h;
  wpkSTRStatus st = wpSTRIGetTableHeaders(&h.first, &h.count, &h.size, nullptr);
  if (st != wpkSTRSuccess) {
    std::free(s);
    return st;
  }
  locale_of(how, where, s->country, s->language);
  const std::uint32_t generation = wpSTRITableLibraryGeneration();
  const std::uint8_t* chosen[kSTRTableClasses + 1] = {};
  const bool recalled = recall_selection(generation, s, chosen);
  const std::uint8_t** candidates = nullptr;
  if (!recalled) {
    // Allocated before the session is registered, so that a failure here only has the record to
    // free. One pointer more than the headers leaves room for the closing null.
    candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(h.count) + 1, sizeof(std::uint8_t*)));
    if (!candidates) {
      std::free(s);
      return wpkSTROutOfMemory;
    }
  }
  // Must come before the tables are loaded, because the failure path below closes the session by
  // its handle.
  if (register_session(s) == 0) {
    std::free(candidates);
    std::free(s);
    return wpkSTROutOfMemory;
  }
  if (recalled) {
    // A remembered selection holds only headers, so the state that KNL_setup_info would have set
    // is set here.
    reset_session_state(s);
  } else {
    (void)KNL_setup_info(s, h, candidates, chosen);
    std::free(candidates);
    remember_selection(generation, s, chosen);
  }
  for (int cls = 1; cls <= kSTRTableClasses; ++cls) {
    if (!chosen[cls]) continue;
    const std::uint8_t* block = nullptr;
    st = wpSTRILoadTable(chosen[cls], &block, nullptr);
    if (st == wpkSTRSuccess) {
      // The table is attached before its callback set-up runs; if that fails, closing finds the
      // table and runs the clean-up for its class.
      KNL_set_info_table(s, cls, block);
      st = wpSTRICallbackSetup(s, cls, block);
    }
    if (st != wpkSTRSuccess) {
      // Frees everything made so far; the caller's handle is still 0 at this point.
      wpSTRCloseStrSession(s->handle);
      return st;
    }
  }
  // Comes after the loop so that it sees the session with its tables attached.
  wpSTRISetupCollationFlags(s);
  *handle = s->handle;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRCloseStrSession(wpSTRSession handle) {
  QNO_INFO* s = KNL_session(handle);
  // An unknown or already closed handle counts as success, so closing twice does nothing the
  // second time.
  if (!s) return wpkSTRSuccess;
  // The hook runs first, while the session can still be found by its handle and has its tables.
  if (s->callbacks && s->callbacks->closeHook) s->callbacks->closeHook(s, s->callbacks->closeHookParam);
  for (int cls = 1; cls <= kSTRTableClasses; ++cls)
    if (KNL_table(s, cls)) wpSTRICallbackCleanup(s, cls);
  KNLINT_free_all_extra_data(s);
  // The record leaves the registry before its memory is freed, so that no new look-up returns it.
  unregister_session(s);
  std::free(s->callbacks);
  KNLINT_free_xlate_memos(s);
  std::free(s->xlateChoices);
  std::free(s);
  return wpkSTRSuccess;
}

std::uint32_t KNL_get_info_size() { return sizeof(QNO_INFO); }
std::uint32_t KNL_revision() { return 256; }

wpkSTRStatus KNL_get_info_charset(const QNO_INFO* s, CSID* charset, std::uint8_t* optGroup) {
  if (!s) return wpkSTRFailure;
  // Either output may be null when the caller wants only the other.
  if (charset) *charset = s->charset;
  if (optGroup) *optGroup = s->optGroup;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_set_info_charset(QNO_INFO* s, CSID charset, std::uint8_t optGroup) {
  if (!s) return wpkSTRFailure;
  // Only these two fields change: the attached tables and the substitution text stay those of the
  // former charset until they are set separately.
  s->charset = charset;
  s->optGroup = optGroup;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_info_unkchar(const QNO_INFO* s, const std::uint8_t** unk) {
  if (!s || !unk) return wpkSTRFailure;
  *unk = s->unkChar;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_set_info_unkchar(QNO_INFO* s, const std::uint8_t* unk) {
  if (!s) return wpkSTRFailure;
  // Only the pointer is kept, so the text must stay in place for as long as the session uses it.
  s->unkChar = unk;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_info_user_data(const QNO_INFO* s, std::uint32_t* data) {
  if (!s || !data) return wpkSTRFailure;
  *data = s->userData;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_set_info_user_data(QNO_INFO* s, std::uint32_t data) {
  if (!s) return wpkSTRFailure;
  s->userData = data;
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_info_table(const QNO_INFO* s, int cls, const std::uint8_t** table) {
  const int slot = KNL_slot_of_class(cls);
  // Cleared ahead of the checks, so the caller reads null after a failure. Success with null means
  // the class is known but has no table attached.
  if (table) *table = nullptr;
  if (!s || slot < 0) return wpkSTRFailure;
  if (table) *table = s->tables[slot];
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_set_info_table(QNO_INFO* s, int cls, const std::uint8_t* table) {
  const int slot = KNL_slot_of_class(cls);
  if (!s || slot < 0) return wpkSTRFailure;
  // The former table is neither freed nor cleaned up here; wpSTRSetTable runs the callback
  // clean-up itself before it calls this.
  s->tables[slot] = table;
  // The engine's memos stay: each names the table it was filled from.  The
  // property memo goes when its table is set, even the same one again, as
  // a caller that rewrote its own table's bytes does.
  if (cls == tlb::kClassProperties) KNL_props_memo_forget(s);
  return wpkSTRSuccess;
}
const std::uint8_t* KNL_table(const QNO_INFO* s, int cls) {
  const int slot = KNL_slot_of_class(cls);
  // Null stands for a null session, an unknown class and an empty slot alike; KNL_get_info_table
  // tells them apart.
  return s && slot >= 0 ? s->tables[slot] : nullptr;
}
wpkSTRStatus wpSTRICloseAllOpenStrSessions() { return wpkSTRSuccess; }
wpkSTRStatus wpSTRILogInterface() { return wpkSTRSuccess; }

wpkSTRStatus wpSTRGetTableList(wpSTRSession session, std::uint16_t kind, wptSTRTableListTag** list) {
  if (!list) return wpkSTRFailure;
  *list = nullptr;
  if (kind != kTableListXlate && kind != kTableListCollation) return wpkSTRNoTable;
  HeaderList h;
  if (wpSTRIGetTableHeaders(&h.first, &h.count, &h.size, nullptr) != wpkSTRSuccess) return wpkSTRNoTable;
  // A handle that finds no session is accepted: the list then covers all charsets and the names
  // are given as bytes.
  const QNO_INFO* s = KNL_session(session);
  auto** candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(h.count) + 1, sizeof(std::uint8_t*)));
  if (!candidates) return wpkSTROutOfMemory;
  const int cls = kind == kTableListXlate ? tlb::kClassXlate : tlb::kClassCollation;
  // Translation tables are listed in their highest revision only, collation tables in every
  // revision.
  const std::uint16_t rev = kind == kTableListXlate ? kFindHighestRevision : kFindAnyRevision;
  const std::int32_t charset = s ? s->charset : kFindAnyCharset;
  if (KNL_find_tables(h.first, h.size, h.count, cls, charset, rev, "**", "**", candidates) != wpkSTRSuccess)
    candidates[0] = nullptr;
  std::size_t n = 0;
  while (candidates[n]) ++n;
  // One zeroed entry more than the tables: its handle of 0 ends the list. With no match the caller
  // gets just that entry and success.
  auto* out = static_cast<wptSTRTableListTag*>(std::calloc(n + 1, sizeof(wptSTRTableListTag)));
  if (!out) {
    std::free(candidates);
    return wpkSTROutOfMemory;
  }
  const std::uint8_t* file = wpSTRIMappedTLB(nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* hdr = candidates[i];
    const char* name = reinterpret_cast<const char*>(hdr + tlb::kHdrName);
    if (kind == kTableListXlate) {
      const CSID first = tlb::tlb_get_u16(hdr + tlb::kHdrCharset);
      // The first name is used when the session has the table's first charset, else the second.
      // Without a session, the second is used unless the first charset is KMBCS or UCS-2.
      const bool second = s ? s->charset != first : (first != CSID_KMBCS && first != CSID_UCS2);
      if (second) name = reinterpret_cast<const char*>(hdr + tlb::kHdrSecondName);
    }
    // The offset from the start of the mapped file, which header_of_handle turns back into the
    // header.
    out[i].handle = static_cast<std::uint32_t>(hdr - file);
    copy_ascii_name(s, name, out[i].name);
  }
  std::free(candidates);
  *list = out;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRFreeTableList(wptSTRTableListTag* list) {
  // The names lie inside the entries, so the list is one block and one free releases it.
  std::free(list);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRGetTableInfo(wpSTRSession, std::uint32_t table, wptSTRTableInfoTag* info) {
  const std::uint8_t* hdr = header_of_handle(table);
  if (!hdr || !info) return wpkSTRFailure;
  std::memset(info, 0, sizeof *info);
  info->charset = tlb::tlb_get_u16(hdr + tlb::kHdrCharset);
  // For other classes secondCharset keeps the 0 from the memset.
  if (tlb::tlb_get_u16(hdr + tlb::kHdrClass) == tlb::kClassXlate)
    info->secondCharset = tlb::tlb_get_u16(hdr + tlb::kHdrSecondCharset);
  std::memcpy(info->countries, hdr + tlb::kHdrCountries, tlb::kLocaleListSize);
  std::memcpy(info->languages, hdr + tlb::kHdrLanguages, tlb::kLocaleListSize);
  info->revision = tlb::tlb_get_u16(hdr + tlb::kHdrRevision);
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRSetTable(wpSTRSession session, std::uint32_t table) {
  QNO_INFO* s = KNL_session(session);
  const std::uint8_t* hdr = header_of_handle(table);
  if (!s || !hdr) return wpkSTRFailure;
  const std::uint8_t* block = nullptr;
  // Loaded before the session is touched, so a failed load leaves the former table attached.
  wpkSTRStatus st = wpSTRILoadTable(hdr, &block, nullptr);
  if (st != wpkSTRSuccess) return st;
  // A table of any class other than translation is attached as the collation table.
  const int cls = tlb::tlb_get_u16(hdr + tlb::kHdrClass) == tlb::kClassXlate ? tlb::kClassXlate : tlb::kClassCollation;
  // Clean-up has to run while the slot still holds the old table, before the next line replaces
  // it.
  if (KNL_table(s, cls)) wpSTRICallbackCleanup(s, cls);
  KNL_set_info_table(s, cls, block);
  st = wpSTRICallbackSetup(s, cls, block);
  // Worked out again for the new table even if its callback set-up failed; the table then stays
  // attached and the caller gets that status.
  if (cls == tlb::kClassCollation) wpSTRISetupCollationFlags(s);
  return st;
}

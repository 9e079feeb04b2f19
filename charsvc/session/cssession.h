// String sessions: the session record QNO_INFO, the registry that turns
// session handles into records, opening and closing, the record's
// accessors, the table list and table information, callbacks and keyed
// extra data.
#pragma once

#include <cstddef>
#include <pthread.h>

#include <cstdint>

#include "csdefs.h"
#include "cspropsmemo.h"

struct QNO_INFO;
struct wptSTRDetailStructTag;   // detail record of one translation
struct wptSTRCollateDataTag;    // collation values handed to a collate function

// Callback types.  Each installed function carries a u16 parameter that is
// passed back as its last argument.  A translate function or fallback may
// write its source: the engine sets bit 7 after an ISO-2022 shift and
// byte-swaps UCS-2 after a swapped mark in place.
using wpSTRXlateFN = wpkSTRStatus (*)(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,
                                      std::uint8_t** source, std::uint32_t left, std::uint32_t binaryForm,
                                      std::uint32_t flags, wptSTRDetailStructTag* detail, std::uint16_t param);
using wpSTRCollateFN = wpkSTRStatus (*)(QNO_INFO* s, const std::uint8_t* a, const std::uint8_t* b,
                                        wptSTRCollateDataTag* data, std::uint32_t n, std::int16_t* result,
                                        void* compare, std::uint16_t noCollateFn, std::uint16_t param);
using wpSTRCollFallbackFN = wpkSTRStatus (*)(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight,
                                             std::uint32_t* pending, std::uint32_t caseBits, std::uint32_t maskA,
                                             std::uint32_t maskB, std::uint32_t* left, std::uint16_t param);
using wpSTRCloseHookFN = wpkSTRStatus (*)(QNO_INFO* s, std::uint16_t param);
using wpSTRInitFN = wpkSTRStatus (*)(QNO_INFO* s);
using wpSTRCleanupFN = wpkSTRStatus (*)(QNO_INFO* s);

// Callback types of wpSTRSetCallbackFunction.
inline constexpr std::uint16_t kCBXlate = 1;
inline constexpr std::uint16_t kCBCollate = 4;
inline constexpr std::uint16_t kCBXlateFallback = 0x101;
inline constexpr std::uint16_t kCBCloseHook = 0x102;
inline constexpr std::uint16_t kCBCollFallback = 0x104;
inline constexpr std::uint16_t kCBUserFallback = 0x108;
inline constexpr std::uint16_t kCBXlateSet = 0x8001;
inline constexpr std::uint16_t kCBCollateSet = 0x8004;

// Function sets of the types 0x8001 and 0x8004.
struct wptSTRXlateFNSet {
  wpSTRXlateFN xlate;
  wpSTRInitFN init;
  wpSTRCleanupFN cleanup;
  wpSTRXlateFN fallback;
};
struct wptSTRCollateFNSet {
  wpSTRCollateFN collate;
  wpSTRInitFN init;
  wpSTRCleanupFN cleanup;
  wpSTRCollFallbackFN fallback;
};

// The callback block of a session, created on first installation.
struct wptSTRCallbackBlockTag {
  wpSTRXlateFN xlateFallback;
  std::uint16_t xlateFallbackParam;
  wpSTRXlateFN userFallback;
  std::uint16_t userFallbackParam;
  wpSTRXlateFN xlate;
  std::uint16_t xlateParam;
  wpSTRCollateFN collate;
  std::uint16_t collateParam;
  wpSTRCleanupFN xlateCleanup;
  wpSTRCleanupFN collateCleanup;
  wpSTRCollFallbackFN collFallback;
  std::uint16_t collFallbackParam;
  wpSTRCloseHookFN closeHook;
  std::uint16_t closeHookParam;
};

// Key flags of extra data.
inline constexpr std::uint32_t kExtraOwnsBuffer = 0x8000;
inline constexpr std::uint32_t kExtraOwnsSession = 0x4000;
inline constexpr std::uint32_t kExtraConverter = 0x2000;  // + table class
inline constexpr std::uint32_t kExtraParked = 0x1000;     // an owned session set aside (cssubsession.h)

struct QNO_EXTRADATASTRUCT {
  QNO_EXTRADATASTRUCT* next;
  std::uint32_t key;
  void* data;  // an owned session is kept as its handle
};

// Number of u16 words of ISO-2022 state.
inline constexpr int kISO2022StateWords = 8;

// The session record.
struct QNO_INFO {
  CSID charset;
  std::uint8_t optGroup;          // KMBCS group of bare bytes 0x80-0xFF
  std::uint32_t userData;
  const std::uint8_t* unkChar;    // substitution text, static
  const std::uint8_t* tables[kSTRTableClasses];  // in slot order (KNL_slot_of_class)
  wptSTRCallbackBlockTag* callbacks;
  QNO_EXTRADATASTRUCT* extra;
  char country[2];
  char language[2];
  std::uint32_t collFlagA, collFlagB;
  std::uint32_t m1, m2, m3, m4, m5, m6, m7, r1, r2;
  std::uint32_t collWork[2];
  std::uint32_t r3, c1, c2, c3, c5, c4;
  std::uint16_t iso2022[kISO2022StateWords];
  wpSTRSession handle;            // the record's own id in the registry
  void* xlateMemo;                // values the engine looked up for translations into
                                  // this session, by table (csxlate.cpp); freed with it
  void* xlateChoices;             // translation tables chosen for charset pairs
                                  // (csxlate.cpp), freed with the session
  // Properties looked up so far (cspropsmemo.h); filled by the look-ups of
  // a const session, which like its translations one thread uses at a time.
  mutable KNL_PropsMemo propsMemo;
};

// Most sessions open at once.
inline constexpr std::uint32_t kMaxOpenSessions = 4096;

// The record of an open session, or null for 0, a closed or unknown handle.
QNO_INFO* KNL_session(wpSTRSession handle);

// Index of a table class's slot in QNO_INFO::tables (classes 2, 3, 1, 4,
// 16, 5..15, 17, 18); -1 outside 1..18.
int KNL_slot_of_class(int cls);

WPSTR_EXPORT wpkSTRStatus wpSTROpenStrSession(wpSTRSession* handle, std::int32_t how, const void* where, CSID charset);
WPSTR_EXPORT wpkSTRStatus wpSTRCloseStrSession(wpSTRSession handle);

// Record accessors.
std::uint32_t KNL_get_info_size();
std::uint32_t KNL_revision();
wpkSTRStatus KNL_get_info_charset(const QNO_INFO* s, CSID* charset, std::uint8_t* optGroup);
wpkSTRStatus KNL_set_info_charset(QNO_INFO* s, CSID charset, std::uint8_t optGroup);
wpkSTRStatus KNL_get_info_unkchar(const QNO_INFO* s, const std::uint8_t** unk);
wpkSTRStatus KNL_set_info_unkchar(QNO_INFO* s, const std::uint8_t* unk);
wpkSTRStatus KNL_get_info_user_data(const QNO_INFO* s, std::uint32_t* data);
wpkSTRStatus KNL_set_info_user_data(QNO_INFO* s, std::uint32_t data);
// The table of a class (null and 0x600 outside 1..18).
wpkSTRStatus KNL_get_info_table(const QNO_INFO* s, int cls, const std::uint8_t** table);
wpkSTRStatus KNL_set_info_table(QNO_INFO* s, int cls, const std::uint8_t* table);
// Shorthand: the table of a class or null.
const std::uint8_t* KNL_table(const QNO_INFO* s, int cls);
WPSTR_EXPORT wpkSTRStatus wpSTRICloseAllOpenStrSessions();
WPSTR_EXPORT wpkSTRStatus wpSTRILogInterface();

// Table list and information.  A table handle is the offset of the table's
// header from the start of the table library file (never 0).
struct wptSTRTableListTag {
  std::uint32_t handle;  // 0 ends the list
  char name[512];
};
struct wptSTRTableInfoTag {
  std::uint32_t charset;
  std::uint32_t secondCharset;
  char countries[64];
  char languages[64];
  std::uint16_t revision;
};
inline constexpr std::uint16_t kTableListXlate = 1;
inline constexpr std::uint16_t kTableListCollation = 2;

WPSTR_EXPORT wpkSTRStatus wpSTRGetTableList(wpSTRSession session, std::uint16_t kind, wptSTRTableListTag** list);
WPSTR_EXPORT wpkSTRStatus wpSTRFreeTableList(wptSTRTableListTag* list);
WPSTR_EXPORT wpkSTRStatus wpSTRGetTableInfo(wpSTRSession session, std::uint32_t table, wptSTRTableInfoTag* info);
WPSTR_EXPORT wpkSTRStatus wpSTRSetTable(wpSTRSession session, std::uint32_t table);

// Callbacks and extra data.
WPSTR_EXPORT wpkSTRStatus wpSTRSetCallbackFunction(wpSTRSession session, std::uint16_t type, const void* function,
                                      std::uint16_t param);
wpkSTRStatus KNL_set_callback(QNO_INFO* s, std::uint16_t type, const void* function, std::uint16_t param);
// Attaches the converter set a table names to its slot (0 attaches nothing).
WPSTR_EXPORT wpkSTRStatus wpSTRICallbackSetup(QNO_INFO* s, int cls, const std::uint8_t* table);
// Runs the slot's clean-up and frees its converter's extra data.
WPSTR_EXPORT wpkSTRStatus wpSTRICallbackCleanup(QNO_INFO* s, int cls);

WPSTR_EXPORT wpkSTRStatus wpSTRSetExtraData(wpSTRSession session, std::uint32_t key, std::uint32_t size, void** data);
WPSTR_EXPORT wpkSTRStatus wpSTRGetExtraData(wpSTRSession session, std::uint32_t key, void** data);
WPSTR_EXPORT wpkSTRStatus wpSTRFreeExtraData(wpSTRSession session, std::uint32_t key);
wpkSTRStatus KNL_set_extra_data(QNO_INFO* s, std::uint32_t key, std::uint32_t size, void** data);
wpkSTRStatus KNL_get_extra_data(QNO_INFO* s, std::uint32_t key, void** data);
wpkSTRStatus KNL_free_extra_data(QNO_INFO* s, std::uint32_t key);
// Gives the first extra data under key the key newKey (its ownership kept).
wpkSTRStatus KNL_rekey_extra_data(QNO_INFO* s, std::uint32_t key, std::uint32_t newKey);

WPSTR_EXPORT wpkSTRStatus wpSTRMemAllocate(std::uint32_t size, std::uint32_t unused, void** block);
WPSTR_EXPORT wpkSTRStatus wpSTRMemRealloc(void** block, std::uint32_t size);
WPSTR_EXPORT wpkSTRStatus wpSTRMemFree(void* block);
// Converter libraries cannot be loaded here: always 1.
WPSTR_EXPORT wpkSTRStatus wpSTRLinkProc(const char* library, const char* const* entries);

// Holds a process mutex for a scope (the library keeps clear of the C++
// runtime, so std::mutex, which may throw, is not used).
struct Hold {
  explicit Hold(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Hold() { pthread_mutex_unlock(m_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  pthread_mutex_t* m_;
};

// Sub-sessions of the converters (see cssubsession.h).
#include "cssubsession.h"

#include <cstdint>

// The session set aside for the key is tried first; a new one is opened only when there is none or
// its charset differs.
wpkSTRStatus KNLINT_open_sub_session(QNO_INFO* s, std::uint32_t key, CSID charset) {
  if (s == nullptr) return wpkSTRFailure;
  // A session of the key set aside is taken back when it is of the charset.
  const std::uint32_t parkedKey = key | kExtraOwnsSession | kExtraParked;
  void* parked = nullptr;
  if (KNL_get_extra_data(s, parkedKey, &parked) == wpkSTRSuccess) {
    const QNO_INFO* p = KNL_session(static_cast<wpSTRSession>(reinterpret_cast<std::uintptr_t>(parked)));
    if (p != nullptr && p->charset == charset) return KNL_rekey_extra_data(s, parkedKey, key | kExtraOwnsSession);
    // KNLINT_park_sub_sessions keeps an entry already set aside, so one of the wrong charset left
    // here would later win over the session opened below.
    KNL_free_extra_data(s, parkedKey);
  }
  wpSTRSession handle = 0;
  wpkSTRStatus st = wpSTROpenStrSession(&handle, -2, nullptr, charset);
  if (st != wpkSTRSuccess) return st;
  // The entry holds the handle's number itself in the pointer, so it must be cast back and never
  // dereferenced.
  void* data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
  st = KNL_set_extra_data(s, key | kExtraOwnsSession, 0, &data);
  // No entry was made to own the handle, so it would leak if not closed here.
  if (st != wpkSTRSuccess) wpSTRCloseStrSession(handle);
  return st;
}

QNO_INFO* KNLINT_sub_session(QNO_INFO* s, std::uint32_t key) {
  void* data = nullptr;
  if (s == nullptr || KNL_get_extra_data(s, key | kExtraOwnsSession, &data) != wpkSTRSuccess) return nullptr;
  return KNL_session(static_cast<wpSTRSession>(reinterpret_cast<std::uintptr_t>(data)));
}

wpkSTRStatus KNLINT_open_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, const CSID* charsets, int n) {
  for (int i = 0; i < n; ++i) {
    const wpkSTRStatus st = KNLINT_open_sub_session(s, keys[i], charsets[i]);
    if (st != wpkSTRSuccess) {
      // The failing key stored nothing: a failure at i = 2 closes keys 0 and 1 only.
      KNLINT_close_sub_sessions(s, keys, i);
      return st;
    }
  }
  return wpkSTRSuccess;
}

// Frees entries until none is left, as a key may hold several; those set aside have another key
// and stay.
wpkSTRStatus KNLINT_close_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, int n) {
  for (int i = 0; i < n; ++i)
    while (KNL_free_extra_data(s, keys[i] | kExtraOwnsSession) == wpkSTRSuccess) {
    }
  return wpkSTRSuccess;
}

wpkSTRStatus KNLINT_park_sub_sessions(QNO_INFO* s, const std::uint32_t* keys, int n) {
  for (int i = 0; i < n; ++i) {
    const std::uint32_t key = keys[i] | kExtraOwnsSession;
    void* data = nullptr;
    // If one is already set aside, nothing moves and the loop below closes every live session of
    // the key.
    if (KNL_get_extra_data(s, key | kExtraParked, &data) != wpkSTRSuccess) KNL_rekey_extra_data(s, key, key | kExtraParked);
    // One set aside per key: the others close.
    while (KNL_free_extra_data(s, key) == wpkSTRSuccess) {
    }
  }
  return wpkSTRSuccess;
}

// Session callbacks, converter sets attached with tables, keyed extra data
// and the library's memory calls.
#include <cstdlib>
#include <cstring>

#include "csconverters.h"
#include "cssession.h"
#include "tlb_format.h"

namespace {

// Frees one extra-data node with what it owns.
void free_node(QNO_EXTRADATASTRUCT* node) {
  // Ownership is kept in flag bits of the key itself. For a node that owns a session, data is not
  // an address but the session handle stored as an integer, so it is closed and never passed to
  // free.
  if (node->key & kExtraOwnsSession)
    wpSTRCloseStrSession(static_cast<wpSTRSession>(reinterpret_cast<std::uintptr_t>(node->data)));
  else if (node->key & kExtraOwnsBuffer)
    std::free(node->data);
  // With neither flag set, the data stays with whoever supplied it and only the node goes.
  std::free(node);
}

// The buffer flag is masked on both sides because KNL_set_extra_data may add it to a key after the
// caller chose it, and the caller's plain key must still match. The session flag is not masked, so
// it counts as part of the key.
bool key_matches(std::uint32_t nodeKey, std::uint32_t key) {
  return (nodeKey & ~kExtraOwnsBuffer) == (key & ~kExtraOwnsBuffer);
}

}  // namespace

wpkSTRStatus KNL_set_callback(QNO_INFO* s, std::uint16_t type, const void* function, std::uint16_t param) {
  if (!s) return wpkSTRFailure;
  // Remembers whether this call made the block, so that the failure path at the end discards only
  // a fresh, empty block and never one holding earlier callbacks.
  const bool created = s->callbacks == nullptr;
  if (created) {
    s->callbacks = static_cast<wptSTRCallbackBlockTag*>(std::calloc(1, sizeof(wptSTRCallbackBlockTag)));
    if (!s->callbacks) return wpkSTROutOfMemory;
  }
  wptSTRCallbackBlockTag* cb = s->callbacks;
  wpkSTRStatus st = wpkSTRSuccess;
  switch (type) {
    case kCBXlate:
      cb->xlate = reinterpret_cast<wpSTRXlateFN>(const_cast<void*>(function));
      cb->xlateParam = param;
      break;
    case kCBCollate:
      cb->collate = reinterpret_cast<wpSTRCollateFN>(const_cast<void*>(function));
      cb->collateParam = param;
      break;
    case kCBXlateFallback:
      cb->xlateFallback = reinterpret_cast<wpSTRXlateFN>(const_cast<void*>(function));
      cb->xlateFallbackParam = param;
      break;
    case kCBCollFallback:
      cb->collFallback = reinterpret_cast<wpSTRCollFallbackFN>(const_cast<void*>(function));
      cb->collFallbackParam = param;
      break;
    case kCBUserFallback:
      cb->userFallback = reinterpret_cast<wpSTRXlateFN>(const_cast<void*>(function));
      cb->userFallbackParam = param;
      break;
    case kCBCloseHook:
      cb->closeHook = reinterpret_cast<wpSTRCloseHookFN>(const_cast<void*>(function));
      cb->closeHookParam = param;
      break;
    case kCBXlateSet: {
      // For the set types, function points to a structure of function pointers. They are copied
      // out here, so the structure need not outlive the call.
      const auto* set = static_cast<const wptSTRXlateFNSet*>(function);
      if (!set) {
        st = wpkSTRFailure;
        break;
      }
      cb->xlate = set->xlate;
      cb->xlateParam = param;
      cb->xlateCleanup = set->cleanup;
      cb->xlateFallback = set->fallback;
      cb->xlateFallbackParam = param;
      // init runs last, when the block is already filled, and its status is returned directly. The
      // entries stay installed even if it fails, so wpSTRICallbackCleanup can still run the
      // cleanup function.
      if (set->init) return set->init(s);
      break;
    }
    case kCBCollateSet: {
      const auto* set = static_cast<const wptSTRCollateFNSet*>(function);
      if (!set) {
        st = wpkSTRFailure;
        break;
      }
      cb->collate = set->collate;
      cb->collateParam = param;
      cb->collateCleanup = set->cleanup;
      cb->collFallback = set->fallback;
      cb->collFallbackParam = param;
      if (set->init) return set->init(s);
      break;
    }
    default:
      st = wpkSTRNotDone;
      break;
  }
  // An unknown type on a session without callbacks, for example, ends here with the pointer null
  // again; a session that already had a block keeps it unchanged.
  if (st != wpkSTRSuccess && created) {
    std::free(s->callbacks);
    s->callbacks = nullptr;
  }
  return st;
}

wpkSTRStatus wpSTRSetCallbackFunction(wpSTRSession session, std::uint16_t type, const void* function,
                                      std::uint16_t param) {
  return KNL_set_callback(KNL_session(session), type, function, param);
}

// Attaches the converters named in a table's header. Set numbers count from 1 and 0 means that the
// table needs none, which is a success: set 1 is row 0, and a set equal to the row count is the
// last row. A larger number, or another class, gives wpkSTRNotDone.
wpkSTRStatus wpSTRICallbackSetup(QNO_INFO* s, int cls, const std::uint8_t* table) {
  const std::uint16_t set = tlb::tlb_get_u16(table + tlb::kHdrConverterSet);
  const std::uint16_t param = tlb::tlb_get_u16(table + tlb::kHdrConverterParam);
  if (set == 0) return wpkSTRSuccess;
  if (cls == tlb::kClassXlate && set <= kXlateFNRows) {
    const XlateFNRow& row = XlateFNList[set - 1];
    const wptSTRXlateFNSet fns{row.xlate, row.init, row.cleanup, row.fallback};
    return KNL_set_callback(s, kCBXlateSet, &fns, param);
  }
  if (cls == tlb::kClassCollation && set <= kCollateFNRows) {
    const CollateFNRow& row = CollateFNList[set - 1];
    const wptSTRCollateFNSet fns{row.collate, row.init, row.cleanup, row.fallback};
    return KNL_set_callback(s, kCBCollateSet, &fns, param);
  }
  return wpkSTRNotDone;
}

wpkSTRStatus wpSTRICallbackCleanup(QNO_INFO* s, int cls) {
  if (s->callbacks) {
    wptSTRCallbackBlockTag* cb = s->callbacks;
    if (cls == tlb::kClassXlate) {
      wpSTRCleanupFN cleanup = cb->xlateCleanup;
      // The cleanup function runs before its entries are cleared and before the class's extra data
      // is freed below, so it can still reach both.
      if (cleanup) cleanup(s);
      cb->xlate = nullptr;
      cb->xlateFallback = nullptr;
      cb->xlateCleanup = nullptr;
      cb->xlateParam = cb->xlateFallbackParam = 0;
    } else if (cls == tlb::kClassCollation) {
      wpSTRCleanupFN cleanup = cb->collateCleanup;
      if (cleanup) cleanup(s);
      cb->collate = nullptr;
      cb->collFallback = nullptr;
      cb->collateCleanup = nullptr;
      cb->collateParam = cb->collFallbackParam = 0;
    }
  }
  // Keys may repeat and each call frees one node, so this loops until none is left for the class.
  while (KNL_free_extra_data(s, kExtraConverter + static_cast<std::uint32_t>(cls)) == wpkSTRSuccess) {
  }
  return wpkSTRSuccess;
}

// data works both ways. A non-null *data is stored as it is; a null one with a size above 0 gets a
// zeroed buffer that the node owns, returned through *data; null with size 0 stores a null
// pointer.
wpkSTRStatus KNL_set_extra_data(QNO_INFO* s, std::uint32_t key, std::uint32_t size, void** data) {
  if (!s || !data) return wpkSTRFailure;
  auto* node = static_cast<QNO_EXTRADATASTRUCT*>(std::calloc(1, sizeof(QNO_EXTRADATASTRUCT)));
  if (!node) return wpkSTROutOfMemory;
  node->key = key;
  node->data = *data;
  if (!*data && size > 0) {
    node->data = std::calloc(1, size);
    if (!node->data) {
      std::free(node);
      return wpkSTROutOfMemory;
    }
    node->key |= kExtraOwnsBuffer;
    *data = node->data;
  }
  // Nodes are appended without a check for duplicates, so lookups and frees meet the oldest node
  // of a key first.
  QNO_EXTRADATASTRUCT** tail = &s->extra;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return wpkSTRSuccess;
}

wpkSTRStatus KNL_get_extra_data(QNO_INFO* s, std::uint32_t key, void** data) {
  if (!s || !data) return wpkSTRFailure;
  for (QNO_EXTRADATASTRUCT* n = s->extra; n; n = n->next)
    if (key_matches(n->key, key)) {
      *data = n->data;
      return wpkSTRSuccess;
    }
  return wpkSTRNotFound;
}

wpkSTRStatus KNL_rekey_extra_data(QNO_INFO* s, std::uint32_t key, std::uint32_t newKey) {
  if (!s) return wpkSTRFailure;
  for (QNO_EXTRADATASTRUCT* n = s->extra; n; n = n->next)
    if (key_matches(n->key, key)) {
      // The buffer flag describes the node's memory, so it stays with the node whatever newKey
      // says. The session flag comes from newKey, which must carry it if the session is still to
      // be closed with the node.
      n->key = (newKey & ~kExtraOwnsBuffer) | (n->key & kExtraOwnsBuffer);
      return wpkSTRSuccess;
    }
  return wpkSTRNotFound;
}

wpkSTRStatus KNL_free_extra_data(QNO_INFO* s, std::uint32_t key) {
  if (!s) return wpkSTRFailure;
  // p points at the link that leads to the node, so removing the head needs no special case.
  for (QNO_EXTRADATASTRUCT** p = &s->extra; *p; p = &(*p)->next)
    if (key_matches((*p)->key, key)) {
      QNO_EXTRADATASTRUCT* node = *p;
      *p = node->next;
      free_node(node);
      return wpkSTRSuccess;
    }
  return wpkSTRNotDone;
}

// Frees the whole list (owned buffers freed, owned sessions closed).
void KNLINT_free_all_extra_data(QNO_INFO* s) {
  // The head is unlinked before it is freed and read afresh each turn, so the list never holds a
  // freed node while an owned session is being closed.
  while (QNO_EXTRADATASTRUCT* node = s->extra) {
    s->extra = node->next;
    free_node(node);
  }
}

wpkSTRStatus wpSTRSetExtraData(wpSTRSession session, std::uint32_t key, std::uint32_t size, void** data) {
  return KNL_set_extra_data(KNL_session(session), key, size, data);
}
wpkSTRStatus wpSTRGetExtraData(wpSTRSession session, std::uint32_t key, void** data) {
  QNO_INFO* s = KNL_session(session);
  return s ? KNL_get_extra_data(s, key, data) : wpkSTRFailure;
}
wpkSTRStatus wpSTRFreeExtraData(wpSTRSession session, std::uint32_t key) {
  QNO_INFO* s = KNL_session(session);
  return s ? KNL_free_extra_data(s, key) : wpkSTRFailure;
}

// The block is zeroed and the second argument is ignored. Size 0 is raised to 1, so a null result
// can only mean that memory ran out.
wpkSTRStatus wpSTRMemAllocate(std::uint32_t size, std::uint32_t, void** block) {
  if (!block) return wpkSTRFailure;
  *block = std::calloc(1, size ? size : 1);
  return *block ? wpkSTRSuccess : wpkSTROutOfMemory;
}
wpkSTRStatus wpSTRMemRealloc(void** block, std::uint32_t size) {
  if (!block) return wpkSTRFailure;
  // Size 0 becomes 1 because realloc with 0 may free the block. On failure *block is untouched and
  // still valid; bytes gained by growing are not zeroed.
  void* p = std::realloc(*block, size ? size : 1);
  if (!p) return wpkSTROutOfMemory;
  *block = p;
  return wpkSTRSuccess;
}
wpkSTRStatus wpSTRMemFree(void* block) {
  std::free(block);
  return wpkSTRSuccess;
}
wpkSTRStatus wpSTRLinkProc(const char*, const char* const*) { return wpkSTRNotDone; }

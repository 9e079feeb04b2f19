// Collation table versions of a session and loading them (see
// cscollversion.h).
#include "cscollversion.h"

#include <cstdlib>
#include <cstring>

#include "cslookup.h"
#include "csselect.h"
#include "cssession.h"
#include "cstlb.h"
#include "tlb_format.h"

namespace {

using namespace tlb;

// The collation classes in the order they are attached.
constexpr int kCollClasses[] = {kClassCollation, kClassExpansion, kClassContraction};

// The code is two bytes with no terminator, so both are compared one by one. "**" stands for any
// country or any language.
bool is_any(const char code[2]) { return code[0] == '*' && code[1] == '*'; }

// These helpers serve library headers and attached tables alike, since both keep these fields at
// the same offsets.
std::uint16_t revision_of(const std::uint8_t* table) { return tlb_get_u16(table + kHdrRevision); }
const char* first_country(const std::uint8_t* table) { return reinterpret_cast<const char*>(table + kHdrCountries); }
const char* first_language(const std::uint8_t* table) { return reinterpret_cast<const char*>(table + kHdrLanguages); }

// A view of the library's header array: count records lying size bytes apart, the stride being
// taken from the library. It owns nothing, and at() does not check i against count.
struct Headers {
  const std::uint8_t* first = nullptr;
  std::uint16_t count = 0;
  std::uint16_t size = 0;
  const std::uint8_t* at(std::uint16_t i) const { return first + std::size_t(i) * size; }
};

// The header of a class and revision for the session's charset; one whose
// first country and language are the record's wins, and among equals the
// later one.
const std::uint8_t* find_revision(const Headers& h, const QNO_INFO* s, int cls, std::uint16_t revision,
                                  const wptSTRCollTableVersionTag& v) {
  const std::uint8_t* best = nullptr;
  bool bestExact = false;
  for (std::uint16_t i = 0; i < h.count; ++i) {
    const std::uint8_t* hdr = h.at(i);
    if (!is_magic(tlb_get_u16(hdr + kHdrMagic)) || tlb_get_u16(hdr + kHdrClass) != cls) continue;
    if (revision_of(hdr) != revision) continue;
    const CSID charset = tlb_get_u16(hdr + kHdrCharset);
    // A header for CSID_ANY serves every session, and ranks no lower than one for the session's
    // own charset.
    if (charset != s->charset && charset != CSID_ANY) continue;
    const bool exact = std::memcmp(first_country(hdr), v.country, 2) == 0 &&
                       std::memcmp(first_language(hdr), v.language, 2) == 0;
    // Once an exact header is held, only another exact one replaces it. With inexact, exact,
    // inexact in that order, the second is kept; with two inexact ones alone, the second wins.
    if (exact || !bestExact) {
      best = hdr;
      bestExact = exact;
    }
  }
  return best;
}

// Puts the table of a header into the session's slot of cls in place of
// the table there, with its function set.
wpkSTRStatus attach(QNO_INFO* s, int cls, const std::uint8_t* hdr) {
  const std::uint8_t* block = nullptr;
  // Loading comes first, so a table that fails to load leaves the old one and its function set in
  // place.
  wpkSTRStatus st = wpSTRILoadTable(hdr, &block, nullptr);
  if (st != wpkSTRSuccess) return st;
  // The old function set is cleaned up while the slot still holds its table; an empty slot has
  // nothing to clean up.
  if (KNL_table(s, cls)) wpSTRICallbackCleanup(s, cls);
  KNL_set_info_table(s, cls, block);
  return wpSTRICallbackSetup(s, cls, block);
}

// A table that cannot be attached leaves the session half-made: it is
// closed.
wpkSTRStatus fail_attach(QNO_INFO* s) {
  // The session is closed through its handle, so callers return at once and do not touch s again.
  wpSTRCloseStrSession(s->handle);
  return wpkSTRNoCollation;
}

}  // namespace

wpkSTRStatus wpSTRGetCollTableVersion(wpSTRSession session, wptSTRCollTableVersionTag* v) {
  const QNO_INFO* s = KNL_session(session);
  if (!s || !v) return wpkSTRFailure;
  // Clearing first lets a missing expansion or contraction table read as revision 0.
  std::memset(v, 0, sizeof *v);
  const std::uint8_t* weights = KNL_table(s, kClassCollation);
  if (!weights) return wpkSTRNoFile;
  v->weightsRevision = revision_of(weights);
  std::memcpy(v->country, first_country(weights), 2);
  std::memcpy(v->language, first_language(weights), 2);
  for (int cls : {kClassExpansion, kClassContraction}) {
    const std::uint8_t* t = KNL_table(s, cls);
    if (!t) continue;
    (cls == kClassExpansion ? v->expansionsRevision : v->contractionsRevision) = revision_of(t);
    // Country and language are filled in separately, and only while still "**". If the weights say
    // "**" and the expansions "DE", the country becomes "DE" and the contractions no longer change
    // it.
    if (is_any(v->country)) std::memcpy(v->country, first_country(t), 2);
    if (is_any(v->language)) std::memcpy(v->language, first_language(t), 2);
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRLoadCollation(wpSTRSession session, const wptSTRCollTableVersionTag* v, std::uint8_t flags) {
  QNO_INFO* s = KNL_session(session);
  if (!s || !v || v->weightsRevision == 0) return wpkSTRFailure;
  Headers h;
  if (wpSTRIGetTableHeaders(&h.first, &h.count, &h.size, nullptr) != wpkSTRSuccess) return wpkSTRNoFile;
  const std::uint16_t revisions[] = {v->weightsRevision, v->expansionsRevision, v->contractionsRevision};
  const std::uint8_t* found[3] = {};
  // All lookups are made before anything is attached, so a missing weight table is noticed while
  // the session is still unchanged. Revision 0 leaves its entry null.
  for (int i = 0; i < 3; ++i)
    if (revisions[i] != 0) found[i] = find_revision(h, s, kCollClasses[i], revisions[i], *v);
  // The weight table decides this path. An expansion or contraction table that was not found is
  // passed over, and its slot is left as it was.
  if (found[0]) {
    for (int i = 0; i < 3; ++i)
      if (found[i] && attach(s, kCollClasses[i], found[i]) != wpkSTRSuccess) return fail_attach(s);
    wpSTRISetupCollationFlags(s);
    return wpkSTRSuccess;
  }
  if (!(flags & kLoadCollByLocale)) return wpkSTRNoFile;
  // Here the session keeps its weight table. For the language "**" no table is looked up, and the
  // call still succeeds after setting up the flags.
  if (!is_any(v->language)) {
    // One slot more than there are headers, so the allocation is never of zero size.
    auto** candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(h.count) + 1, sizeof(std::uint8_t*)));
    if (!candidates) return wpkSTROutOfMemory;
    for (int cls : {kClassExpansion, kClassContraction}) {
      const wpkSTRStatus st = KNL_find_tables(h.first, h.size, h.count, cls, s->charset, kFindAnyRevision, v->country,
                                              v->language, candidates);
      // A locale without tables of this class is no error; the other class is still tried.
      if (st == wpkSTRNoFile) continue;
      if (st != wpkSTRSuccess) {
        std::free(candidates);
        return st;
      }
      if (attach(s, cls, candidates[0]) != wpkSTRSuccess) {
        std::free(candidates);
        return fail_attach(s);
      }
    }
    std::free(candidates);
  }
  wpSTRISetupCollationFlags(s);
  return wpkSTRSuccess;
}

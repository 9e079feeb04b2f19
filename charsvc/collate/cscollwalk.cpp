// The collation walk over two session texts (see cscollwalk.h).
#include "cscollwalk.h"

#include <cstring>

#include "cslookup.h"
#include "tlb_format.h"

namespace {

using namespace tlb;

// Weights the built-in byte weights give to the separators.
constexpr std::uint32_t kSpaceWeight = 0x40000;
constexpr std::uint32_t kApostropheWeight = 0x10000;
constexpr std::uint32_t kHyphenWeight = 0x20000;

enum class Kind { UCS2, KMBCS, Bytes };

Kind kind_of(const QNO_INFO* s) {
  if (s->charset == CSID_UCS2) return Kind::UCS2;
  if (s->charset == CSID_KMBCS) return Kind::KMBCS;
  return Kind::Bytes;
}

bool at_nul(Kind k, const std::uint8_t* p) { return k == Kind::UCS2 ? tlb_get_u16(p) == 0 : p[0] == 0; }

// The direct array of the weights of the keys 0-255 that opens a collation
// table's chain, or null when the table does not open with one.
const std::uint8_t* fast_array(const std::uint8_t* coll) {
  if (!coll) return nullptr;
  const std::uint8_t* desc = coll + kHdrDescriptor;
  const std::uint16_t first = tlb_get_u16(desc + kDescFirstSubtable);
  if (first == 0) return nullptr;
  const std::uint8_t* sub = desc + first;
  if (sub[kSubType] != kSubDirectArray || sub[kSubEntryKind] != kOutU32 || tlb_get_u32(sub + kSubLow) != 0 ||
      tlb_get_u32(sub + kSubHigh) < kCollFastArrayHigh)
    return nullptr;
  return sub + tlb_get_u16(sub + kSubData);
}

// One text being walked.
struct Side {
  const std::uint8_t* p;
  std::uint32_t left;        // characters still to compare
  std::uint32_t pending = 0; // second weight of an expansion
};

struct Walk {
  QNO_INFO* s;
  const wptSTRCollateDataTag& d;
  Kind kind;
  const std::uint8_t* fast;  // null: every weight by the full lookup

  // The fast-array key of the character at p, or -1 when it has none.  A
  // bare KMBCS byte from 0x80 on has the array's (group 1) weight only in
  // a session whose bare bytes are group 1.
  int fast_key(const std::uint8_t* p) const {
    if (kind == Kind::UCS2) {
      const std::uint16_t u = tlb_get_u16(p);
      return u < 0x100 ? u : -1;
    }
    if (p[0] < 0x20 || (p[0] >= 0x80 && s->optGroup != kGroupLatin1)) return -1;
    return p[0];
  }

  // Weight of the next character of side, which is moved past it.
  wpkSTRStatus next(Side& side, std::uint32_t* w) const {
    if (kind == Kind::Bytes) {
      *w = KNLINT_builtin_weight(d, side.p[0]);
      ++side.p;
      --side.left;
      return wpkSTRSuccess;
    }
    if (fast && side.pending == 0) {
      const int key = fast_key(side.p);
      if (key >= 0) {
        const std::uint32_t fw = tlb_get_u32(fast + 4 * static_cast<std::size_t>(key));
        if ((fw & d.c1) == 0) {
          *w = fw;
          side.p += kind == Kind::UCS2 ? 2 : 1;
          --side.left;
          return adjust(w);
        }
      }
    }
    const std::uint32_t leftBefore = side.left;
    const wpkSTRStatus st = kind == Kind::UCS2
                                ? wpSTRICollVal(s, &side.p, w, &side.pending, d.c2, d.m3, d.m4, &side.left)
                                : wpSTRICollValKMBCS(s, &side.p, w, &side.pending, d.c2, d.m3, d.m4, &side.left);
    if (st != wpkSTRSuccess) return st;
    // A lookup (or a collate fallback) that neither counted a character nor
    // left an expansion's second weight would never end the walk.
    if (side.left == leftBefore && side.pending == 0) return wpkSTRNoTable;
    return adjust(w);
  }

  wpkSTRStatus adjust(std::uint32_t* w) const {
    if ((d.flags & kCollDigitAdjust) && *w >= d.r1 && *w <= d.r2) *w += d.r3;
    *w &= d.mask;
    return wpkSTRSuccess;
  }

  std::uint32_t length(const std::uint8_t* p) const {
    if (kind != Kind::UCS2) return static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(p)));
    std::uint32_t n = 0;
    while (tlb_get_u16(p + 2 * n) != 0) ++n;
    return n;
  }
};

}  // namespace

void KNLINT_collate_data(const QNO_INFO* s, std::uint16_t flags, wptSTRCollateDataTag* d) {
  *d = wptSTRCollateDataTag{s->collFlagA, s->collFlagB, s->m1, s->m2, s->m3, s->m4, s->m5, s->m6, s->m7, s->r1,
                            s->r2, 0xFFFFFFFFu, flags, s->r3, s->c1, s->c2, s->c3, s->c5, s->c4};
  if (flags & kCollNoLevel20) d->mask &= ~s->c4;
  if (flags & kCollCaseBlind) d->mask &= ~s->c2;
  if (flags & kCollNoLevel2) d->mask &= ~s->c3;
  if (flags & kCollKeepOnly) d->mask &= s->c5;
}

std::uint32_t KNLINT_builtin_weight(const wptSTRCollateDataTag& d, std::uint8_t c) {
  std::uint32_t w;
  if (c >= 'A' && c <= 'Z')
    w = (std::uint32_t(c) << 24) | d.m2;
  else if (c >= 'a' && c <= 'z')
    w = (std::uint32_t(c - 'a' + 'A') << 24) | d.m1;
  else if (c >= '0' && c <= '9')
    w = (std::uint32_t(c - '0') << 24) + d.r1 + (d.flags & kCollDigitAdjust ? d.r3 : 0);
  else if (c == ' ')
    w = kSpaceWeight;
  else if (c == '\'')
    w = kApostropheWeight;
  else if (c == '-')
    w = kHyphenWeight;
  else
    w = std::uint32_t(c) << 24;
  return w & d.mask;
}

wpkSTRStatus KNLINT_collate_walk(QNO_INFO* s, const wptSTRCollateDataTag& d, const std::uint8_t* a,
                                 const std::uint8_t* b, std::uint32_t n, const CollWalkRules& rules,
                                 std::int16_t* result) {
  const Kind kind = kind_of(s);
  const Walk walk{s, d, kind, rules.fastArray && d.collFlagB ? fast_array(KNL_table(s, kClassCollation)) : nullptr};
  // Byte weights always end at a terminator; table weights unless counted.
  const bool stopAtNul = kind == Kind::Bytes || rules.alwaysStopAtNul || !(d.flags & kCollCounted);
  Side sa{a, n}, sb{b, n};
  std::uint32_t wa = 0, wb = 0;
  while (sa.left != 0 && sb.left != 0) {
    if (stopAtNul && (at_nul(kind, sa.p) || at_nul(kind, sb.p))) break;
    wpkSTRStatus st = walk.next(sa, &wa);
    if (st == wpkSTRSuccess) st = walk.next(sb, &wb);
    if (st != wpkSTRSuccess) {
      *result = 0;
      return st;
    }
    if (wa != wb) break;
  }
  if (wa != wb) {
    if (rules.lengthsFirst && kind != Kind::Bytes && (wa >> 16) == (wb >> 16)) {
      const std::uint32_t la = walk.length(a), lb = walk.length(b);
      if (la != lb) {
        *result = la < lb ? -1 : 1;
        return wpkSTRSuccess;
      }
    }
    *result = wa < wb ? -1 : 1;
    return wpkSTRSuccess;
  }
  const bool endA = at_nul(kind, sa.p), endB = at_nul(kind, sb.p);
  if (sa.left == 0 || sb.left == 0 || endA == endB)
    *result = 0;
  else
    *result = endB ? 1 : -1;
  return wpkSTRSuccess;
}

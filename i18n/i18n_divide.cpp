// The division of an outbound KMBCS body into charset fragments.
//
// The languages claim runs in their order, as each module's cutBodyKMBCS
// reports them; a claim is kept only as far as its charset carries the
// text (the body is converted into the charset and back and compared
// character by character in UCS-2), so that no claim turns a character
// another listed charset could carry into "?".  A character no language
// carries is counted in the handle's outboundBodyLost and goes with the
// text around it, where conversion writes "?" for it.
//
// The runs are then joined: ASCII, which every charset holds, and lost
// characters join the run before them (at the start of the body the run
// after them); a run joins the one before it when the charset of either
// carries the text of both.  A body left with outboundBodyFragments runs
// or more goes out whole in the charset of a language that claims and
// carries all of it (the "un" module's UTF-7); without one its runs stay
// fragments of their own.
//
// A body of plain ASCII is one run without any of that.  What the
// conversions there and back showed of each character is kept in the
// handle's memo (i18n_carry.h): a body whose characters were all seen
// before, as one UCS-2 unit each and by the charset asked about, takes the
// charset's answers from the memo instead of being converted again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "i18n_carry.h"
#include "i18n_conv.h"
#include "i18n_internal.h"

namespace {

constexpr std::uint32_t kLongestChar = 3;  // a group byte 0x10-0x17 and two more

// Bytes every listed charset holds as they are.
bool PlainAscii(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x80); }

enum RunKind { kRunAscii, kRunCharset, kRunLost };

struct Run {
  RunKind kind;
  I18nFragment f;  // charset, claiming language, start and length
};

// Which characters of the body one charset carries, by the byte offset of
// each character's first byte.  A trusted table could not be made (the
// conversion failed or did not keep one unit per character): the claims
// of its charset are taken as they are.
struct Carriage {
  I18nCharsetInfo charset;
  bool trusted;
  std::vector<std::uint8_t> carried;
};

bool SameCharset(const I18nCharsetInfo& a, const I18nCharsetInfo& b) {
  // Names written alike are the common case and cost least to compare.
  return a.CSID == b.CSID && (std::strcmp(a.name, b.name) == 0 || nMTAi18nStrcmp(a.name, b.name) == 0);
}

// Charsets normalised so far (I18nNormaliseFragmentCharset): the claims of
// a body name the same few charsets again and again, and the look-up in
// the MIME tables gives the same name and CSID each time.
constexpr std::size_t kNamedCharsets = 8;
struct Normaliser {
  struct Named {
    I18nCharsetInfo as, normal;
  };
  std::vector<Named> named;

  void Normalise(MTAi18nHandle* handle, I18nCharsetInfo* charset) {
    charset->name[sizeof charset->name - 1] = '\0';
    for (const Named& n : named)
      if (n.as.CSID == charset->CSID && std::strcmp(n.as.name, charset->name) == 0) {
        std::memcpy(charset->name, n.normal.name, sizeof charset->name);
        charset->CSID = n.normal.CSID;
        return;
      }
    const I18nCharsetInfo as = *charset;
    I18nNormaliseFragmentCharset(handle, charset);
    if (named.size() < kNamedCharsets) named.push_back(Named{as, *charset});
  }
};

struct Divider {
  Divider(MTAi18nHandle* h, MTAi18nDataDesc* b)
      : handle(h), body(b), bytes(static_cast<const std::uint8_t*>(b->data)), size(b->size) {}

  MTAi18nHandle* handle;
  MTAi18nDataDesc* body;
  const std::uint8_t* bytes;
  std::uint32_t size;
  // UCS-2 of the body, one unit per character; checked false when it
  // cannot be made so, and then every claim is trusted.
  bool ucs2Made = false;
  bool ucs2Usable = false;
  std::vector<std::uint16_t> ucs2;
  std::vector<Carriage> tables;
  std::vector<std::uint8_t> lost;  // 1 at the first byte of a lost character
  int memoKnown = -1;               // MemoKnowsBody's answer; -1 not asked yet
  Normaliser normaliser;

  // Bytes of the character at off, never past the body or a NUL (the
  // body need not end in one: its last bytes are measured in a copy).
  std::uint32_t CharSize(std::uint32_t off) const {
    // Only a byte below 0x20 but TAB, LF and CR leads a longer character.
    const std::uint8_t b = bytes[off];
    if (b >= 0x20 || PlainAscii(b)) return 1;
    std::uint32_t n = 0;
    if (size - off >= kLongestChar) {
      n = I18nKMBCSCharLength(bytes + off);
    } else {
      std::uint8_t tail[kLongestChar + 1] = {};
      std::memcpy(tail, bytes + off, size - off);
      n = I18nKMBCSCharLength(tail);
    }
    return n == 0 ? 1 : n;
  }

  // Characters of the body, in order, by their first byte.
  template <class Fn>
  void EachChar(Fn fn) const {
    for (std::uint32_t off = 0, k = 0; off < size; ++k) {
      const std::uint32_t n = CharSize(off);
      fn(off, k);
      off += n;
    }
  }

  void MakeUcs2() {
    ucs2Made = true;
    std::uint16_t* units = nullptr;
    std::uint32_t count = 0;
    if (I18nConvertKMBCSToUcs2(handle, bytes, size, &units, &count) == MTAi18nE_Success) {
      ucs2.assign(units, units + count);
      std::uint32_t chars = 0;
      EachChar([&](std::uint32_t, std::uint32_t) { ++chars; });
      ucs2Usable = chars == count;
    }
    std::free(units);
  }

  // Whether every character of the body was seen before as one UCS-2
  // unit (looked at once a body): then its UCS-2 could be made one unit a
  // character, and the memo may answer for it.
  bool MemoKnowsBody() {
    if (memoKnown < 0) {
      memoKnown = 1;
      for (std::uint32_t off = 0; off < size && memoKnown; off += CharSize(off))
        if (!PlainAscii(bytes[off]) && (bytes[off] == 0 || !I18nCarryKnown(handle, I18nCarryKey(bytes + off, CharSize(off)))))
          memoKnown = 0;
    }
    return memoKnown == 1;
  }

  // The table of a charset from the memo; false when the memo cannot
  // answer for some character of the body.
  bool TableFromMemo(Carriage* t) {
    if (!MemoKnowsBody()) return false;
    const int slot = I18nCarryCharset(handle, t->charset, false);
    if (slot < 0) return false;
    std::vector<std::uint8_t> carried(size, 0);
    for (std::uint32_t off = 0; off < size; off += CharSize(off)) {
      if (PlainAscii(bytes[off])) continue;
      const int known = I18nCarryLookup(handle, I18nCarryKey(bytes + off, CharSize(off)), slot);
      if (known == I18N_CARRY_UNKNOWN) return false;
      carried[off] = known == I18N_CARRY_YES;
    }
    t->trusted = false;
    t->carried.swap(carried);
    return true;
  }

  // Keeps what a table made by conversion showed: every character is one
  // UCS-2 unit (ucs2Usable) and, for a table made, whether its charset
  // carries it.
  void Remember(const Carriage& t) {
    const int slot = t.trusted ? -1 : I18nCarryCharset(handle, t.charset, true);
    for (std::uint32_t off = 0; off < size; off += CharSize(off)) {
      if (PlainAscii(bytes[off]) || bytes[off] == 0) continue;
      if (!I18nCarryRecord(handle, I18nCarryKey(bytes + off, CharSize(off)), slot, !t.trusted && t.carried[off] != 0))
        return;
    }
  }

  // The table of a charset, made on first use.
  const Carriage& TableOf(const I18nCharsetInfo& charset) {
    for (const Carriage& t : tables)
      if (SameCharset(t.charset, charset)) return t;
    Carriage t{charset, true, {}};
    if (TableFromMemo(&t)) {
      tables.push_back(std::move(t));
      return tables.back();
    }
    if (!ucs2Made) MakeUcs2();
    std::uint8_t* net = nullptr;
    std::uint8_t* back = nullptr;
    std::uint16_t* units = nullptr;
    std::uint32_t netLength = 0, backLength = 0, count = 0;
    if (ucs2Usable && I18nConvertKMBCSToNet(handle, &charset, bytes, size, &net, &netLength) == MTAi18nE_Success &&
        I18nConvertNetToKMBCS(handle, &charset, net, netLength, &back, &backLength) == MTAi18nE_Success &&
        I18nConvertKMBCSToUcs2(handle, back, backLength, &units, &count) == MTAi18nE_Success &&
        count == ucs2.size()) {
      t.trusted = false;
      t.carried.assign(size, 0);
      EachChar([&](std::uint32_t off, std::uint32_t k) { t.carried[off] = units[k] == ucs2[k]; });
    }
    std::free(net);
    std::free(back);
    std::free(units);
    if (ucs2Usable) Remember(t);
    tables.push_back(std::move(t));
    return tables.back();
  }

  // Bytes from start, within length, that the charset carries: plain ASCII
  // always; lost characters when skipLost (they are "?" in any charset).
  std::uint32_t CarriedPrefix(const I18nCharsetInfo& charset, std::uint32_t start, std::uint32_t length,
                              bool skipLost) {
    std::uint32_t off = start;
    const Carriage* t = nullptr;
    while (off < start + length) {
      const bool easy = PlainAscii(bytes[off]) || (skipLost && lost[off]);
      if (!easy) {
        if (t == nullptr) t = &TableOf(charset);
        if (!t->trusted && !t->carried[off]) break;
      }
      off += CharSize(off);
    }
    return (off > start + length ? start + length : off) - start;
  }

  bool Carries(const I18nCharsetInfo& charset, const I18nFragment& f) {
    return CarriedPrefix(charset, f.start, f.length, true) == f.length;
  }

  // Looked at a word at a time: a word whose bytes are all 0x20 to 0x7F
  // passes whole, any other byte by byte.
  bool AllPlain(std::uint32_t start, std::uint32_t length) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::uint32_t i = start;
    const std::uint32_t end = start + length;
    for (std::uint64_t w = 0; i + sizeof w <= end; i += sizeof w) {
      std::memcpy(&w, bytes + i, sizeof w);
      if (((w | ((w - 0x20 * kOnes) & ~w)) & kHigh) == 0) continue;  // no byte >= 0x80 or < 0x20
      for (std::uint32_t j = i; j < i + sizeof w; ++j)
        if (!PlainAscii(bytes[j])) return false;
    }
    for (; i < end; ++i)
      if (!PlainAscii(bytes[i])) return false;
    return true;
  }

  int Claim(std::uint32_t offset, Run* run);
  int Plain(std::vector<Run>* out);
  int Divide(std::vector<Run>* runs);
  int Join(const std::vector<Run>& runs, std::vector<Run>* out);
  bool Whole(Run* run);
};

// The run at offset: the first language whose claim its charset carries
// at least in part; else one character, lost unless it is plain ASCII.
int Divider::Claim(std::uint32_t offset, Run* run) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (e.kind == I18N_KIND_LIF || e.slots.cutBodyKMBCS == nullptr) continue;
    I18nFragment claim{};
    const int rc = e.slots.cutBodyKMBCS(e.context, body, offset, &claim);
    if (rc == MTAi18nE_NotMine) continue;
    if (rc != MTAi18nE_Success) return rc;
    // A run of nothing, or one that does not start here, is no claim.
    if (claim.length == 0 || claim.start != offset) continue;
    if (claim.length > size - offset) claim.length = size - offset;
    claim.languageIndex = static_cast<std::int32_t>(i);
    claim.prev = claim.next = nullptr;
    normaliser.Normalise(handle, &claim.charset);
    if (AllPlain(offset, claim.length)) {
      *run = Run{kRunAscii, claim};
      return MTAi18nE_Success;
    }
    claim.length = CarriedPrefix(claim.charset, offset, claim.length, false);
    if (claim.length == 0) continue;
    *run = Run{kRunCharset, claim};
    return MTAi18nE_Success;
  }
  I18nFragment one{};
  one.charset = us_ascii_cs;
  one.languageIndex = -1;
  one.start = offset;
  one.length = CharSize(offset);
  const bool plain = AllPlain(offset, one.length);
  if (!plain) lost[offset] = 1;
  *run = Run{plain ? kRunAscii : kRunLost, one};
  return MTAi18nE_Success;
}

// A body of plain ASCII: what Divide and Join make of it, one run in the
// charset of the claim at its start, without claiming the rest.
int Divider::Plain(std::vector<Run>* out) {
  Run run{};
  const int rc = Claim(0, &run);
  if (rc != MTAi18nE_Success) return rc;
  run.f.start = 0;
  run.f.length = size;
  out->push_back(run);
  return MTAi18nE_Success;
}

int Divider::Divide(std::vector<Run>* runs) {
  lost.assign(size, 0);
  for (std::uint32_t offset = 0; offset < size;) {
    Run run{};
    const int rc = Claim(offset, &run);
    if (rc != MTAi18nE_Success) return rc;
    offset += run.f.length;
    Run* last = runs->empty() ? nullptr : &runs->back();
    if (last != nullptr && last->kind == run.kind &&
        (run.kind != kRunCharset || SameCharset(last->f.charset, run.f.charset)))
      last->f.length += run.f.length;
    else
      runs->push_back(run);
  }
  return MTAi18nE_Success;
}

// Joins ASCII and lost characters to the run before them and neighbours
// of which one charset carries both.
int Divider::Join(const std::vector<Run>& runs, std::vector<Run>* out) {
  std::uint32_t pending = 0;  // bytes of ASCII and lost characters not yet placed
  const Run* firstNeutral = nullptr;
  for (const Run& r : runs) {
    if (r.kind != kRunCharset) {
      if (!out->empty()) {
        out->back().f.length += r.f.length;
      } else {
        if (firstNeutral == nullptr) firstNeutral = &r;
        pending += r.f.length;
      }
      continue;
    }
    if (out->empty()) {
      Run joined = r;
      joined.f.start -= pending;
      joined.f.length += pending;
      pending = 0;
      out->push_back(joined);
      continue;
    }
    Run& last = out->back();
    if (SameCharset(last.f.charset, r.f.charset) || Carries(last.f.charset, r.f)) {
      last.f.length += r.f.length;
    } else {
      I18nFragment both = last.f;
      both.length += r.f.length;
      if (Carries(r.f.charset, both)) {
        last.f.charset = r.f.charset;
        last.f.languageIndex = r.f.languageIndex;
        last.f.length = both.length;
      } else {
        out->push_back(r);
      }
    }
  }
  if (out->empty() && firstNeutral != nullptr) {
    // Nothing but ASCII and lost characters: one run in the charset of the
    // first ASCII claim, or in language 0's default when some are lost.
    Run whole = *firstNeutral;
    whole.f.start = 0;
    whole.f.length = size;
    bool anyLost = false;
    for (const Run& r : runs) anyLost = anyLost || r.kind == kRunLost;
    if (anyLost || whole.kind == kRunLost) {
      const int rc = I18nGetDefaultCharsetInfo(handle, &whole.f.charset);
      if (rc != MTAi18nE_Success) return rc;
      whole.f.languageIndex = 0;
    }
    out->push_back(whole);
  }
  return MTAi18nE_Success;
}

// The whole body in the charset of the first language that claims all of
// it and whose charset carries all of it; false when none does.
bool Divider::Whole(Run* run) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (e.kind == I18N_KIND_LIF || e.slots.cutBodyKMBCS == nullptr) continue;
    I18nFragment claim{};
    if (e.slots.cutBodyKMBCS(e.context, body, 0, &claim) != MTAi18nE_Success) continue;
    if (claim.start != 0 || claim.length < size) continue;
    claim.length = size;
    claim.languageIndex = static_cast<std::int32_t>(i);
    claim.prev = claim.next = nullptr;
    normaliser.Normalise(handle, &claim.charset);
    if (!Carries(claim.charset, claim)) continue;
    *run = Run{kRunCharset, claim};
    return true;
  }
  return false;
}

void FreeList(I18nFragment* list) {
  while (list) {
    I18nFragment* next = list->next;
    std::free(list);
    list = next;
  }
}

}  // namespace

int I18nDivideOutboundBody(MTAi18nHandle* handle, MTAi18nDataDesc* body, I18nFragment** list) {
  *list = nullptr;
  const std::uint32_t size = body->size;
  if (size == 0) return MTAi18nE_Success;
  std::vector<Run> joined;
  if (handle->languageCount > 0 && handle->languages[0].kind == I18N_KIND_LIF) {
    // A language information file at position 0 takes the body whole.
    I18nFragment f{};
    f.charset = handle->languages[0].lifCharset;
    f.languageIndex = -1;
    f.length = size;
    joined.push_back(Run{kRunCharset, f});
  } else {
    Divider d(handle, body);
    const bool plain = d.AllPlain(0, size);
    std::vector<Run> runs;
    int rc = plain ? d.Plain(&joined) : d.Divide(&runs);
    if (rc == MTAi18nE_Success && !plain) rc = d.Join(runs, &joined);
    if (rc != MTAi18nE_Success) return rc;
    const std::int32_t limit = handle->outboundBodyFragments;
    Run whole{};
    if (limit >= 1 && joined.size() >= static_cast<std::uint32_t>(limit) && d.Whole(&whole)) joined.assign(1, whole);
    // Lost characters are those the charset of their final run does not
    // carry either.
    if (!plain)
      for (const Run& r : joined)
        for (std::uint32_t off = r.f.start; off < r.f.start + r.f.length; off += d.CharSize(off))
          if (d.lost[off] && d.CarriedPrefix(r.f.charset, off, d.CharSize(off), false) == 0)
            ++handle->outboundBodyLost;
  }
  I18nFragment* tail = nullptr;
  for (const Run& r : joined) {
    auto* copy = static_cast<I18nFragment*>(std::malloc(sizeof(I18nFragment)));
    if (copy == nullptr) {
      FreeList(*list);
      *list = nullptr;
      return MTAi18nE_NoMemory;
    }
    *copy = r.f;
    copy->prev = tail;
    copy->next = nullptr;
    (tail ? tail->next : *list) = copy;
    tail = copy;
  }
  return MTAi18nE_Success;
}

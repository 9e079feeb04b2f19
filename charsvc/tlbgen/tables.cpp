// The table library's tables (see tables.h): translation tables between
// UCS-2 or KMBCS and every charset, character properties, pitch, case and
// collation.
#include "tables.h"

#include <algorithm>
#include <array>
#include <set>

#include "tlb_format.h"
#include "blocks.h"
#include "weights.h"

namespace tlbgen {

namespace {

constexpr std::uint16_t kRevision = 1;

// Converter sets (rows of the translation and collation converter lists).
constexpr std::uint16_t kSetAsn1Kmbcs = 1, kSetT61Kmbcs = 2, kSetKmbcsUnicode = 3, kSetBig5 = 4, kSetT61Ucs2 = 5,
                        kSetAsn1Ucs2 = 6, kSetJisUcs2 = 11, kSetEucJpUcs2 = 12, kSetJisKmbcs = 13, kSetEucJpKmbcs = 14,
                        kSetUtf7 = 15, kSetUtf8 = 16, kSetIsoKrUcs2 = 19, kSetIsoKrKmbcs = 20;
constexpr std::uint16_t kCollSetMultiByte = 1, kCollSetThai = 2, kCollSetKorean = 3;
// The Korean comparison's tables: a later revision than the multi-byte
// fallback's, so that a session gets the fallback unless it asks for them.
constexpr std::uint16_t kKoreanComparisonRevision = 2;

// Primary weights of the CJK collation tables stay below the national
// codes the multi-byte fallback weighs ideographs by (0x8140 and up).
constexpr std::uint16_t kCjkMaxPrimary = 0x7FFF;
// Collation tables hold every key of an array: rows shorter than this go
// into sorted searches, which keeps the chains short.
constexpr std::size_t kMinCollationArray = 1024;

// The registry's row of a charset the generator names.
const CharsetRow& row(std::uint16_t csid) {
  const CharsetRow* r = CharsetFind(csid);
  if (r == nullptr) throw DataError("the charset registry has no id " + std::to_string(csid));
  return *r;
}

// The table-driven charsets whose tables come first in the file, in this
// order (the file's layout stays what it was); the registry's other rows
// with a data file follow them.
constexpr std::uint16_t kFileOrder[] = {CSID_ASCII,  CSID_SJIS,   CSID_KSC5601, CSID_BIG5,   CSID_GB,
                                        CSID_KOI8R,  CSID_TIS620, CSID_EUCTW,   CSID_T61,    CSID_IA5,
                                        CSID_8859_1, CSID_8859_2, CSID_8859_3,  CSID_8859_4, CSID_8859_5,
                                        CSID_8859_6, CSID_8859_7, CSID_8859_8,  CSID_8859_9};
// Table-driven charsets whose translation tables name converter sets.
struct NetSets {
  std::uint16_t csid, set_ucs2, set_kmbcs;
  std::uint8_t ascii_through;
};
constexpr NetSets kNetSets[] = {{CSID_BIG5, kSetBig5, 0, 0}, {CSID_T61, kSetT61Ucs2, kSetT61Kmbcs, 1}};
// Charsets translated by their converter sets: their tables carry ASCII.
struct ConverterCharset {
  std::uint16_t csid, set_ucs2, set_kmbcs;
};
constexpr ConverterCharset kConverterCharsets[] = {
    {CSID_ISO2022JP, kSetJisUcs2, kSetJisKmbcs},     {CSID_ISO2022_JPMB, kSetJisUcs2, kSetJisKmbcs},
    {CSID_EUCJP_JA, kSetEucJpUcs2, kSetEucJpKmbcs},  {CSID_ISO2022KR, kSetIsoKrUcs2, kSetIsoKrKmbcs},
    {CSID_UTF7, kSetUtf7, 0},                        {CSID_UTF8, kSetUtf8, 0},
    {CSID_ASN1, kSetAsn1Ucs2, kSetAsn1Kmbcs}};

Bytes u16le(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes u32le(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}

// One direction of a translation table: key -> value bytes of one kind.
struct Direction {
  std::map<std::uint32_t, Bytes> values;
  std::uint8_t entry_kind = 0;
  std::uint8_t output_kind = 0;
};

Direction to_ucs2() { return {{}, tlb::kOutU16, tlb::kOutEntryKind}; }
Direction to_kmbcs() { return {{}, tlb::kOutKmbcs1, tlb::kOutKmbcs1}; }
Direction to_bytes(std::size_t width) { return {{}, static_cast<std::uint8_t>(width), tlb::kOutBytes}; }

Descriptor descriptor(const Direction& d) {
  std::vector<Entry> entries;
  std::size_t size = tlb::kind_size(d.entry_kind);
  for (const auto& [k, v] : d.values) entries.push_back({k, padded(v, size)});
  ChainShape shape;
  shape.entry_kind = d.entry_kind;
  shape.holes_ok = true;  // a zero value counts as not found in translation mode
  return {d.output_kind, tlb::kActUnmapped, build_chain(entries, shape)};
}

struct XlateInfo {
  std::string name, second_name;
  std::uint16_t first, second;
  std::uint16_t converter_set = 0;
  std::uint8_t ascii_through = 0;
};

Bytes xlate_block(const XlateInfo& s, const Direction& from_first, const Direction& from_second) {
  HeaderFields h;
  h.name = s.name;
  h.charset = s.first;
  h.table_class = tlb::kClassXlate;
  h.revision = kRevision;
  h.ascii_through = s.ascii_through;
  h.converter_set = s.converter_set;
  return build_xlate_block(h, s.second_name, s.second, descriptor(from_first), descriptor(from_second));
}

std::size_t code_width(const Charset& cs) {
  std::size_t w = 1;
  for (const auto& [code, unit] : cs.decode) w = std::max<std::size_t>(w, code.length);
  for (const auto& [unit, code] : cs.encode) w = std::max<std::size_t>(w, code.length);
  return w;
}

// Units the Big5 fallback maps itself: the user-defined area and the
// Microsoft-specific codes 0xF9D6-0xF9FE.
const std::map<std::uint16_t, std::uint16_t>& big5_fallback_units() {
  static const std::map<std::uint16_t, std::uint16_t> m = [] {
    std::map<std::uint16_t, std::uint16_t> r;
    struct Area { std::uint16_t big5_first, big5_last, unit_first; };
    for (Area a : {Area{0xC6A1, 0xC6FE, 0xF6B1}, Area{0xC740, 0xC77E, 0xF70F}, Area{0xC7A1, 0xC7FE, 0xF74E},
                   Area{0xC840, 0xC87E, 0xF7AC}, Area{0xC8A1, 0xC8FE, 0xF7EB}})
      for (std::uint16_t c = a.big5_first; c <= a.big5_last; ++c) r[static_cast<std::uint16_t>(a.unit_first + (c - a.big5_first))] = c;
    static const std::uint16_t ms[] = {0x7881, 0x92B9, 0x88CF, 0x58BB, 0x6052, 0x7CA7, 0x5AFA, 0x2554, 0x2566, 0x2557, 0x2560,
                                       0x256C, 0x2563, 0x255A, 0x2569, 0x255D, 0x2552, 0x2564, 0x2555, 0x255E, 0x256A, 0x2561,
                                       0x2558, 0x2567, 0x255B, 0x2553, 0x2565, 0x2556, 0x255F, 0x256B, 0x2562, 0x2559, 0x2568,
                                       0x255C, 0x2551, 0x2550, 0x256D, 0x256E, 0x2570, 0x256F, 0x2593};
    for (std::size_t i = 0; i < sizeof ms / sizeof ms[0]; ++i) r[ms[i]] = static_cast<std::uint16_t>(0xF9D6 + i);
    return r;
  }();
  return m;
}

struct Sources {
  std::map<std::string, Charset> charsets;
  Kmbcs kmbcs;
  std::vector<UnitProps> props;
  UnitMaps maps;
  CollationOrder order;
};

// A charset with its id, its data and its translation tables' names.
struct NetCharset {
  std::uint16_t csid;
  std::string data;
  std::string label;
  std::uint16_t set_ucs2 = 0, set_kmbcs = 0;
  std::uint8_t ascii_through = 0;
  bool accent_pairs = false;
};

void add_tables_for(const Sources& src, const NetCharset& n, std::vector<Bytes>& blocks) {
  const Charset& cs = src.charsets.at(n.data);
  const Kmbcs& k = src.kmbcs;
  std::size_t width = code_width(cs);
  std::uint8_t own_group = k.group_of_csid(n.csid);

  // With UCS-2.
  Direction to_u = to_ucs2(), from_u = to_bytes(width);
  for (const auto& [code, unit] : cs.decode) to_u.values[code.value] = u16le(unit);
  for (const auto& [unit, code] : cs.encode) {
    if (n.csid == CSID_BIG5 && big5_fallback_units().count(unit)) continue;  // the fallback's
    from_u.values[unit] = code.bytes();
  }
  blocks.push_back(xlate_block({n.label + " > UCS-2", "UCS-2 > " + n.label, n.csid, CSID_UCS2, n.set_ucs2, n.ascii_through},
                               to_u, from_u));

  // With KMBCS.
  Direction to_k = to_kmbcs(), from_k = to_bytes(width);
  for (const auto& [code, unit] : cs.decode) {
    Bytes form;
    bool ascii_or_control = unit < 0x80 || (unit >= 0x80 && unit < 0xA0);
    if (own_group && !ascii_or_control) {
      Bytes b = code.bytes();
      form = b.size() == 1 ? Bytes{own_group, own_group, b[0]} : Bytes{own_group, b[0], b[1]};
    } else {
      form = k.form_for(unit);
    }
    to_k.values[code.value] = form;
  }
  for (const auto& [key, unit] : k.decode) {
    const Bytes& form = k.forms.at(key);
    if (own_group && form.size() == 3 && form[0] == own_group) {
      from_k.values[key] = form[1] == own_group ? Bytes{form[2]} : Bytes{form[1], form[2]};
      continue;
    }
    if (n.csid == CSID_BIG5) {
      if (auto f = big5_fallback_units().find(unit); f != big5_fallback_units().end()) {
        from_k.values[key] = {static_cast<std::uint8_t>(f->second >> 8), static_cast<std::uint8_t>(f->second)};
        continue;
      }
    }
    if (auto e = cs.encode.find(unit); e != cs.encode.end()) from_k.values[key] = e->second.bytes();
  }
  blocks.push_back(xlate_block({n.label + " > KMBCS", "KMBCS > " + n.label, n.csid, CSID_KMBCS, n.set_kmbcs, n.ascii_through},
                               to_k, from_k));
}

// A charset translated by its converter set: the tables carry ASCII only.
void add_converter_tables(const std::string& label, std::uint16_t csid, std::uint16_t set_ucs2, std::uint16_t set_kmbcs,
                          std::vector<Bytes>& blocks) {
  Direction to_u = to_ucs2(), from_u = to_bytes(1), to_k = to_kmbcs(), from_k = to_bytes(1);
  for (std::uint16_t c = 0x20; c < 0x7F; ++c) {
    to_u.values[c] = u16le(c);
    from_u.values[c] = {static_cast<std::uint8_t>(c)};
    to_k.values[c] = {static_cast<std::uint8_t>(c)};
    from_k.values[c] = {static_cast<std::uint8_t>(c)};
  }
  blocks.push_back(xlate_block({label + " > UCS-2", "UCS-2 > " + label, csid, CSID_UCS2, set_ucs2, 0}, to_u, from_u));
  if (set_kmbcs)
    blocks.push_back(xlate_block({label + " > KMBCS", "KMBCS > " + label, csid, CSID_KMBCS, set_kmbcs, 0}, to_k, from_k));
}

void add_kmbcs_ucs2(const Sources& src, std::vector<Bytes>& blocks) {
  const Kmbcs& k = src.kmbcs;
  Direction to_u = to_ucs2(), from_u = to_kmbcs();
  for (const auto& [key, unit] : k.decode) to_u.values[key] = u16le(unit);
  for (const auto& [unit, form] : k.preferred) from_u.values[unit] = form;
  blocks.push_back(xlate_block({"KMBCS > UCS-2", "UCS-2 > KMBCS", CSID_KMBCS, CSID_UCS2, kSetKmbcsUnicode, 0}, to_u, from_u));
  // The KMBCS variant the fallback tries between the national groups and
  // the Unicode group holds nothing, so that a unit no national group holds
  // is tried in all four before it goes into the Unicode group.
  blocks.push_back(xlate_block({"KMBCS variant > UCS-2", "UCS-2 > KMBCS variant", CSID_KMBCS_VAR, CSID_UCS2, 0, 0},
                               to_ucs2(), to_kmbcs()));
}

// ---- properties, pitch, case

// Class number of a unit in UCS-2 sessions.
std::uint16_t ucs2_property(std::uint16_t u, const UnitProps& p) {
  std::string c(p.category, 2);
  auto in = [u](std::uint16_t lo, std::uint16_t hi) { return u >= lo && u <= hi; };
  bool no_word_spaces = in(0x0E00, 0x0EFF) || in(0x1000, 0x109F) || in(0x1780, 0x17FF);
  bool cjk = in(0x1100, 0x11FF) || in(0x2E80, 0x9FFF) || in(0xA000, 0xA4CF) || in(0xAC00, 0xD7FF) ||
             in(0xF900, 0xFAFF) || in(0xFF66, 0xFFDC);
  if (p.space || c == "Zs" || c == "Zl" || c == "Zp") return 16;
  if (c == "Lu" || c == "Lt" || p.upper) return 1;
  if (c == "Ll" || p.lower) return 2;
  if (c == "Nd") return 7;
  if (c[0] == 'L' || c[0] == 'M' || c == "Nl") return no_word_spaces || cjk ? 0 : 2;
  if (c == "Pd") return 3;
  if (c == "Po") return 5;
  if (c == "Pc") return 6;
  if (c == "Pf") return 9;
  if (c == "Ps" || c == "Pi") return 10;
  if (c == "Pe") return 11;
  if (c[0] == 'S' || c == "No") return 12;
  return 0;
}

// Bit mask of a character in byte sessions, from its unit's class number.
std::uint16_t byte_property(std::uint16_t cls) {
  switch (cls) {
    case 1: return 0x4000;
    case 2: return 0x0200;
    case 7: return 0x0400;
    case 16: return 0x1000;
    case 5: return 0x0001;   // other punctuation
    case 12: return 0x0008;  // symbols
    case 9: case 10: case 11: return 0x0010;  // brackets and quotes
    case 3: case 6: return 0x0800;  // dashes and connectors
    default: return 0;
  }
}

Bytes simple_block(const std::string& name, std::uint16_t charset, std::uint16_t cls, std::uint8_t kind,
                   std::uint8_t action, const std::map<std::uint32_t, Bytes>& values, bool holes_ok) {
  std::vector<Entry> entries;
  for (const auto& [k, v] : values) entries.push_back({k, v});
  ChainShape shape;
  shape.entry_kind = kind;
  shape.holes_ok = holes_ok;
  HeaderFields h;
  h.name = name;
  h.charset = charset;
  h.table_class = cls;
  h.revision = kRevision;
  return build_block(h, {kind, action, build_chain(entries, shape)});
}

void add_properties(const Sources& src, const std::vector<NetCharset>& nets, std::vector<Bytes>& blocks) {
  std::map<std::uint32_t, Bytes> ucs2, kmbcs;
  std::vector<std::uint16_t> cls(0x10000);
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    cls[u] = ucs2_property(static_cast<std::uint16_t>(u), src.props[u]);
    if (cls[u]) ucs2[u] = u16le(cls[u]);
  }
  for (const auto& [key, unit] : src.kmbcs.decode)
    if (std::uint16_t bits = byte_property(cls[unit])) kmbcs[key] = u16le(bits);
  // Missing keys give two zero bytes: no property.
  blocks.push_back(simple_block("UCS-2 properties", CSID_UCS2, tlb::kClassProperties, tlb::kOutU16, tlb::kActZero2, ucs2, true));
  blocks.push_back(simple_block("KMBCS properties", CSID_KMBCS, tlb::kClassProperties, tlb::kOutU16, tlb::kActZero2, kmbcs, true));
  // Sessions of the single-byte charsets read the same bit masks by code
  // (the engine reads double-byte charsets only with more room than a
  // property lookup gives).
  for (const NetCharset& n : nets) {
    if (code_width(src.charsets.at(n.data)) != 1) continue;
    std::map<std::uint32_t, Bytes> values;
    for (const auto& [code, unit] : src.charsets.at(n.data).decode)
      if (std::uint16_t bits = byte_property(cls[unit])) values[code.value] = u16le(bits);
    blocks.push_back(simple_block(n.label + " properties", n.csid, tlb::kClassProperties, tlb::kOutU16, tlb::kActZero2,
                                  values, true));
  }
}

void add_unit_map(const std::string& name, std::uint16_t cls, const std::map<std::uint16_t, std::uint16_t>& m,
                  std::vector<Bytes>& blocks) {
  std::map<std::uint32_t, Bytes> values;
  for (const auto& [from, to] : m) values[from] = u16le(to);
  // A unit the table does not hold maps to itself.
  blocks.push_back(simple_block(name, CSID_UCS2, cls, tlb::kOutU16, tlb::kActCopySource, values, false));
}

// The KMBCS form of unit for a character of group from: the same national
// group's form when that group holds it, else the form written for the
// unit; none (empty) when only the Unicode group would hold it.
Bytes kmbcs_target(const Kmbcs& k, std::uint8_t from, std::uint16_t unit) {
  if (from >= kFirstNationalGroup && from <= kLastNationalGroup) {
    const auto& own = k.national[from - kFirstNationalGroup];
    if (auto f = own.find(unit); f != own.end()) return f->second;
  }
  Bytes form = k.form_for(unit);
  return form.empty() || form[0] == kUnicodeGroup ? Bytes{} : form;
}

// The same mapping over every KMBCS form of a unit: one KMBCS character in
// the shortest form for the session's group.
void add_kmbcs_map(const Kmbcs& k, const std::string& name, std::uint16_t cls,
                   const std::map<std::uint16_t, std::uint16_t>& m, std::vector<Bytes>& blocks) {
  const std::size_t size = tlb::kind_size(tlb::kOutKmbcs1);
  std::map<std::uint32_t, Bytes> values;
  for (const auto& [key, unit] : k.decode) {
    auto to = m.find(unit);
    if (to == m.end()) continue;
    Bytes form = kmbcs_target(k, k.forms.at(key)[0], to->second);
    if (!form.empty()) values[key] = padded(form, size);
  }
  // A character the table does not hold is not found: the caller keeps it.
  blocks.push_back(simple_block(name, CSID_KMBCS, cls, tlb::kOutKmbcs1, tlb::kActUnmapped, values, false));
}

void add_pitch_and_case(const Sources& src, std::vector<Bytes>& blocks) {
  std::map<std::uint16_t, std::uint16_t> half, full;
  for (const auto& [wide, normal] : src.maps.wide_to_normal) {
    half[wide] = normal;
    full.emplace(normal, wide);
  }
  for (const auto& [narrow, normal] : src.maps.narrow_to_normal) {
    half.emplace(normal, narrow);
    full[narrow] = normal;
  }
  add_unit_map("UCS-2 half pitch", tlb::kClassToHalfPitch, half, blocks);
  add_unit_map("UCS-2 full pitch", tlb::kClassToFullPitch, full, blocks);
  add_unit_map("UCS-2 upper case", tlb::kClassToUpper, src.maps.to_upper, blocks);
  add_unit_map("UCS-2 lower case", tlb::kClassToLower, src.maps.to_lower, blocks);
  add_kmbcs_map(src.kmbcs, "KMBCS half pitch", tlb::kClassToHalfPitch, half, blocks);
  add_kmbcs_map(src.kmbcs, "KMBCS full pitch", tlb::kClassToFullPitch, full, blocks);
  add_kmbcs_map(src.kmbcs, "KMBCS upper case", tlb::kClassToUpper, src.maps.to_upper, blocks);
  add_kmbcs_map(src.kmbcs, "KMBCS lower case", tlb::kClassToLower, src.maps.to_lower, blocks);
}

// ---- collation

Bytes collation_block(const std::string& name, std::uint16_t charset, const std::map<std::uint32_t, std::uint32_t>& weights,
                      const std::string& countries, const std::string& languages, std::uint16_t set, std::uint16_t param,
                      bool leading_array, std::uint8_t action, std::uint16_t revision = kRevision) {
  std::vector<Entry> entries;
  for (const auto& [k, w] : weights) entries.push_back({k, u32le(w)});
  ChainShape shape;
  shape.entry_kind = tlb::kOutU32;
  shape.holes_ok = false;  // a missing key must stay missing (no zero weights)
  shape.min_array_entries = kMinCollationArray;
  shape.leading_array = leading_array;
  shape.leading_array_high = tlb::kCollFastArrayHigh;
  HeaderFields h;
  h.name = name;
  h.charset = charset;
  h.table_class = tlb::kClassCollation;
  h.revision = revision;
  h.countries = countries;
  h.languages = languages;
  h.coll_params = collation_params();
  h.converter_set = set;
  h.converter_param = param;
  return build_block(h, {tlb::kOutU32, action, build_chain(entries, shape)});
}

void add_collation(const Sources& src, std::vector<Bytes>& blocks) {
  std::vector<bool> all(0x10000, true);
  auto generic = assign_weights(order_units(src.order, all), src.maps, 0xFFFF);
  blocks.push_back(collation_block("UCS-2 collation", CSID_UCS2, generic, "**", "**", 0, 0, true, tlb::kActUnmapped));

  // CJK: ideographs and the ideographic space are weighed by the
  // multi-byte fallback, by their code in the national charset.
  std::vector<bool> cjk(0x10000, true);
  cjk[0x3000] = false;
  for (std::uint32_t u = 0x4E00; u <= 0x9FFF; ++u) cjk[u] = false;
  auto cjk_weights = assign_weights(order_units(src.order, cjk), src.maps, kCjkMaxPrimary);
  struct Cjk { const char* name; const char* countries; const char* languages; std::uint16_t csid; };
  for (Cjk c : {Cjk{"UCS-2 collation, Japanese", "JP", "ja", CSID_SJIS}, Cjk{"UCS-2 collation, Korean", "KR", "ko", CSID_KSC5601},
                Cjk{"UCS-2 collation, Chinese (TW)", "TW,HK", "zh,zh", CSID_BIG5},
                Cjk{"UCS-2 collation, Chinese (CN)", "CN,SG", "zh,zh", CSID_GB}})
    blocks.push_back(collation_block(c.name, CSID_UCS2, cjk_weights, c.countries, c.languages, kCollSetMultiByte, c.csid, true,
                                     tlb::kActUnmapped));

  // KMBCS: every form weighed as its unit, several forms of one unit in the
  // order of the groups, told apart by their tie index.
  const Kmbcs& k = src.kmbcs;
  std::vector<std::size_t> position(0x10000);
  for (std::size_t i = 0; i < src.order.units.size(); ++i) position[src.order.units[i]] = i;
  std::vector<std::pair<std::size_t, std::uint32_t>> ordered;  // (order position, key)
  for (const auto& [key, unit] : k.decode) ordered.emplace_back(position[unit], key);
  std::sort(ordered.begin(), ordered.end());
  std::vector<CollItem> items;
  std::size_t prev = 0;
  for (const auto& [pos, key] : ordered) {
    std::uint8_t level = 1;
    if (!items.empty()) {
      level = 4;
      for (std::size_t p = prev + 1; p <= pos; ++p) level = std::min(level, src.order.levels[p]);
    }
    items.push_back({key, src.order.units[pos], level, pos < src.order.ignorable});
    prev = pos;
  }
  auto kw = assign_weights(items, src.maps, 0xFFFF);
  // The fast array: bytes 0x80-0xFF stand for group 1 characters.
  for (std::uint32_t b = 0; b < 0x100; ++b) {
    if (kw.count(b)) continue;
    if (b >= 0x80 && kw.count(0x100 | b)) kw[b] = kw[0x100 | b];
    else if (b < 0x20 && k.preferred.count(static_cast<std::uint16_t>(b)))
      kw[b] = kw.at(kmbcs_key(k.preferred.at(static_cast<std::uint16_t>(b))));
    else if (b >= 0x80 && b < 0xA0)
      kw[b] = kw.at(kmbcs_key(k.preferred.at(static_cast<std::uint16_t>(b))));
  }
  kw.emplace(0, 0x00000004);  // NUL: the lowest weight, as in UCS-2
  // A character no group places (the Unicode group's) weighs its marked
  // code: above every placed character, in the order of its bytes.
  blocks.push_back(collation_block("KMBCS collation", CSID_KMBCS, kw, "**", "**", 0, 0, true, tlb::kActMarkedCode));

  // Thai: the Thai comparison, for UCS-2, KMBCS and TIS-620 sessions; a
  // TIS-620 code weighs as its unit.
  blocks.push_back(collation_block("UCS-2 collation, Thai", CSID_UCS2, generic, "TH", "th", kCollSetThai, 0, true, tlb::kActUnmapped));
  blocks.push_back(collation_block("KMBCS collation, Thai", CSID_KMBCS, kw, "TH", "th", kCollSetThai, 0, true, tlb::kActMarkedCode));
  std::map<std::uint32_t, std::uint32_t> tis;
  for (const auto& [code, unit] : src.charsets.at(row(CSID_TIS620).data).decode) tis[code.value] = generic.at(unit);
  tis.emplace(0, generic.at(0));
  blocks.push_back(collation_block("TIS-620 collation, Thai", CSID_TIS620, tis, "TH", "th", kCollSetThai, 0, false,
                                   tlb::kActMarkedCode));
  // Korean: the Korean comparison, at its own revision.
  blocks.push_back(collation_block("UCS-2 collation, Korean (KS)", CSID_UCS2, generic, "KR", "ko", kCollSetKorean, 0, true,
                                   tlb::kActUnmapped, kKoreanComparisonRevision));
  blocks.push_back(collation_block("KMBCS collation, Korean (KS)", CSID_KMBCS, kw, "KR", "ko", kCollSetKorean, 0, true,
                                   tlb::kActMarkedCode, kKoreanComparisonRevision));
}

}  // namespace

std::vector<Bytes> build_tables(const std::string& data_dir, const std::string& layout_path) {
  Sources src;
  Layout layout = read_layout(layout_path);
  // Every data file of the registry and every charset the layout names.
  std::set<std::string> data;
  for (const CharsetRow& r : kCharsetRows)
    if (*r.data) data.insert(r.data);
  for (const auto& g : layout.groups) data.insert(g.charset);
  for (const auto& n : layout.nationals) data.insert(n.charset);
  for (const std::string& name : data) src.charsets[name] = read_charset(data_dir, name, name == row(CSID_T61).data);
  src.kmbcs = build_kmbcs(layout, src.charsets);
  src.props = read_properties(data_dir);
  src.maps = read_unit_maps(data_dir);
  src.order = read_collation(data_dir);

  std::vector<Bytes> blocks;
  add_kmbcs_ucs2(src, blocks);
  // The table-driven charsets: those of kFileOrder first, then any other
  // registry row with a data file.
  std::vector<NetCharset> nets;
  auto add_net = [&nets](const CharsetRow& r) {
    NetCharset n{r.id, r.data, r.label};
    for (const NetSets& s : kNetSets)
      if (s.csid == r.id) {
        n.set_ucs2 = s.set_ucs2;
        n.set_kmbcs = s.set_kmbcs;
        n.ascii_through = s.ascii_through;
      }
    nets.push_back(n);
  };
  for (std::uint16_t id : kFileOrder) add_net(row(id));
  for (const CharsetRow& r : kCharsetRows)
    if (*r.data && std::find(std::begin(kFileOrder), std::end(kFileOrder), r.id) == std::end(kFileOrder)) add_net(r);
  for (const NetCharset& n : nets) add_tables_for(src, n, blocks);
  for (const ConverterCharset& c : kConverterCharsets)
    add_converter_tables(row(c.csid).label, c.csid, c.set_ucs2, c.set_kmbcs, blocks);
  add_properties(src, nets, blocks);
  add_pitch_and_case(src, blocks);
  add_collation(src, blocks);
  return blocks;
}

}  // namespace tlbgen

// KMBCS character model (see kmbcs.h).
#include "kmbcs.h"

#include "charsets.h"

#include <algorithm>

namespace tlbgen {

namespace {

// TAB, LF and CR are written as a single byte, unlike the other controls, which take the control
// group.
bool is_one_byte_control(std::uint16_t u) { return u == 0x09 || u == 0x0A || u == 0x0D; }

// Fills decode and forms together so that both hold the same keys. A repeated key is an error even
// when both forms mean the same unit.
void place(Kmbcs& k, const Bytes& form, std::uint16_t unit) {
  std::uint32_t key = kmbcs_key(form);
  if (k.decode.count(key)) {
    char buf[64];
    snprintf(buf, sizeof buf, "two KMBCS forms share the key %06X", key);
    throw DataError(buf);
  }
  k.decode[key] = unit;
  k.forms[key] = form;
}

}  // namespace

// Packs the bytes big-endian: 10 81 40 becomes 108140. Length is not stored, but as long as the
// first byte isn't zero, forms of one, two and three bytes fall into separate ranges and can't
// share a key.
std::uint32_t kmbcs_key(const Bytes& form) {
  std::uint32_t key = 0;
  for (std::uint8_t b : form) key = (key << 8) | b;
  return key;
}

Bytes unicode_group_form(std::uint16_t unit) {
  auto h = static_cast<std::uint8_t>(unit >> 8), l = static_cast<std::uint8_t>(unit);
  // For example U+0100 becomes 14 F6 01, while U+0141 is 14 01 41.
  if (l == 0) return {kUnicodeGroup, 0xF6, h};
  return {kUnicodeGroup, h, l};
}

// The national maps are searched in group order, so a unit found in several national charsets
// takes the form of the lowest group. The last step works for any unit, so the result is never
// empty.
Bytes Kmbcs::form_for(std::uint16_t unit) const {
  if (auto p = preferred.find(unit); p != preferred.end()) return p->second;
  for (const auto& n : national)
    if (auto p = n.find(unit); p != n.end()) return p->second;
  return unicode_group_form(unit);
}

std::uint8_t Kmbcs::group_of_csid(std::uint16_t csid) const {
  // Unfilled slots have the id 0, so the pointer test is what keeps csid 0 from matching a group
  // that the layout doesn't define.
  for (int i = 0; i < 4; ++i)
    if (national_csid[i] == csid && national_charset[i]) return static_cast<std::uint8_t>(kFirstNationalGroup + i);
  return 0;
}

Kmbcs build_kmbcs(const Layout& layout, const std::map<std::string, Charset>& charsets) {
  Kmbcs k;
  // The reference return type matters: the address of the result is stored in national_charset,
  // and a copy would be gone by then.
  auto charset = [&](const std::string& name) -> const Charset& {
    auto c = charsets.find(name);
    if (c == charsets.end()) throw DataError("the KMBCS layout names the unknown charset " + name);
    return c->second;
  };
  // ASCII and the three one-byte controls stand alone.
  for (std::uint16_t b = 0x20; b <= 0x7F; ++b) place(k, {static_cast<std::uint8_t>(b)}, b);
  for (std::uint16_t b : {0x09, 0x0A, 0x0D}) place(k, {static_cast<std::uint8_t>(b)}, b);
  // Every C0 and C1 control in the control group.
  for (std::uint16_t u = 0x01; u <= 0x9F; ++u) {
    // 20..7F are already placed as single bytes, 7F included.
    if (u >= 0x20 && u < 0x80) continue;
    // C0 controls move up by 20, so 01 becomes 21 and 1F becomes 3F; C1 controls keep their value.
    // TAB, LF and CR thus also decode from a two-byte form.
    auto b = static_cast<std::uint8_t>(u < 0x20 ? u + 0x20 : u);
    place(k, {layout.control_group, b}, u);
  }
  // Code-page groups, then the characters placed by hand.
  std::map<std::uint8_t, std::vector<std::pair<std::uint16_t, Bytes>>> by_group;  // in placing order
  for (const auto& g : layout.groups) {
    for (const auto& [code, unit] : charset(g.charset).decode) {
      // Only the one-byte codes within the group's from..to range are taken, both ends included.
      if (code.length != 1 || code.value < g.from || code.value > g.to) continue;
      Bytes form{g.group, static_cast<std::uint8_t>(code.value)};
      place(k, form, unit);
      by_group[g.group].emplace_back(unit, form);
    }
  }
  for (const auto& p : layout.placed) {
    Bytes form{p.group, p.byte};
    place(k, form, p.unit);
    by_group[p.group].emplace_back(p.unit, form);
  }
  // National groups: the whole double-byte charset.
  for (const auto& n : layout.nationals) {
    // Must precede the subtraction below, whose result indexes arrays of four.
    if (n.group < kFirstNationalGroup || n.group > kLastNationalGroup)
      throw DataError("a national group must lie in 10..13");
    int i = n.group - kFirstNationalGroup;
    const Charset& cs = charset(n.charset);
    // The model points into the caller's map, so charsets must outlive the returned Kmbcs.
    k.national_charset[i] = &cs;
    // The charset of the group is the registry's: the row with this group
    // and this data file.
    const CharsetRow* row = nullptr;
    for (const CharsetRow& r : kCharsetRows)
      if (r.group == n.group && n.charset == r.data) row = &r;
    if (row == nullptr) throw DataError("national group of " + n.charset + ": no charset of the registry has that group and data");
    k.national_csid[i] = row->id;
    for (const auto& [code, unit] : cs.decode) {
      if (code.length == 1 && code.value < 0x80) continue;  // ASCII and controls
      // A one-byte code repeats the group byte, so every national form has three bytes: B1 in
      // group 10 becomes 10 10 B1.
      if (code.length == 1) place(k, {n.group, n.group, static_cast<std::uint8_t>(code.value)}, unit);
      else if (code.length == 2) place(k, {n.group, static_cast<std::uint8_t>(code.value >> 8), static_cast<std::uint8_t>(code.value)}, unit);
      else throw DataError("national charset " + n.charset + " has codes longer than 2 bytes");
    }
    // decode took every code, but this map takes just the one code the charset encodes each unit
    // to. Longer codes can't reach the two-byte branch, since the loop above has thrown on them.
    for (const auto& [unit, code] : cs.encode) {
      if (code.length == 1 && code.value < 0x80) continue;
      Bytes form = code.length == 1 ? Bytes{n.group, n.group, static_cast<std::uint8_t>(code.value)}
                                    : Bytes{n.group, static_cast<std::uint8_t>(code.value >> 8), static_cast<std::uint8_t>(code.value)};
      k.national[i][unit] = form;
    }
  }
  // The form UCS-2 -> KMBCS writes: ASCII and controls, then the code-page
  // groups in the order of preference, then the explicit choices.
  for (std::uint16_t u = 0x01; u <= 0x9F; ++u) {
    if (u >= 0x20 && u < 0x80) k.preferred[u] = {static_cast<std::uint8_t>(u)};
    else if (is_one_byte_control(u)) k.preferred[u] = {static_cast<std::uint8_t>(u)};
    else k.preferred[u] = {layout.control_group, static_cast<std::uint8_t>(u < 0x20 ? u + 0x20 : u)};
  }
  // The first group in the list that has the unit wins, and within a group the first one placed.
  // Groups not listed can still be read, but are written only through write lines.
  for (std::uint8_t g : layout.prefer)
    for (const auto& [unit, form] : by_group[g])
      if (!k.preferred.count(unit)) k.preferred[unit] = form;
  for (const auto& [unit, form] : layout.write) {
    // The form must already be placed for this very unit, so that what is written reads back
    // unchanged. These choices override even the ASCII and control forms set above.
    if (!k.decode.count(kmbcs_key(form)) || k.decode.at(kmbcs_key(form)) != unit)
      throw DataError("a write line names a form that is not its unit's");
    k.preferred[unit] = form;
  }
  return k;
}

}  // namespace tlbgen

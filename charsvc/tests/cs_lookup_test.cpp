// The lookup engine on small synthetic tables: how keys are read from each
// kind of session, every subtable type and output kind, the actions for
// missing keys, room checks, lead bytes and collation masks.
#include <cstring>

#include "charsvc_fixture.h"
#include "cslookup.h"
#include "tlb_format.h"

namespace {

using tlbw::le16;
using tlbw::le32;
using Bytes = std::vector<std::uint8_t>;

// A table whose value is the key itself, as a u32: shows the key read.
tlbw::Table key_echo(const char* name, std::uint16_t charset) {
  tlbw::Table t;
  t.name = name;
  t.cls = 13;
  t.charset = charset;
  t.desc.outputKind = 0x84;
  // The range covers every 32-bit key and the empty base adds nothing, so key 0x0180 comes out as
  // the value 0x0180.
  t.desc.subtables.push_back(tlbw::computed(0, 0, 0xFFFFFFFF, tlb::kOpAdd, {}));
  return t;
}

// The tests find these tables by name and hand the block straight to the lookup, so each name
// within one install has to be different.
tlbw::Table with(const char* name, std::uint8_t outKind, std::uint8_t action, std::vector<tlbw::Subtable> subs) {
  tlbw::Table t;
  t.name = name;
  t.cls = 17;  // a class no session reads
  t.desc.outputKind = outKind;
  t.desc.action = action;
  t.desc.subtables = std::move(subs);
  return t;
}

struct Result {
  Bytes out;
  // The cases below show 2 for one character, 3 for two joined into one key, 6 for too little
  // room, 7 for an unknown subtable type and 0xFFFF for an unmapped key.
  std::uint32_t status = 0;
  std::uint32_t read = 0;
  // Holds the room before the call and the bytes written after it; with status 6 it is the size
  // that would have been needed.
  std::uint32_t size = 0;
  std::ptrdiff_t advanced = 0;
  // Short output reads as 0 instead of running past the end of the vector, so a failed lookup
  // shows up as a wrong value.
  std::uint32_t u32() const { return out.size() >= 4 ? tlb::tlb_get_u32(out.data()) : 0; }
  std::uint16_t u16() const { return out.size() >= 2 ? tlb::tlb_get_u16(out.data()) : 0; }
};

class LookupTest : public CharsvcTest {
 protected:
  // Walks the installed headers, compares names and loads the block of the first match. A missing
  // name is reported as a test failure and gives null.
  const std::uint8_t* block(const char* name) {
    const std::uint8_t* first = nullptr;
    std::uint16_t n = 0, h = 0;
    EXPECT_EQ(wpSTRIGetTableHeaders(&first, &n, &h, nullptr), 0u);
    for (std::uint16_t i = 0; i < n; ++i) {
      // The headers lie one after another, h bytes apart. The cast keeps the product of two 16-bit
      // numbers from being worked out as an int, which it could overflow.
      const std::uint8_t* hdr = first + std::size_t(i) * h;
      if (std::strcmp(reinterpret_cast<const char*>(hdr + tlb::kHdrName), name) == 0) {
        const std::uint8_t* b = nullptr;
        EXPECT_EQ(wpSTRILoadTable(hdr, &b, nullptr), 0u);
        return b;
      }
    }
    ADD_FAILURE() << "no table " << name;
    return nullptr;
  }
  // One lookup of the text (copied into a buffer of exactly its size).
  Result run(wpSTRSession h, const char* table, const Bytes& text, std::uint32_t room = 8, std::uint32_t mode = 0,
             std::uint16_t flags = 0) {
    // The text must bring its own terminating zero, one byte or two according to the session;
    // nothing is appended here.
    Bytes src = text;
    const std::uint8_t* p = src.data();
    Result r;
    // The 0xEE filling makes bytes that the lookup did not write recognizable, which the checks
    // for too little room rely on.
    r.out.assign(room, 0xEE);
    r.size = room;
    r.read = KNLINT_lookup(&p, mode, block(table), r.out.data(), &r.size, &r.status, KNL_session(h), flags);
    r.advanced = p - src.data();
    // When there was room, the output is cut to the reported size so that tests can compare it
    // whole. The minimum keeps a larger report from growing the vector with zeros.
    if (r.status != kLkNoRoom) r.out.resize(std::min<std::uint32_t>(r.size, room));
    return r;
  }
};

TEST_F(LookupTest, KeysOfKmbcsText) {
  install({key_echo("keys", 0xFFFE)});
  wpSTRSession k = open(CSID_KMBCS);
  // A key is the character's bytes, first byte highest, and a bare 0x80 gets group 1 in front:
  // 0x0180. Two characters may join: 10 10 B6 and 10 10 DE give 0x10B6DE with the group once,
  // while 10 82 A9 and 10 81 4A give 0x82A9814A without it.
  struct Case {
    Bytes text;
    // With mode 1 the lookup stops after one character, so the pair that gives 0x10B6DE in mode 0
    // gives 0x1010B6 and three bytes read.
    std::uint32_t mode;
    std::uint32_t key, status, read;
  } cases[] = {
      {{'A', 0}, 0, 0x41, 2, 1},
      {{0x01, 0x80, 0}, 0, 0x0180, 2, 2},
      {{0x80, 0}, 0, 0x0180, 2, 1},                           // optimization group 1
      {{0x10, 0x88, 0x9F, 0}, 0, 0x10889F, 2, 3},
      {{0x10, 0x10, 0xA6, 0}, 0, 0x1010A6, 2, 3},
      {{0x10, 0xA6, 0}, 0, 0x1010A6, 2, 2},                   // a non-lead byte of the group
      {{0x10, 0x10, 0xB6, 0x10, 0x10, 0xDE, 0}, 0, 0x10B6DE, 3, 6},
      {{0x10, 0x10, 0xB6, 0x10, 0x10, 0xDE, 0}, 1, 0x1010B6, 2, 3},
      {{0x10, 0x82, 0xA9, 0x10, 0x81, 0x4A, 0}, 0, 0x82A9814A, 3, 6},
      {{0x10, 0x88, 0}, 0, 0x108800, 2, 2},                   // a lone lead byte ends the text
      {{0x10, 0}, 0, 0x1000, 2, 1},                           // a lone group byte
      {{0x14, 0x01, 0x74, 0}, 0, 0x140174, 2, 3},
  };
  for (const auto& c : cases) {
    Result r = run(k, "keys", c.text, 8, c.mode);
    EXPECT_EQ(r.u32(), c.key) << std::hex << c.key;
    EXPECT_EQ(r.status, c.status) << std::hex << c.key;
    EXPECT_EQ(r.read, c.read) << std::hex << c.key;
    // The source pointer has to move by exactly the count returned, since callers may follow
    // either one.
    EXPECT_EQ(r.advanced, static_cast<std::ptrdiff_t>(c.read));
  }
  // Combining with the next character on request.
  EXPECT_EQ(run(k, "keys", {'a', 'b', 0}, 8, 0, kLkCombineNext).u32(), 0x6162u);
  // Joined on request, these characters keep both their group bytes, unlike the pair 0x82A9814A
  // above.
  EXPECT_EQ(run(k, "keys", {0x01, 0x80, 0x01, 0x81, 0}, 8, 0, kLkCombineNext).u32(), 0x01800181u);
}

TEST_F(LookupTest, KeysOfOtherSessions) {
  tlbw::Table marks;
  marks.cls = 3;
  marks.charset = CSID_UCS2;
  marks.name = "marks";
  marks.desc.outputKind = 0x82;
  // Units 0x300 to 0x36F get the value 1, which is what sets 0x301 apart from 'f': the first joins
  // the 'e' before it, the second does not.
  marks.desc.subtables.push_back(tlbw::range_value(0x82, 0x300, 0x36F, le16(1)));
  install({key_echo("keys", 0xFFFE), marks});
  wpSTRSession u = open(CSID_UCS2);
  // Writes each unit low byte first. The terminating zero unit is part of the list the caller
  // passes.
  auto units = [](std::initializer_list<std::uint16_t> us) {
    Bytes b;
    for (auto x : us) b.push_back(std::uint8_t(x)), b.push_back(std::uint8_t(x >> 8));
    return b;
  };
  Result r = run(u, "keys", units({'e', 0x301, 0}));
  // The base character takes the high half and the mark the low half: 0x65 and 0x301. Both units
  // are read, hence four bytes and status 3.
  EXPECT_EQ(r.u32(), 0x00650301u);
  EXPECT_EQ(r.read, 4u);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(run(u, "keys", units({'e', 'f', 0})).u32(), 0x65u);
  // A 7th combining unit leaves the character unmapped, the source unread.
  r = run(u, "keys", units({'e', 0x301, 0x302, 0x303, 0x304, 0x305, 0x306, 0x307, 0}));
  EXPECT_EQ(r.status, 0xFFFFu);
  EXPECT_EQ(r.size, 2u);
  EXPECT_EQ(r.advanced, 0);
  EXPECT_EQ(r.out, (Bytes{0, 0}));
  // The same text with one byte of room fails earlier with status 6, and the 0xEE shows that not
  // even one of the zeros was written.
  r = run(u, "keys", units({'e', 0x301, 0x302, 0x303, 0x304, 0x305, 0x306, 0x307, 0}), 1);
  EXPECT_EQ(r.status, 6u) << "no room for the two zero bytes";
  EXPECT_EQ(r.out, Bytes{0xEE});

  wpSTRSession tw = open(CSID_EUCTW);
  // The lead byte 0x8E opens a four-byte character here, and all four bytes go into the key.
  r = run(tw, "keys", {0x8E, 0xA2, 0xA1, 0xA1, 0});
  EXPECT_EQ(r.u32(), 0x8EA2A1A1u);
  EXPECT_EQ(r.read, 4u);
  EXPECT_EQ(run(tw, "keys", {0x8E, 0xA2, 0xA1, 0}).read, 3u) << "cut short by the end of the text";
  // The echo table writes a four-byte value, so three bytes of room are too few; the two bytes in
  // the SJIS case below fail in the same way.
  EXPECT_EQ(run(tw, "keys", {0x8E, 0xA2, 0xA1, 0xA1, 0}, 3).status, 6u);

  wpSTRSession sj = open(CSID_SJIS);
  EXPECT_EQ(run(sj, "keys", {0x88, 0x9F, 0}).u32(), 0x889Fu);
  // 0xA6 is not a lead byte in this charset, so it forms a key alone, where 0x88 takes the next
  // byte with it.
  EXPECT_EQ(run(sj, "keys", {0xA6, 0}).u32(), 0xA6u);
  r = run(sj, "keys", {0x88, 0});
  EXPECT_EQ(r.u32(), 0x88u) << "a lone lead byte is one byte";
  EXPECT_EQ(r.read, 1u);
  EXPECT_EQ(run(sj, "keys", {0x88, 0x9F, 0}, 2).status, 6u);

  wpSTRSession latin = open(CSID_8859_1);
  EXPECT_EQ(run(latin, "keys", {0xE9, 0}).u32(), 0xE9u);
}

TEST_F(LookupTest, SubtableTypesAndOutputKinds) {
  install({
      with("array", 0x01, 0, {tlbw::direct_array(0x01, 0x41, {'x', 'y', 0})}),
      with("sorted1", 0x82, 0, {tlbw::sorted(0x82, 1, {{0x20, le16(0x3000)}, {0x41, le16(0xFF21)}, {0x7E, le16(0xFF5E)}})}),
      with("sorted3", 0x43, 0, {tlbw::sorted(0x43, 3, {{0x10889F, {0x10, 0x88, 0x9F}}, {0x1010A6, {0x10, 0x10, 0xA6}}, {0x1010B6, {0x10, 0x10, 0x20}}})}),
      with("chain", 0x82, 0,
           {tlbw::Subtable{4, 0, 0, 0, 0, 0, {}}, tlbw::range_value(0x82, 0x100, 0x1FF, le16(0x1234)),
            tlbw::direct_array(0x82, 0x41, le16(0x5678))}),
      with("bad type", 0x82, 0, {tlbw::Subtable{9, 0x82, 0, 0, 0, 0, {}}}),
      with("string", 0x25, 0, {tlbw::direct_array(0x04, 0x41, {'a', 'b', 0, 0, 0, 0, 0, 0})}),
      with("u32 of u16", 0x84, 0, {tlbw::direct_array(0xA2, 0x41, le16(0xBEEF))}),
      with("exact", 0x81, 0, {tlbw::direct_array(0x03, 0x41, {0, 'q', 0})}),
      with("entry kind", 0x24, 0, {tlbw::direct_array(0x82, 0x41, le16(0x4E00))}),
  });
  wpSTRSession k = open(CSID_KMBCS);
  wpSTRSession latin = open(CSID_8859_1);
  // The array starts at key 0x41, so 'A' picks the first byte, 'x', and 'C' the third, which is
  // zero.
  EXPECT_EQ(run(latin, "array", {'A', 0}).out, Bytes{'x'});
  Result r = run(latin, "array", {'C', 0});
  EXPECT_EQ(r.size, 0u) << "kind 1 leaves zero bytes out";
  EXPECT_EQ(run(latin, "sorted1", {'A', 0}).u16(), 0xFF21);
  EXPECT_EQ(run(latin, "sorted1", {'~', 0}).u16(), 0xFF5E);
  // 0x42 lies between the sorted keys 0x41 and 0x7E but is not one of them; with action 0 that
  // means unmapped.
  EXPECT_EQ(run(latin, "sorted1", {'B', 0}).status, 0xFFFFu);
  // KMBCS characters in the shortest form for the output group.
  EXPECT_EQ(run(k, "sorted3", {0x10, 0x88, 0x9F, 0}, 8, 0, kLkXlateMode | 0x10).out, (Bytes{0x88, 0x9F}));
  // The low bits of the flags name the output group. Group 0x10 lets the group byte go, while for
  // group 1 it has to stay.
  EXPECT_EQ(run(k, "sorted3", {0x10, 0x88, 0x9F, 0}, 8, 0, kLkXlateMode | 0x01).out, (Bytes{0x10, 0x88, 0x9F}));
  // Mode 1 keeps the lookup to a single character. The value 10 10 A6 shrinks to A6, because a
  // high byte that is no lead byte still belongs to the output group when it stands alone.
  EXPECT_EQ(run(k, "sorted3", {0x10, 0x10, 0xA6, 0}, 8, 1, kLkXlateMode | 0x10).out, Bytes{0xA6});
  // This value keeps all three bytes: a bare 0x20 would be read as a plain character without a
  // group.
  EXPECT_EQ(run(k, "sorted3", {0x10, 0x10, 0xB6, 0}, 8, 1, kLkXlateMode | 0x10).out, (Bytes{0x10, 0x10, 0x20}));
  // The type 4 subtable in front supplies no value. Key 0x0180 falls into the range 0x100 to
  // 0x1FF; 'A' misses it and goes on to the array.
  EXPECT_EQ(run(k, "chain", {0x01, 0x80, 0}).u16(), 0x1234);
  EXPECT_EQ(run(k, "chain", {'A', 0}).u16(), 0x5678);
  // Type 9 does not exist. The lookup gives up with its own status and leaves the source where it
  // was.
  r = run(k, "bad type", {'A', 0});
  EXPECT_EQ(r.status, 7u);
  EXPECT_EQ(r.advanced, 0);
  // The array holds two entries of four bytes. The one for 'A' ends at its first zero, so two
  // bytes come out; the one for 'B' is all zeros and gives an empty string.
  EXPECT_EQ(run(latin, "string", {'A', 0}).out, (Bytes{'a', 'b'}));
  r = run(latin, "string", {'B', 0});
  EXPECT_EQ(r.size, 0u) << "an empty string counts 0";
  // A two-byte entry in a four-byte output lands in the high half, so 0xBEEF becomes 0xBEEF0000.
  EXPECT_EQ(run(latin, "u32 of u16", {'A', 0}).u32(), 0xBEEF0000u);
  // This pairing of kinds passes all three bytes through, zeros included, whereas the "array"
  // table above drops a zero.
  EXPECT_EQ(run(latin, "exact", {'A', 0}).out, (Bytes{0, 'q', 0}));
  // Translation mode: a unit with a zero low byte is a value with kind 0x24.
  EXPECT_EQ(run(latin, "entry kind", {'A', 0}, 8, 0, kLkXlateMode).u16(), 0x4E00);
  EXPECT_EQ(run(latin, "sorted1", {' ', 0}, 8, 0, kLkXlateMode).status, 0xFFFFu) << "0x3000 starts with a zero byte";
}

TEST_F(LookupTest, ComputedRanges) {
  // Each row is one operation on key and base. ShiftAdd moves the key up 16 bits and adds the
  // base: 0x41 and 7 give 0x410007; ShiftSub subtracts instead and gives 0x40FFF9. HighToPair
  // turns 0x2041 into 0x20410000 but leaves out a high byte of 1. Operation 12 is unknown and
  // returns the key.
  struct Case {
    std::uint8_t op;
    std::uint32_t base, key, want;
  } cases[] = {
      {tlb::kOpHighToPair, 0, 0x2041, 0x20410000}, {tlb::kOpHighToPair, 0, 0x0141, 0x410000},
      {tlb::kOpAdd, 5, 0x41, 0x46},                {tlb::kOpSub, 1, 0x41, 0x40},
      {tlb::kOpMul, 3, 0x41, 0xC3},                {tlb::kOpDiv, 2, 0x41, 0x20},
      {tlb::kOpShl, 4, 0x41, 0x410},               {tlb::kOpShr, 4, 0x41, 0x4},
      {tlb::kOpAnd, 0x0F, 0x41, 0x1},              {tlb::kOpOr, 0x100, 0x41, 0x141},
      {tlb::kOpGroupPair, 0x10, 0x41, 0x101041},   {tlb::kOpBaseHigh, 0x14, 0x0141, 0x14014100},
      {tlb::kOpShiftAdd, 7, 0x41, 0x410007},       {tlb::kOpShiftSub, 7, 0x41, 0x40FFF9},
      {12, 7, 0x41, 0x41},
  };
  std::vector<tlbw::Table> tables;
  for (const auto& c : cases) {
    // The key is part of the name because HighToPair has two rows; with the operation alone, the
    // second row would find the first table.
    std::string name = "op " + std::to_string(c.op) + " " + std::to_string(c.key);
    tlbw::Table t = with("", 0x84, 0, {tlbw::computed(0x84, 0, 0xFFFFFF, c.op, le32(c.base))});
    t.name = name;
    tables.push_back(t);
  }
  tables.push_back(with("strip", 0x01, 0, {tlbw::computed(0x01, 0, 0xFFFFFF, tlb::kOpStripGroup, {0})}));
  install(tables);
  wpSTRSession u = open(CSID_UCS2);
  for (const auto& c : cases) {
    std::string name = "op " + std::to_string(c.op) + " " + std::to_string(c.key);
    // The key is written as one UCS-2 unit, low byte first, so the keys in these rows must fit
    // into 16 bits.
    Bytes text = {std::uint8_t(c.key), std::uint8_t(c.key >> 8), 0, 0};
    EXPECT_EQ(run(u, name.c_str(), text).u32(), c.want) << name;
  }
  // The text is the unit 0x3041, and its high byte comes out first. In the next line the high byte
  // of 0x0141 is 1 and is left out.
  EXPECT_EQ(run(u, "strip", {0x41, 0x30, 0, 0}).out, (Bytes{0x30, 0x41}));
  EXPECT_EQ(run(u, "strip", {0x41, 0x01, 0, 0}).out, Bytes{0x41});
}

TEST_F(LookupTest, ActionsForMissingKeysAndRoom) {
  std::vector<tlbw::Table> tables;
  // The single entry sits at key 0x100, so 'A' misses in every table and the result comes from the
  // action alone.
  for (std::uint8_t a = 0; a <= 8; ++a)
    tables.push_back(with(("action " + std::to_string(a)).c_str(), 0x02, a, {tlbw::direct_array(0x82, 0x100, le16(1))}));
  install(tables);
  wpSTRSession latin = open(CSID_8859_1);
  // Actions 0 and 8 report the key as unmapped and leave the source in place. Actions 1 to 6 write
  // a substitute and step over the character with status 2: 1 writes the character, 3 the byte 1,
  // and 2, 4, 5 and 6 write one, one, two and four zeros.
  struct Case {
    std::uint8_t action;
    Bytes out;
    std::uint32_t size, status;
    std::ptrdiff_t advanced;
  } cases[] = {
      {0, {}, 0, 0xFFFF, 0},          {1, {'A'}, 1, 2, 1},           {2, {0}, 1, 2, 1},
      {3, {1}, 1, 2, 1},              {4, {0}, 1, 2, 1},             {5, {0, 0}, 2, 2, 1},
      {6, {0, 0, 0, 0}, 4, 2, 1},     {8, {}, 0, 0xFFFF, 0},
  };
  for (const auto& c : cases) {
    Result r = run(latin, ("action " + std::to_string(c.action)).c_str(), {'A', 0});
    EXPECT_EQ(r.size, c.size) << int(c.action);
    EXPECT_EQ(r.status, c.status) << int(c.action);
    EXPECT_EQ(r.advanced, c.advanced) << int(c.action);
    r.out.resize(c.size);
    EXPECT_EQ(r.out, c.out) << int(c.action);
  }
  Result r = run(latin, "action 7", {'A', 0}, 8);
  EXPECT_EQ(r.status, 0xFFFFu);
  r.out.resize(4);
  // In memory these are the bytes FF 41 00 FF: the key 0x0041, low byte first, between two FF
  // bytes.
  EXPECT_EQ(r.u32(), 0xFF0041FFu);
  // Room below the descriptor's size: status 6, the size needed, source kept.
  r = run(latin, "action 3", {'A', 0}, 1);
  EXPECT_EQ(r.status, 6u);
  // The size asked for is the two bytes of the table's output kind, although action 3 would write
  // just one.
  EXPECT_EQ(r.size, 2u);
  EXPECT_EQ(r.advanced, 0);
  // Action 7 needs room for its four bytes.
  r = run(latin, "action 7", {'A', 0}, 2);
  EXPECT_EQ(r.status, 6u);
  EXPECT_EQ(r.size, 4u);
  // Two bytes satisfy the table's output kind but not the action, and the output must stay
  // untouched.
  EXPECT_EQ(r.out, (Bytes{0xEE, 0xEE}));
}

TEST_F(LookupTest, BuiltinLeadBytesAndGroups) {
  // The rows for group 0x10 test both sides of its lead-byte ranges: 0x9F leads and 0xA0 does not,
  // 0xFC leads and 0xFD does not. Groups 0x14 and 0x17 take even 0x01 and 0x41 as lead bytes, and
  // group 1 has none at 0x81.
  struct Case {
    std::uint8_t group, byte;
    bool lead;
  } cases[] = {{0x10, 0x81, true},  {0x10, 0x9F, true},  {0x10, 0xA0, false}, {0x10, 0xE0, true},
               {0x10, 0xFC, true},  {0x10, 0xFD, false}, {0x11, 0x81, true},  {0x13, 0xFE, true},
               {0x12, 0x80, false}, {0x14, 0x01, true},  {0x17, 0x41, true},  {0x01, 0x81, false},
               {0x10, 0x00, false}};
  for (const auto& c : cases)
    EXPECT_EQ(KNLINT_is_leadbyte(&c.byte, nullptr, c.group), c.lead) << std::hex << int(c.group) << " " << int(c.byte);
  // The built-in table has the same header layout as one from a file, so its name and revision are
  // read at the usual offsets.
  const std::uint8_t* t = KNLINT_kmbcs_leadbyte_table();
  EXPECT_STREQ(reinterpret_cast<const char*>(t + tlb::kHdrName), "KMBCS Lead Byte Table");
  EXPECT_EQ(tlb::tlb_get_u16(t + tlb::kHdrRevision), 256);
  EXPECT_EQ(KNLINT_CSTOGRPMAP(CSID_SJIS), KMBCS_GROUP_JAPANESE);
  // A double-byte variant charset maps to the same group as the full charset, here Japanese like
  // CSID_SJIS above.
  EXPECT_EQ(KNLINT_CSTOGRPMAP(CSID_DBCS_SJISLEAD), KMBCS_GROUP_JAPANESE);
  EXPECT_EQ(KNLINT_CSTOGRPMAP(CSID_DBCS_VAR5), KMBCS_GROUP_KOREAN);
  EXPECT_EQ(KNLINT_CSTOGRPMAP(CSID_DBCS_VAR2), KMBCS_GROUP_TRAD_CHINESE);
  EXPECT_EQ(KNLINT_CSTOGRPMAP(CSID_DBCS_VAR6), KMBCS_GROUP_SIMP_CHINESE);
  // The size counts the group byte: 01 82 is two bytes long, 10 88 9F is three.
  EXPECT_EQ(KNLINT_grpsize(0x01), 2);
  EXPECT_EQ(KNLINT_grpsize(0x10), 3);
  EXPECT_EQ(KNLINT_grpsize(0x18), 2);
}

TEST_F(LookupTest, CollationMasksAndWeights) {
  tlbw::Table coll;
  coll.cls = 4;
  coll.charset = CSID_UCS2;
  coll.name = "coll";
  // These parameters lead to other values than the defaults checked at the end of this test, so a
  // setup that ignored the table would fail.
  coll.collParams = {3, 4, 0x01, 16, 15, 14, 13, 8, 4, 0x31, 0x38, 0x50, 0, 1};
  coll.desc.outputKind = 0x84;
  coll.desc.subtables.push_back(tlbw::sorted(0x84, 2, {{'a', le32(0x00410002)}, {'b', le32(0x00420002)}, {'c', le32(0x00430002)}}));
  install({coll});
  QNO_INFO* s = KNL_session(open(CSID_UCS2));
  EXPECT_EQ(s->m1, 4u);
  EXPECT_EQ(s->m2, 8u);
  EXPECT_EQ(s->m3, 0x8000u);
  EXPECT_EQ(s->m7, 0x0FFFFFF0u);
  // The parameter bytes 0x31, 0x38 and 0x50 go into the top byte. The second is filled up with
  // ones below and the other two with zeros, so the first pair spans all values whose top byte is
  // 0x31 to 0x38.
  EXPECT_EQ(s->r1, 0x31000000u);
  EXPECT_EQ(s->r2, 0x38FFFFFFu);
  EXPECT_EQ(s->r3, 0x50000000u);
  EXPECT_EQ(s->collFlagA, 1u);
  EXPECT_EQ(s->collFlagB, 1u);
  EXPECT_EQ(s->c4, 3u);
  EXPECT_EQ(s->c5 & 0xC3u, 0xC3u);

  Bytes text = {'a', 0, 'c', 0, 'z', 0, 0, 0};
  const std::uint8_t* p = text.data();
  // The pending weight must start at 0, since it carries over from call to call. The count left is
  // in characters and leaves out the terminating zero.
  std::uint32_t w = 0, pending = 0, left = 3;
  // The mask 0x2 is removed from the weight, so 0x00410002 comes back as 0x00410000. The next call
  // passes no masks and gets 0x00430002 whole.
  ASSERT_EQ(wpSTRICollVal(s, &p, &w, &pending, 3, 0, 0x2, &left), 0u);
  EXPECT_EQ(w, 0x00410000u) << "mask bits are taken out";
  EXPECT_EQ(left, 2u);
  ASSERT_EQ(wpSTRICollVal(s, &p, &w, &pending, 3, 0, 0, &left), 0u);
  EXPECT_EQ(w, 0x00430002u);
  EXPECT_EQ(wpSTRICollVal(s, &p, &w, &pending, 3, 0, 0, &left), 0x60Cu) << "no weight for z";

  // Unusable parameters (a table of another class set into the slot) give the defaults.
  QNO_INFO copy = *s;
  const std::uint8_t zeros[200] = {0x54, 0x34};
  // The block goes into the copy, so the open session keeps its own table and masks.
  KNL_set_info_table(&copy, 4, zeros);
  wpSTRISetupCollationFlags(&copy);
  EXPECT_EQ(copy.m1, 2u);
  EXPECT_EQ(copy.m7, 0xFFFF0000u);
  EXPECT_EQ(copy.r3, 0x4FF00000u);
}

TEST_F(LookupTest, PerClassLookups) {
  tlbw::Table upper;
  upper.cls = 9;
  upper.name = "upper";
  upper.desc.outputKind = 0x82;
  // The base is set two lines further down: subtracting 0x20 turns 'q' (0x71) into 'Q' (0x51).
  // Keys outside 'a' to 'z' go on to the sorted subtable.
  upper.desc.subtables.push_back(tlbw::computed(0, 'a', 'z', tlb::kOpSub, {}));
  upper.desc.subtables.back().entryKind = 0x82;
  upper.desc.subtables.back().data = le16(0x20);
  // This entry serves the KMBCS session, whose keys carry the group byte; the UCS-2 session uses
  // the same table through the range above.
  upper.desc.subtables.push_back(tlbw::sorted(0x82, 3, {{0x0182, le16(0x90)}}));
  tlbw::Table strip;
  strip.cls = 15;
  strip.name = "strip";
  strip.desc.outputKind = 0x82;
  // The zero for 0xEA stands for a missing result, so that both outcomes of the strip lookup can
  // be checked.
  strip.desc.subtables.push_back(tlbw::sorted(0x82, 2, {{0xE9, le16('e')}, {0xEA, le16(0)}}));
  install({upper, strip});
  QNO_INFO* u = KNL_session(open(CSID_UCS2));
  QNO_INFO* k = KNL_session(open(CSID_KMBCS));
  const std::uint8_t* up = KNL_table(u, 9);
  Bytes b = {'q', 0, 0, 0};
  EXPECT_EQ(wpSTRIToXTableLookup(u, up, b.data()), 'Q');
  b = {'1', 0, 0, 0};
  EXPECT_EQ(wpSTRIToXTableLookup(u, up, b.data()), '1') << "unmapped: the character itself";
  // The bare byte is read as a group 1 character and looked up as 0x0182, the key of the sorted
  // entry.
  Bytes kb = {0x82, 0};
  EXPECT_EQ(wpSTRIToXTableLookup(k, KNL_table(k, 9), kb.data()), 0x90);
  b = {0xE9, 0, 0, 0};
  EXPECT_EQ(wpSTRIStripAccLookup(u, b.data()), 'e');
  b = {0xEA, 0, 0, 0};
  EXPECT_EQ(wpSTRIStripAccLookup(u, b.data()), 0xEA) << "a result of 0 keeps the character";
  const std::uint8_t ascii[] = {'a', '\t', 0x7F, 0, 'b', 0x80};
  // With true the count ends at the zero after three bytes. With false it runs over the zero and
  // ends at 0x80, so five bytes count; the tab and 0x7F are included both times.
  EXPECT_EQ(KNLINT_ascii_bytesINT(ascii, sizeof ascii, true), 3u);
  EXPECT_EQ(KNLINT_ascii_bytesINT(ascii, sizeof ascii, false), 5u);
  const std::uint16_t units[] = {'a', '\n', 0, 'c', 0x4E00};
  std::uint16_t other = 0;
  EXPECT_EQ(KNLINT_UNI_ascii_bytesINT(units, 5, false, true, &other), 2u);
  EXPECT_EQ(other, 0);
  // Here the length and the result are in bytes: ten bytes are five units, and the four before
  // 0x4E00 make eight. The unit that ended the count is handed back.
  EXPECT_EQ(KNLINT_UNI_ascii_bytesINT(units, 10, true, false, &other), 8u);
  EXPECT_EQ(other, 0x4E00);
  std::uint8_t four[5] = {};
  // Writing one byte past the start of the array exercises an address that need not be aligned.
  // The low byte comes first, so 0x01020304 starts with 4.
  wpSTRISetUnalignedULong(four + 1, 0x01020304);
  EXPECT_EQ(four[1], 4);
  EXPECT_EQ(wpSTRIGetUnalignedULong(four + 1), 0x01020304u);
}

TEST_F(LookupTest, CollationExpansionsAndContractions) {
  auto table = [](std::uint16_t cls, const char* name, std::uint32_t keyWidth,
                  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries) {
    tlbw::Table t;
    t.cls = cls;
    t.charset = CSID_UCS2;
    t.name = name;
    // The collation parameters belong to the weight table, from which the session takes its masks;
    // the other two classes go without them.
    if (cls == 4) t.collParams = tlbw::default_coll_params();
    t.desc.outputKind = 0x84;
    t.desc.subtables.push_back(tlbw::sorted(0x84, keyWidth, entries));
    return t;
  };
  using tlbw::le32;
  install({table(4, "weights", 2, {{'a', le32(0x41000002)}, {'c', le32(0x43004000)}, {'h', le32(0x48000002)},
                                   {0xE6, le32(0x41008002)}}),
           table(16, "expansions", 2, {{0xE6, le32(0x45000000)}}),
           table(5, "contractions", 4, {{0x00630068, le32(0x48000000)}})});
  QNO_INFO* s = KNL_session(open(CSID_UCS2));
  // The text is æ, c, h, c, a and a terminating zero, so the first c can contract with its
  // neighbour and the second cannot.
  Bytes text = {0xE6, 0, 'c', 0, 'h', 0, 'c', 0, 'a', 0, 0, 0};
  const std::uint8_t* p = text.data();
  // Holds the second weight of an expansion between two calls. While it waits, neither the source
  // nor the count moves.
  std::uint32_t pending = 0, left = 5;
  // Bit 0x8000 in the weight of æ announces an expansion and bit 0x4000 in that of c a possible
  // contraction. Both are taken out of the result: 0x41008002 comes back as 0x41000002.
  const std::uint32_t maskA = 0x8000, maskB = 0x4000, caseBits = 3;
  struct Step {
    std::uint32_t weight;
    std::ptrdiff_t at;  // source position after the call
    std::uint32_t left;
  } steps[] = {
      {0x41000002, 0, 5},   // the expansion's first weight; the source stays
      {0x45000000, 2, 4},   // its pending second weight
      {0x48000000, 6, 2},   // "ch" contracts
      {0x43000000, 8, 1},   // "c" before "a" does not
      {0x41000002, 10, 0},
  };
  // The steps share the source position, pending weight and count, so they must run in this order.
  // The contraction is found under the key 0x00630068, c above h, and lowers the count by two,
  // from 4 to 2.
  for (const auto& step : steps) {
    std::uint32_t w = 0;
    // A failed call ends the test here, because the later steps would start from the wrong place.
    ASSERT_EQ(wpSTRICollVal(s, &p, &w, &pending, caseBits, maskA, maskB, &left), 0u);
    EXPECT_EQ(w, step.weight);
    EXPECT_EQ(p - text.data(), step.at);
    EXPECT_EQ(left, step.left);
  }
}

}  // namespace

// KMBCS compose keys through a small compose table, the decimal scanner of
// group-and-code keys, the shortest form for a double-byte optimization
// group, and the sizes of KMBCS characters and UCS-2 texts.
#include <cstring>

#include "charsvc_fixture.h"
#include "cscomposekey.h"
#include "cslookup.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t* U8(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

class ComposeTest : public CharsvcTest {
 protected:
  // A KMBCS compose table: "e'" gives e acute (01 82), "a" with a bare e
  // acute gives full-width A (10 82 60), "A" alone gives 01 41, and "o" is
  // held without a character.
  void SetUp() override {
    CharsvcTest::SetUp();
    tlbw::Table compose;
    compose.name = "KMBCS compose";
    compose.cls = 6;
    compose.charset = CSID_KMBCS;
    compose.desc.outputKind = 0x43;
    compose.desc.subtables.push_back(tlbw::sorted(0x43, 3,
                                                  {{0x006527, {0x01, 0x82, 0}},
                                                   {0x00006F, {0, 0, 0}},
                                                   {0x000041, {0x01, 0x41, 0}},
                                                   {0x610182, {0x10, 0x82, 0x60}}}));
    install({compose});
    k_ = KNL_session(open(CSID_KMBCS));
    ASSERT_NE(k_, nullptr);
  }
  wpkSTRStatus Compose(const char* key, Bytes* out, std::uint32_t room = 8) {
    std::uint8_t buf[8];
    std::uint32_t size = room;
    const wpkSTRStatus st = KNL_compose_key(k_, U8(key), buf, &size);
    out->assign(buf, buf + (st == 0 ? size : 0));
    if (st == 0) {
      EXPECT_EQ(buf[size], 0) << key << ": terminated";
    }
    return st;
  }
  QNO_INFO* k_ = nullptr;
};

TEST_F(ComposeTest, OtherKeysGoThroughTheComposeTable) {
  struct Case {
    const char* key;
    wpkSTRStatus status;
    Bytes out;
  } cases[] = {
      {"e'", 0, {0x82}},                   // shortest form in the session's group
      {"a\x82", 0, {0x10, 0x82, 0x60}},    // a key character of a group
      {"A", 0, {0x01, 0x41}},              // one character alone
      {"o", 0x615, {}},                    // held, but composes nothing
      {"z", 0x614, {}},                    // not held
      {"e'x", 0x614, {}},                  // three characters
      {"", 0x614, {}},
      {"1-", 0x614, {}},                   // not a group and a code: a key for the table
      {"16-65536", 0x614, {}},             // a code beyond two bytes is no code either
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Compose(c.key, &out), c.status) << c.key;
    EXPECT_EQ(out, c.out) << c.key;
  }
  Bytes out;
  EXPECT_EQ(Compose("a\x82", &out, 3), 0x601u) << "no room for the NUL";
  EXPECT_EQ(Compose("1-130", &out, 2), 0u);
  EXPECT_EQ(out, Bytes{0x82});
}

// With a double-byte optimization group the group byte goes from that
// group's characters, and a lead-byte pair stays whole.
TEST_F(ComposeTest, OptimizationGroupDropsItsGroupByte) {
  QNO_INFO japanese = *k_;
  ASSERT_EQ(KNL_set_info_charset(&japanese, CSID_KMBCS, 0x10), 0u);
  struct Case {
    const char* key;
    Bytes out;
  } cases[] = {{"16-33376", {0x82, 0x60}}, {"16-177", {0xB1}}, {"16-65", {0x10, 0x10, 0x41}}, {"1-130", {0x01, 0x82}}};
  for (const Case& c : cases) {
    std::uint8_t buf[8];
    std::uint32_t size = sizeof buf;
    ASSERT_EQ(KNL_compose_key(&japanese, U8(c.key), buf, &size), 0u) << c.key;
    EXPECT_EQ(Bytes(buf, buf + size), c.out) << c.key;
  }
}

TEST_F(ComposeTest, ScanCharReadsBoundedDecimals) {
  struct Case {
    const char* text;
    std::uint32_t limit;
    bool ok;
    std::uint32_t value, read;
  } cases[] = {{"123-", 200, true, 123, 3}, {"0007", 7, true, 7, 4}, {"256", 255, false, 0, 0}, {"", 9, false, 0, 0},
               {"-1", 9, false, 0, 0},      {"99999999999999999999", 0xFFFF, false, 0, 0}, {"65535x", 0xFFFF, true, 65535, 5}};
  for (const Case& c : cases) {
    const std::uint8_t* p = U8(c.text);
    std::uint32_t v = 0;
    EXPECT_EQ(KNLINT_scanchar(&p, c.limit, &v), c.ok) << c.text;
    EXPECT_EQ(p, U8(c.text) + c.read) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(ComposeTest, SizesOfKmbcsCharactersAndUcs2Texts) {
  struct Case {
    Bytes text;
    std::uint8_t group;
    std::uint32_t size;
  } cases[] = {
      {{0}, 1, 0},          {{'A'}, 1, 1},        {{'\n'}, 1, 1},       {{0x82}, 1, 1},
      {{0x01, 0x82}, 1, 2}, {{0x10, 0x82, 0x60}, 1, 3}, {{0x10, 0x10, 0xB1}, 1, 3},
      {{0x11, 0xB0, 0xA1}, 1, 3}, {{0x10, 0x82}, 1, 2},  // cut short by the NUL
      {{0x10}, 1, 1},                              // a lone group byte
      {{0x82, 0x60}, 0x10, 2}, {{0xB1, 0x60}, 0x10, 1},  // bare bytes of the Japanese group
      {{0x14, 0x4E, 0x2D}, 1, 3},                  // every byte leads in the Unicode group
  };
  for (const Case& c : cases) {
    Bytes t = c.text;
    t.push_back(0);
    EXPECT_EQ(KNLINT_sized2INT(t.data(), c.group), c.size) << int(t[0]);
  }
  // UCS-2 texts, also at an odd address.
  std::uint8_t buf[9] = {0, 'a', 0, 0x00, 0x4E, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(KNLINT_UNI_sized(buf + 1), 4u);
  EXPECT_EQ(KNLINT_UNI_sized(buf + 5), 0u);
}

}  // namespace

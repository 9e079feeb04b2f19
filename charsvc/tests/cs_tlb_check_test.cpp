// The strict check of the table library when it is mapped: a short or
// corrupt file is refused with 0x60C (no session opens), never read past.
#include <cstring>

#include "charsvc_fixture.h"
#include "tlb_check.h"
#include "tlb_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file of every subtable type in both a translation and another table.
Bytes sample() {
  // The corruption cases find fields by fixed distances from the first subtable of each table, so
  // changing the order or data size of the subtables here means changing those offsets too.
  tlbw::Table x;
  x.cls = 1;
  x.charset = CSID_KMBCS;
  x.secondCharset = CSID_UCS2;
  x.desc.outputKind = 0x24;
  x.desc.subtables = {tlbw::direct_array(0x82, 0x41, tlbw::le16(0x41)),
                      tlbw::sorted(0x82, 3, {{0x10889F, tlbw::le16(0x4E00)}})};
  x.desc2.outputKind = 0x43;
  x.desc2.subtables = {tlbw::range_value(0x03, 0x4E00, 0x4E00, {0x10, 0x88, 0x9F})};
  tlbw::Table c;
  c.cls = 4;
  c.charset = CSID_UCS2;
  // The collation cases each spoil one byte of these parameters, so the sample has to start from
  // valid ones.
  c.collParams = tlbw::default_coll_params();
  c.desc.outputKind = 0x84;
  c.desc.subtables = {tlbw::computed(0x84, 0x30, 0x39, tlb::kOpShiftAdd, tlbw::le32(2)),
                      tlbw::Subtable{4, 0, 0, 0, 0, 0, {}}};
  return tlbw::build({x, c});
}

bool ok(const Bytes& b) { return tlb::check_file(b.data(), b.size(), nullptr); }

using TlbCheckTest = CharsvcTest;

TEST_F(TlbCheckTest, TheSampleIsValidAndEveryShorterCutIsNot) {
  const Bytes file = sample();
  ASSERT_TRUE(ok(file));
  // Starts at 0, so the empty file is covered as well as cuts inside headers, descriptors and
  // subtable data.
  for (std::size_t len = 0; len < file.size(); ++len) {
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    // The last subtable's data ends the file, so any cut loses something.
    EXPECT_FALSE(ok(cut)) << len;
  }
}

TEST_F(TlbCheckTest, CorruptFieldsAreRefused) {
  const Bytes good = sample();
  const std::size_t h = tlb::kHeaderSize;
  std::size_t block1 = 0, block2 = 0;
  ASSERT_TRUE(tlb::block_of_header(good.data(), good.size(), tlb::kFileHeadersOffset, &block1));
  ASSERT_TRUE(tlb::block_of_header(good.data(), good.size(), tlb::kFileHeadersOffset + h, &block2));
  // The 16-bit value at offset 2 of a descriptor is the distance from the descriptor to its first
  // subtable. The translation table's first descriptor and the other table's descriptor lie at
  // different places in the block, hence the two constants.
  const std::size_t sub1 = block1 + tlb::kHdrFirstDescriptor + tlb::tlb_get_u16(good.data() + block1 + tlb::kHdrFirstDescriptor + 2);
  const std::size_t sub2 = block2 + tlb::kHdrDescriptor + tlb::tlb_get_u16(good.data() + block2 + tlb::kHdrDescriptor + 2);
  // Each case overwrites bytes at an absolute file offset. The first table header is at 48 and the
  // second h bytes later. Offsets such as sub1 + 20 + 2 + 6 skip a 20-byte subtable header and the
  // array's 2 bytes of data, and so reach byte 6 of the sorted subtable's header.
  struct Case {
    const char* what;
    std::size_t at;
    Bytes bytes;
  } cases[] = {
      {"file magic", 32, {0x00, 0x00}},
      {"table count", 34, {0xFF, 0x00}},
      {"header size", 36, {10, 0}},
      {"header magic", 48, {0, 0}},
      {"header class", 48 + 36, {19, 0}},
      {"name not terminated", 48 + 2, Bytes(32, 'n')},
      {"block reference", 48 + 322, {'#', '9'}},
      {"block reference zero", 48 + 322, {'#', '0'}},
      {"index outside", 48 + 2 * h, {0xF0, 0xFF, 0xFF, 0x00}},
      {"block magic", block1, {0, 0}},
      {"block class", block2 + 36, {13, 0}},
      {"second descriptor", block1 + 144, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"first subtable outside", block1 + tlb::kHdrFirstDescriptor + 2, {0xFF, 0xFF}},
      {"next subtable backwards", sub1 + 2, {4, 0}},
      {"array high below low", sub1 + 12, {0, 0, 0, 0}},
      {"array too long", sub1 + 12, {0xFF, 0xFF, 0xFF, 0x0F}},
      {"data offset", sub1 + 4, {0xFF, 0xFF}},
      {"sorted count", sub1 + 20 + 2 + 6, {0xFF, 0x7F}},
      {"sorted key width", sub1 + 20 + 2 + 8, {5, 0, 0, 0}},
      {"sorted entry size", sub1 + 20 + 2 + 12, {3, 0, 0, 0}},
      {"computed entry kind", sub2 + 1, {0x43}},
      {"collation shift", block2 + 89 + 7, {32}},
      {"collation bit zero", block2 + 89, {0}},
      {"collation bit oversized", 48 + h + 89 + 3, {17}},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so that a refusal is due to this one change and not to an earlier
    // one.
    Bytes bad = good;
    // Guards the memcpy below, and tells of an offset that no longer fits if the sample shrinks.
    ASSERT_LE(c.at + c.bytes.size(), bad.size()) << c.what;
    std::memcpy(bad.data() + c.at, c.bytes.data(), c.bytes.size());
    tlb::CheckFailure why;
    EXPECT_FALSE(tlb::check_file(bad.data(), bad.size(), &why)) << c.what;
  }
  // An unknown subtable type ends the check of its chain: the engine
  // reports it when it reaches it.
  Bytes unknown = good;
  // Changes the type of the second subtable, which follows the first one's 20-byte header and 4
  // data bytes. The next line does the same to the first, so the chain already ends there.
  unknown[sub2 + 20 + 4] = 9;
  unknown[sub2] = 9;
  EXPECT_TRUE(ok(unknown));
}

TEST_F(TlbCheckTest, ABadFileIsNotMappedAndTheNextTryMapsAGoodOne) {
  Bytes bad = sample();
  // One missing byte is enough, because the last subtable's data reaches to the end of the file.
  bad.resize(bad.size() - 1);
  install_bytes(bad);
  // Starts non-zero to show that a failed open sets the handle to 0.
  wpSTRSession h = 3;
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, nullptr, CSID_KMBCS), 0x60Cu);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(wpSTRIGetTableHeadersStatus(), 1u);
  install_bytes({});
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, nullptr, CSID_KMBCS), 0x60Cu) << "an empty file";
  // One byte less than the 48-byte file header.
  install_bytes(Bytes(47, 0));
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, nullptr, CSID_KMBCS), 0x60Cu) << "shorter than the file header";
  install_bytes(sample());
  // A failed mapping is not remembered: the same process opens a session once a good file is in
  // place.
  EXPECT_NE(open(CSID_KMBCS), 0u);
}

}  // namespace

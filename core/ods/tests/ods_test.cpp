// Record conversion: every kind's lengths against the record table, the
// round trip canonical -> host -> canonical, hand-written fixtures, and the
// walk over record streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtstream.h"

namespace {

std::vector<BYTE> Bytes(const std::string& hex) {
  std::vector<BYTE> out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The record table as the readers of rich text know it: key, core type,
// host fixed length.
struct Row {
  WORD key, type, host;
};
constexpr Row kTable[] = {
    {0x81, 109, 2},    {0x83, 111, 4},    {0x86, 114, 24},   {0x94, 159, 12},   {0x95, 162, 40},
    {0x96, 163, 20},   {0x97, 164, 8},    {0x98, 165, 8},    {0x99, 166, 32},   {0x9A, 171, 12},
    {0x9B, 172, 12},   {0x9C, 173, 12},   {0x9D, 170, 20},   {0x9E, 167, 28},   {0x9F, 168, 28},
    {0xA0, 169, 20},   {0xA3, 176, 14},   {0xA4, 177, 20},   {0xA5, 178, 6},    {0xA6, 188, 48},
    {0xAA, 231, 2},    {0xFF82, 110, 72}, {0xFF84, 112, 36}, {0xFF85, 113, 8},  {0xFF87, 115, 14},
    {0xFF88, 116, 16}, {0xFF8A, 118, 40}, {0xFF8B, 119, 6},  {0xFF8E, 117, 48}, {0xFF8F, 68, 12},
    {0xFF91, 72, 6},   {0xFF92, 97, 44},  {0xFF93, 156, 20}, {0xFFA1, 174, 288}, {0xFFA2, 175, 8},
    {0xFFA7, 218, 20}, {0xFFA8, 219, 8},  {0xFFA9, 230, 16}, {0xFFAB, 237, 16},
};

bool IsImage(WORD key) { return key >= 0x94 && key <= 0x98; }

TEST(OdsTable, EveryKindHasTheKeyTypeAndHostLengthOfTheRecordTable) {
  std::size_t count = 0;
  ODSKinds(&count);
  EXPECT_EQ(count, std::size(kTable) + 1);  // and the file object
  for (const Row& r : kTable) {
    SCOPED_TRACE(r.key);
    const ODS_KIND* k = ODSKindOfKey(r.key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Type, r.type);
    EXPECT_EQ(ODSHostLength(r.type), r.host);
    // Image records take long headers (2 bytes shorter on disk).
    EXPECT_EQ(ODSLength(r.type), IsImage(r.key) ? r.host - 2 : r.host);
    EXPECT_EQ(k->Header, IsImage(r.key) ? RTHeader::Long : r.key > 0xFF ? RTHeader::Word : RTHeader::Byte);
  }
  EXPECT_EQ(ODSLength(ODS_FILEOBJECT), 40);
  EXPECT_EQ(ODSLength(0), 0);
  EXPECT_EQ(ODSLength(4711), 0);
  EXPECT_EQ(ODSKindOfKey(0xFF80), nullptr);
}

TEST(OdsConvert, EveryKindRoundTripsCanonicalToHostToCanonical) {
  std::size_t count = 0;
  const ODS_KIND* kinds = ODSKinds(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const ODS_KIND& k = kinds[i];
    SCOPED_TRACE(k.Name);
    WORD len = ODSLength(k.Type);
    // Two fixed parts in a row, every byte different.
    std::vector<BYTE> canonical(2 * len);
    for (std::size_t b = 0; b < canonical.size(); ++b) canonical[b] = static_cast<BYTE>(7 * b + 3);
    std::vector<BYTE> host(2 * k.HostLength + 1, 0xEE);
    void* src = canonical.data();
    ODSReadMemory(&src, k.Type, host.data(), 2);
    EXPECT_EQ(src, canonical.data() + 2 * len);
    EXPECT_EQ(host.back(), 0xEE) << "wrote past its host length";
    std::vector<BYTE> back(2 * len + 1, 0xEE);
    void* dst = back.data();
    ODSWriteMemory(&dst, k.Type, host.data(), 2);
    EXPECT_EQ(dst, back.data() + 2 * len);
    back.pop_back();
    EXPECT_EQ(back, canonical);
  }
}

TEST(OdsConvert, AnUnknownTypeConvertsNothing) {
  BYTE in[4] = {1, 2, 3, 4}, out[4] = {};
  void* p = in;
  ODSReadMemory(&p, 4711, out, 1);
  EXPECT_EQ(p, in);
  void* q = out;
  ODSWriteMemory(&q, 4711, in, 1);
  EXPECT_EQ(q, out);
  EXPECT_EQ(out[0], 0);
}

// Fixtures written by hand from the layouts, so that a mistake shared by
// the reader and the writer shows.
TEST(OdsConvert, HandWrittenRecordsReadAsTheirFields) {
  {  // text: word header, font id, then the text
    std::vector<BYTE> c = Bytes("85FF 0D00 0101000A 48656C6C6F");
    RT_TEXT t;
    void* p = c.data();
    ODSReadMemory(&p, ODS_RT_TEXT, &t, 1);
    EXPECT_EQ(t.Header.Signature, 0xFF85);
    EXPECT_EQ(t.Header.Length, 13);
    EXPECT_EQ(t.FontID, 0x0A000101u);
  }
  {  // paragraph reference
    std::vector<BYTE> c = Bytes("8304 0500");
    RT_PABREF r;
    void* p = c.data();
    ODSReadMemory(&p, ODS_RT_PABREF, &r, 1);
    EXPECT_EQ(r.Header.Signature, 0x83);
    EXPECT_EQ(r.Header.Length, 4);
    EXPECT_EQ(r.PABID, 5);
  }
  {  // TIFF image: long header of 6 bytes on disk, 8 in host form
    std::vector<BYTE> c = Bytes("9400 10000000 11223344 AABBCCDD");
    RT_TIFF_IMAGE t;
    void* p = c.data();
    ODSReadMemory(&p, ODS_RT_TIFF_IMAGE, &t, 1);
    EXPECT_EQ(p, c.data() + 10);
    EXPECT_EQ(t.Header.Signature, 0x94);
    EXPECT_EQ(t.Header.Length, 16u);
    EXPECT_EQ(t.Reserved, 0x44332211u);
    BYTE host[12];
    std::memcpy(host, &t, sizeof host);
    EXPECT_EQ(std::vector<BYTE>(host, host + 12), Bytes("9400 0000 10000000 11223344"));
  }
  {  // hotspot begin: type at 4, flags at 8, data length at 12
    std::vector<BYTE> c = Bytes("A9FF 1600 0400 0000 09000000 0600 0000 612E7478 7400");
    RT_HOTSPOT_BEGIN h;
    void* p = c.data();
    ODSReadMemory(&p, ODS_RT_HOTSPOT_BEGIN, &h, 1);
    EXPECT_EQ(h.Type, RT_HOTSPOT_FILE);
    EXPECT_EQ(h.Flags, 9u);
    EXPECT_EQ(h.DataLength, 6);
  }
  {  // style name: paragraph definition id at 8, name at 10
    std::vector<BYTE> c(48, 0);
    std::vector<BYTE> head = Bytes("A630 0000 01000000 0700 7C4250446573637C");
    std::copy(head.begin(), head.end(), c.begin());
    RT_STYLE_NAME s;
    void* p = c.data();
    ODSReadMemory(&p, ODS_RT_STYLE_NAME, &s, 1);
    EXPECT_EQ(s.Flags, 1u);
    EXPECT_EQ(s.PABID, 7);
    EXPECT_STREQ(s.Name, "|BPDesc|");
  }
  {  // file object of a "$FILE" value, after its type word
    std::vector<BYTE> c = Bytes(
        "0000 0000 2A000000 0500 0000 0000 2000 0000 0000 00100000"
        "01000000 02000000 03000000 04000000");
    FILEOBJECT f;
    void* p = c.data();
    ODSReadMemory(&p, ODS_FILEOBJECT, &f, 1);
    EXPECT_EQ(f.ObjectID, 42u);
    EXPECT_EQ(f.FileNameLength, 5);
    EXPECT_EQ(f.FileAttributes, 0x20);
    EXPECT_EQ(f.FileSize, 4096u);
    EXPECT_EQ(f.FileCreated.Innards[1], 2u);
    EXPECT_EQ(f.FileModified.Innards[0], 3u);
  }
}

TEST(RtStream, RecordsAreWalkedWithTheirPadBytes) {
  // A byte record of odd length 5 and its pad, a word record, a long record.
  std::vector<BYTE> s = Bytes("8105 414243 00  85FF 0800 01000000  9700 06000000");
  std::vector<WORD> keys;
  std::vector<DWORD> offsets;
  for (DWORD at = 0; at < s.size();) {
    RT_RECORD rec;
    ASSERT_TRUE(RTRecordAt(s.data(), static_cast<DWORD>(s.size()), at, &rec, nullptr));
    keys.push_back(rec.Key);
    offsets.push_back(at);
    at = RTNextOffset(rec, static_cast<DWORD>(s.size()));
  }
  EXPECT_EQ(keys, (std::vector<WORD>{0x81, 0xFF85, 0x97}));
  EXPECT_EQ(offsets, (std::vector<DWORD>{0, 6, 14}));
}

TEST(RtStream, RecordsThatAreNotWholeAreRefused) {
  struct Case {
    const char* name;
    std::string hex;
  } cases[] = {
      {"one byte", "81"},
      {"word header cut", "85FF 08"},
      {"long header cut", "9400 0600"},
      {"byte length below its header", "8101"},
      {"word length below its header", "85FF 0300"},
      {"long length below its header", "9400 05000000"},
      {"runs past the end", "85FF 0A00 01000000"},
      {"huge long length", "9400 FFFFFFFF"},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> s = Bytes(c.hex);
    RT_RECORD rec;
    const char* why = nullptr;
    EXPECT_FALSE(RTRecordAt(s.data(), static_cast<DWORD>(s.size()), 0, &rec, &why)) << c.name;
    EXPECT_NE(why, nullptr) << c.name;
  }
  // A stream that ends right after an odd record without its pad byte.
  std::vector<BYTE> s = Bytes("8103 41");
  RT_RECORD rec;
  ASSERT_TRUE(RTRecordAt(s.data(), 3, 0, &rec, nullptr));
  EXPECT_EQ(RTNextOffset(rec, 3), 3u);
}

TEST(RtStream, HostFormOfAWholeRecordKeepsItsTail) {
  std::vector<BYTE> s = Bytes("9400 0E000000 11223344 AABBCCDD");
  RT_RECORD rec;
  ASSERT_TRUE(RTRecordAt(s.data(), static_cast<DWORD>(s.size()), 0, &rec, nullptr));
  ASSERT_EQ(RTHostLength(rec), 16u);
  std::vector<BYTE> host(16);
  RTRecordToHost(rec, host.data());
  EXPECT_EQ(host, Bytes("9400 0000 0E000000 11223344 AABBCCDD"));
  // A known key shorter than its fixed part is handed on as it is.
  std::vector<BYTE> shortText = Bytes("85FF 0400");
  ASSERT_TRUE(RTRecordAt(shortText.data(), 4, 0, &rec, nullptr));
  EXPECT_EQ(RTHostLength(rec), 4u);
}

}  // namespace

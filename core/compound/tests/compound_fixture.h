// Fixtures of the compound-text tests: a closed compound text read back
// record by record, a data directory of the test's own with a database
// and an open note, and the dump of a stored note by `tavorn db dump`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compound.h"
#include "osenv.h"
#include "osmem.h"
#include "rtstream.h"
#include "zdb.h"

// One record of a closed compound text, in host form.
struct Rec {
  WORD key;
  std::vector<BYTE> host;
  template <typename T>
  T As() const {
    T t;
    std::memcpy(&t, host.data(), sizeof t);
    return t;
  }
  std::string Tail(std::size_t fixed) const { return std::string(host.begin() + fixed, host.end()); }
};

inline std::vector<Rec> Records(const BYTE* value, DWORD size) {
  EXPECT_GE(size, 2u);
  EXPECT_EQ(value[0] | (value[1] << 8), TYPE_COMPOSITE);
  std::vector<Rec> out;
  for (DWORD at = 2; at < size;) {
    RT_RECORD rec;
    const char* why = "";
    if (!RTRecordAt(value + 2, size - 2, at - 2, &rec, &why)) {
      ADD_FAILURE() << why;
      break;
    }
    Rec r{rec.Key, std::vector<BYTE>(RTHostLength(rec))};
    RTRecordToHost(rec, r.host.data());
    out.push_back(r);
    at = 2 + RTNextOffset(rec, size - 2);
  }
  return out;
}

inline std::vector<Rec> CloseToRecords(HANDLE ct) {
  HANDLE h = NULLHANDLE;
  DWORD size = 0;
  char file[256] = "";
  EXPECT_EQ(CompoundTextClose(ct, &h, &size, file, sizeof file), NOERROR);
  EXPECT_NE(h, NULLHANDLE);
  std::vector<Rec> out = Records(static_cast<BYTE*>(OSLockObject(h)), size);
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

inline std::vector<WORD> Keys(const std::vector<Rec>& recs) {
  std::vector<WORD> keys;
  for (const Rec& r : recs) keys.push_back(r.key);
  return keys;
}

class CompoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cttest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

class CompoundNoteTest : public CompoundTest {
 protected:
  void SetUp() override {
    CompoundTest::SetUp();
    ASSERT_EQ(ZDBDbCreate("rt.zdb", 0xFF01, 0), NOERROR);
    ASSERT_EQ(ZDBDbOpen("rt.zdb", &db_), NOERROR);
    ASSERT_EQ(ZDBNoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    ZDBNoteClose(note_);
    ZDBDbClose(db_);
    CompoundTest::TearDown();
  }
  // Appends a "Body" item made by its own compound text: a named style, a
  // second style, and a paragraph in each.
  void AddBodyItem(const char* first, const char* second) {
    HANDLE ct;
    ASSERT_EQ(CompoundTextCreate(note_, "Body", &ct), NOERROR);
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD a, b;
    ASSERT_EQ(CompoundTextDefineStyle(ct, "Lead", &style, &a), NOERROR);
    style.LeftMargin = 2880;
    ASSERT_EQ(CompoundTextDefineStyle(ct, "", &style, &b), NOERROR);
    ASSERT_EQ(CompoundTextAddText(ct, a, 0x0A000101, first, static_cast<DWORD>(std::strlen(first)), "\r\n", 0, nullptr),
              NOERROR);
    ASSERT_EQ(CompoundTextAddText(ct, b, 0x0A000101, second, static_cast<DWORD>(std::strlen(second)), "\r\n", 0, nullptr),
              NOERROR);
    ASSERT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
  }
  // A new note of rt.zdb whose "Body" item `fill` writes into the compound
  // text it is given, stored and read back through `tavorn db dump`: the
  // lines from that item on ("" when the tool is not at hand).
  std::string DumpedBody(const std::function<STATUS(HANDLE)>& fill) {
    HANDLE target, ct;
    EXPECT_EQ(ZDBNoteCreate(db_, &target), NOERROR);
    EXPECT_EQ(CompoundTextCreate(target, "Body", &ct), NOERROR);
    EXPECT_EQ(fill(ct), NOERROR);
    EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(ZDBNoteUpdate(target, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(target, _NOTE_ID, &id);
    ZDBNoteClose(target);
    if (!std::getenv("MAILRELAY_BIN")) return "";
    std::string out = TavornDump(id);
    std::size_t at = out.find("  Body: COMPOSITE");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? out : out.substr(at);
  }
  // The output of `tavorn db dump` of the note `id` of rt.zdb.
  std::string TavornDump(NOTEID id) {
    std::string cmd = std::string(std::getenv("MAILRELAY_BIN")) + "/tavorn db " + dir_ + " dump rt.zdb " +
                      std::to_string(id);
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    EXPECT_EQ(pclose(p), 0);
    return out;
  }
  HANDLE db_ = NULLHANDLE, note_ = NULLHANDLE;
};


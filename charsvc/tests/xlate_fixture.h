// Test fixture of the translations through sessions: the table library the
// build writes into its program directory, sessions opened for a charset
// and closed at the end, and translations into a buffer of a given room
// followed by canary bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "csxlatecopy.h"
#include "cssession.h"
#include "cstlb.h"

class XlateTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::uint8_t kCanary = 0xA5;
  static constexpr std::size_t kCanaries = 8;

  static std::string TablePath() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    return std::string(bin ? bin : ".") + "/krvcsx13.tlb";
  }
  static void SetUpTestSuite() {
    static std::string path = TablePath();
    const char* names[] = {path.c_str(), nullptr};
    wpSTRIResetTLBForTests();
    ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  }
  void SetUp() override {
    ASSERT_EQ(access(TablePath().c_str(), R_OK), 0) << "no table library at " << TablePath();
  }
  void TearDown() override {
    for (wpSTRSession s : sessions_) wpSTRCloseStrSession(s);
  }
  // A session of the charset; ctryLang four letters or null for any.
  wpSTRSession Open(CSID cs, const char* ctryLang = nullptr) {
    wpSTRSession h = 0;
    EXPECT_EQ(wpSTROpenStrSession(&h, -2, ctryLang, cs), 0u) << cs;
    if (h) sessions_.push_back(h);
    return h;
  }

  struct Outcome {
    wpkSTRStatus status;
    Bytes out;  // the room's bytes
    wptSTRDetailStructTag detail;
    bool canariesIntact;
  };
  // wpSTRnCpyXlateDefault into room bytes and canaries.
  Outcome Xlate(wpSTRSession dst, wpSTRSession src, const Bytes& source, std::uint32_t room, std::uint32_t length,
                std::int32_t binary, std::uint16_t flags) {
    Bytes buf(room + kCanaries, kCanary);
    Bytes in(source);
    in.insert(in.end(), 4, 0);  // terminated whatever the charset
    wptSTRDetailStructTag d{};
    const wpkSTRStatus st = wpSTRnCpyXlateDefault(dst, src, reinterpret_cast<char*>(buf.data()), room,
                                                  reinterpret_cast<char*>(in.data()), length, binary, flags, &d);
    Outcome o{st, Bytes(buf.begin(), buf.begin() + room), d, true};
    for (std::size_t i = room; i < buf.size(); ++i) o.canariesIntact = o.canariesIntact && buf[i] == kCanary;
    return o;
  }
  // A whole translation of a terminated source, terminated output cut at it.
  Bytes Whole(wpSTRSession dst, wpSTRSession src, const Bytes& source, wpkSTRStatus* status = nullptr) {
    const Outcome o = Xlate(dst, src, source, 65536, 0xFFFFFFFFu, 0, 2);
    if (status) *status = o.status;
    EXPECT_EQ(o.status, 0u);
    const std::size_t n = o.detail.outputBytes;
    return Bytes(o.out.begin(), o.out.begin() + static_cast<long>(n < o.out.size() ? n : o.out.size()));
  }
  static Bytes Units(std::initializer_list<std::uint16_t> units) {
    Bytes b;
    for (std::uint16_t u : units) {
      b.push_back(static_cast<std::uint8_t>(u & 0xFF));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
  }
  static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

  std::vector<wpSTRSession> sessions_;
};

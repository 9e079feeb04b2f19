// The table of inbound cases (peers/inbound_cases.py) through one running
// relay: messages built with Python's email and by hand, sent with smtplib
// from a trusted and an untrusted loopback address, read back from MAIL.BOX
// with `tavorn mail DIR show` and compared with Python's reading.  The
// environment variable INBOUND_CASES selects cases by a regular expression.
#include <fstream>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

class InboundCases : public RelayFixture {};

TEST_F(InboundCases, EveryCaseArrivesWhole) {
  MakeDataDirectory();
  // 127.0.0.2 sends as a peer outside the relay networks.
  std::ofstream(dir + "/tavorn.ini", std::ios::app) << "MAILRELAY_RELAY_NETWORKS=127.0.0.1/32\n";
  StartServer();
  const std::string out = dir + ".cases";
  Process cases;
  cases.Start({"/usr/bin/python3", Source("tests/peers/inbound_cases.py"), "--port", std::to_string(port), "--dir", dir,
               "--tavorn", Bin("tavorn")},
              out);
  const int rc = cases.Wait(240);
  const std::string report = ReadFile(out);
  std::error_code ec;
  fs::remove(out, ec);
  EXPECT_EQ(rc, 0) << report;
  std::printf("%s", report.c_str());
}

}  // namespace

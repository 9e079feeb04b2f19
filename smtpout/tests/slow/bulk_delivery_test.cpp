// End to end: 200 messages preloaded into the outbound queue for three next
// hops, resolved through dnsmasq to three smtp-sink instances, are all
// delivered by sendcontrol and its workers and reach state 3.
#include "delivery_fixture.h"

namespace {

using deliverytest::DeliveryTest;

TEST_F(DeliveryTest, TwoHundredMessagesForThreeNextHops) {
  const std::vector<std::string> hops = {"a.test", "b.test", "c.test"};
  std::vector<std::string> dumps;
  for (size_t i = 0; i < hops.size(); ++i) {
    const std::string address = "127.0.0." + std::to_string(i + 2);
    AddHop(hops[i], address);
    dumps.push_back(StartSink(address));
  }
  StartDns();
  std::vector<NOTEID> ids;
  std::map<std::string, int> expected;
  for (int i = 0; i < 200; ++i) {
    // Every third message also has a second recipient on the next hop after.
    std::vector<std::string> r{"user" + std::to_string(i) + "@" + hops[i % 3]};
    if (i % 3 == 0) r.push_back("copy" + std::to_string(i) + "@" + hops[(i + 1) % 3]);
    for (const std::string& a : r) expected[a] = 1;
    ids.push_back(Queue(r));
  }
  StartControl(2);   // fewer workers than next hops: one waits for a free worker
  const bool done = WaitFor([&] { return AllInState(ids, WQ_OUTB_SENT); }, 90);
  EXPECT_TRUE(done) << Log();
  CheckInvariant(ids);
  for (NOTEID id : ids)
    for (const auto& r : Recips(id)) EXPECT_EQ(r.state, WQ_RCPT_DONE);
  std::map<std::string, int> delivered;
  for (const std::string& d : dumps)
    for (const auto& [addr, n] : Delivered(d)) delivered[addr] += n;
  EXPECT_EQ(delivered, expected) << "each recipient exactly once";
}

}  // namespace

// Relay control of the inbound SMTP server: which peers may send mail for
// domains that are not local.
//
// The trusted peers are a list of IPv4 CIDR ranges, the "tavorn.ini"
// variable MAILRELAY_RELAY_NETWORKS (OS_SET_RELAY_NETWORKS, default
// "127.0.0.0/8").  A recipient
// whose domain is not local is accepted only from a trusted peer; everyone
// may send to local recipients.
#pragma once

#include <cstdint>

inline constexpr int ISH_MAX_RELAY_NETS = 64;

struct IshNetRange {
  std::uint32_t addr;  // host byte order, already masked
  std::uint32_t mask;
};

struct IshRelayNets {
  int count;
  IshNetRange range[ISH_MAX_RELAY_NETS];
};

// Parses a list of ranges ("a.b.c.d/n" or a single address) separated by
// commas, semicolons or white space into out.  Entries that are not valid
// ranges are left out (nothing is trusted on a guess); returns the number
// of entries left out.
int ISHParseRelayNetworks(const char* text, IshRelayNets* out);

// True when the IPv4 address (network byte order) is inside one range.
bool ISHPeerTrusted(const IshRelayNets* nets, std::uint32_t peerAddrNet);

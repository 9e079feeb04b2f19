// Relay control: the trusted networks and the peer test.  See ish_relay.h.
#include "ish_relay.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// A bare address keeps bits at 32 and so matches one host. The text is copied because the slash is
// overwritten to end the address for inet_pton. out is written only on success.
bool ParseRange(const char* text, IshNetRange* out) {
  char buf[64];
  std::size_t len = std::strlen(text);
  if (len == 0 || len >= sizeof buf) return false;
  std::memcpy(buf, text, len + 1);
  int bits = 32;
  if (char* slash = std::strchr(buf, '/')) {
    *slash = '\0';
    const char* b = slash + 1;
    if (*b == '\0' || std::strlen(b) > 2) return false;
    for (const char* p = b; *p; ++p)
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    bits = std::atoi(b);
    if (bits > 32) return false;
  }
  in_addr a{};
  if (inet_pton(AF_INET, buf, &a) != 1) return false;
  std::uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  out->mask = mask;
  out->addr = ntohl(a.s_addr) & mask;
  return true;
}

}  // namespace

int ISHParseRelayNetworks(const char* text, IshRelayNets* out) {
  out->count = 0;
  int bad = 0;
  if (!text) return 0;
  const char* p = text;
  while (*p) {
    while (*p && (*p == ',' || *p == ';' || std::isspace(static_cast<unsigned char>(*p)))) ++p;
    const char* start = p;
    while (*p && *p != ',' && *p != ';' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == start) break;
    char word[64];
    std::size_t n = static_cast<std::size_t>(p - start);
    IshNetRange r{};
    if (n < sizeof word) {
      std::memcpy(word, start, n);
      word[n] = '\0';
      // A valid range that finds the list full falls through and counts as left out too.
      if (ParseRange(word, &r) && out->count < ISH_MAX_RELAY_NETS) {
        out->range[out->count++] = r;
        continue;
      }
    }
    ++bad;
  }
  return bad;
}

bool ISHPeerTrusted(const IshRelayNets* nets, std::uint32_t peerAddrNet) {
  std::uint32_t a = ntohl(peerAddrNet);
  for (int i = 0; i < nets->count; ++i)
    if ((a & nets->range[i].mask) == nets->range[i].addr) return true;
  return false;
}

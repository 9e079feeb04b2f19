// The host name of a connecting peer for the logs, looked up as the system
// does it (the hosts database first, then DNS) but with a bound on time:
// the PTR query goes through the configured resolver (process-environment
// variable SMTP_RESOLVER, "address[:port]", else the system's) with one
// short try, so that a slow DNS zone cannot hold a session for long.  The
// worker that serves a connection looks its peer up, after it has taken the
// connection over, so that accepting never waits.
#pragma once

#include <cstddef>
#include <cstdint>

// Time the look-up may take at most, in seconds (one try).
inline constexpr int ISH_PTR_TIMEOUT_S = 2;

// The name for the IPv4 address (network byte order) into out; 0 when
// found, -1 otherwise (out then unchanged).
int ISHPeerHostName(std::uint32_t addrNet, char* out, std::size_t size);

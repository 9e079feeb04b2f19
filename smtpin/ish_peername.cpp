// PTR look-up of a peer's address with a bounded time-out.  See
// ish_peername.h.
#include "ish_peername.h"

// Before the resolver headers: their STATUS macro would rename the core's type.
#include "ossettings.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdio>
#include <cstring>

namespace {

// Points the resolver state at SMTP_RESOLVER ("address[:port]") when set;
// false for a value that is not one.
bool UseConfiguredResolver(res_state st) {
  char text[64];
  if (!OSSettingText(OS_SET_RESOLVER, text, sizeof text) || !text[0]) return true;
  DWORD addr = 0;
  WORD port = 0;
  if (!OSResolverFromText(text, &addr, &port)) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  st->nsaddr_list[0] = sa;
  st->nscount = 1;
  return true;
}

// The name the hosts database (the hosts file) gives the address, as the
// system's own address look-up finds it before it asks DNS.
bool FromHostsDatabase(std::uint32_t addrNet, char* out, std::size_t size) {
  bool found = false;
  sethostent(0);
  while (hostent* h = gethostent()) {
    if (h->h_addrtype != AF_INET || h->h_length != 4 || h->h_name == nullptr || h->h_name[0] == '\0') continue;
    for (char** a = h->h_addr_list; a && *a; ++a) {
      if (std::memcmp(*a, &addrNet, 4) == 0) {
        std::snprintf(out, size, "%s", h->h_name);
        found = true;
        break;
      }
    }
    if (found) break;
  }
  endhostent();
  return found;
}

}  // namespace

int ISHPeerHostName(std::uint32_t addrNet, char* out, std::size_t size) {
  if (FromHostsDatabase(addrNet, out, size)) return 0;
  struct __res_state st;
  std::memset(&st, 0, sizeof st);
  if (res_ninit(&st) != 0) return -1;
  int result = -1;
  if (UseConfiguredResolver(&st)) {
    st.retrans = ISH_PTR_TIMEOUT_S;
    st.retry = 1;
    st.options &= ~(RES_DNSRCH | RES_DEFNAMES);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addrNet);
    char qname[64];
    std::snprintf(qname, sizeof qname, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
    unsigned char answer[NS_PACKETSZ * 2];
    int len = res_nquery(&st, qname, ns_c_in, ns_t_ptr, answer, sizeof answer);
    ns_msg msg;
    if (len > 0 && ns_initparse(answer, len, &msg) == 0) {
      int count = ns_msg_count(msg, ns_s_an);
      for (int i = 0; i < count && result != 0; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_ptr) continue;
        char name[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr), name, sizeof name) < 0) continue;
        if (name[0] == '\0') continue;
        std::snprintf(out, size, "%s", name);
        result = 0;
      }
    }
  }
  res_nclose(&st);
  return result;
}

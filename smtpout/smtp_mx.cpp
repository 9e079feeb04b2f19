// Next-hop resolution: MX records ordered by preference, self-MX rules,
// then the addresses of the listed hosts; plain host look-ups as fallback.
// Queries go through a private resolver state so that SMTP_RESOLVER can
// point every look-up of this file at one DNS server.
#include "smtp_mx.h"

#include "ossettings.h"
#include "pd_log.h"
#include "smtp_pd.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kQuerySize = 512;
constexpr int kAnswerSize = 2048;
constexpr int kNameSize = 256;

// The process-wide host record filled by the look-ups.
hostent hval;
// The addresses live here and addrptrs points into this array, so both must stay in place as long
// as a caller uses hval. The pointer list has one slot more than the array, which keeps room for
// the closing null when all 10 addresses are filled.
in_addr addrarray[MX_MAX_ADDRS];
char* addrptrs[MX_MAX_ADDRS + 1];
char hvalName[kNameSize];

// The record of a dotted address.
hostent dotted;
// A dotted address gets a record of its own, so filling it leaves hval and its address list
// untouched.
in_addr dottedAddr;
char* dottedList[2];
char dottedName[kNameSize];

char errbuf40[40];

struct MxHost {
  std::string name;
  // A lower value is tried first, as usual for MX records.
  int pref;
};

// A resolver state for one look-up: the system's configuration, with the
// server of SMTP_RESOLVER when that is set.
class Resolver {
 public:
  Resolver() {
    // The state is cleared first so that res_ninit does not start from leftover bytes. If it
    // fails, both usable_ and own_ stay false: HostLookup then goes through gethostbyname, while
    // ns_gethost reports a temporary failure.
    std::memset(&state_, 0, sizeof state_);
    if (res_ninit(&state_) != 0) return;
    initialised_ = true;
    // Hand back SERVFAIL, NOTIMP and REFUSED answers instead of treating
    // them as an unreachable server: their response codes count.
    state_.pfcode = RES_PRF_REPLY;
    char env[kNameSize];
    if (!OSSettingText(OS_SET_RESOLVER, env, sizeof env) || !env[0]) {
      usable_ = true;
      return;
    }
    // Set before the value is parsed, so an unreadable setting still counts as an own server. Such
    // a resolver is not usable, and look-ups fail as temporary instead of quietly going to the
    // system's servers.
    own_ = true;
    sockaddr_in sa{};
    if (!parse(env, &sa)) {
      pd_trace("SMTP_RESOLVER value [%s] is not address[:port]", env);
      return;
    }
    state_.nsaddr_list[0] = sa;
    // With the count at 1 only the server put in slot 0 is asked, however many the system
    // configuration listed.
    state_.nscount = 1;
    usable_ = true;
  }
  ~Resolver() {
    if (initialised_) res_nclose(&state_);
  }
  // The state may hold open sockets that the destructor closes, so a copy would close them a
  // second time.
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  bool usable() const { return usable_; }
  bool ownServer() const { return own_; }
  res_state state() { return &state_; }

 private:
  static bool parse(const char* text, sockaddr_in* sa) {
    DWORD addr = 0;
    WORD port = 0;
    if (!OSResolverFromText(text, &addr, &port)) return false;
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = addr;
    return true;
  }

  struct __res_state state_;
  bool initialised_ = false;
  bool usable_ = false;
  bool own_ = false;
};

// Host address look-up: the system's (gethostbyname) or, with
// SMTP_RESOLVER set, an A query to that server.  herr takes the resolver's
// error (HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA) on failure.
bool HostLookup(const char* name, std::vector<in_addr>* out, int* herr) {
  out->clear();
  Resolver r;
  if (!r.ownServer()) {
    hostent* h = gethostbyname(name);
    // Only IPv4 results are accepted, since the entries are copied below as 4-byte in_addr values.
    // A record that exists but does not fit is reported as NO_DATA; h_errno is meaningful only
    // when the call returned null.
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0]) {
      *herr = h ? NO_DATA : h_errno;
      return false;
    }
    for (char** a = h->h_addr_list; *a; ++a) {
      in_addr ia;
      std::memcpy(&ia, *a, 4);
      out->push_back(ia);
    }
    return true;
  }
  if (!r.usable()) {
    *herr = TRY_AGAIN;
    return false;
  }
  unsigned char answer[kAnswerSize];
  int len = res_nquery(r.state(), name, C_IN, T_A, answer, sizeof answer);
  if (len < 0) {
    *herr = r.state()->res_h_errno ? r.state()->res_h_errno : TRY_AGAIN;
    return false;
  }
  ns_msg msg;
  // res_nquery can report the full length of an answer that was larger than the buffer, so the
  // length is capped at the bytes really held.
  if (ns_initparse(answer, len < kAnswerSize ? len : kAnswerSize, &msg) != 0) {
    *herr = NO_RECOVERY;
    return false;
  }
  // An answer may also carry CNAME records, which the type test passes over. A record that cannot
  // be parsed ends the loop, but addresses gathered before it are kept.
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) == ns_t_a && ns_rr_class(rr) == ns_c_in && ns_rr_rdlen(rr) == 4) {
      in_addr ia;
      std::memcpy(&ia, ns_rr_rdata(rr), 4);
      out->push_back(ia);
    }
  }
  if (out->empty()) {
    *herr = NO_DATA;
    return false;
  }
  return true;
}

// Must run before AddToHval, which finds its append position by looking for the null placed in
// addrptrs[0] here. The name is copied, cut to 255 characters if longer, so the record does not
// depend on the caller's string.
void ResetHval(const char* name) {
  std::snprintf(hvalName, sizeof hvalName, "%s", name);
  hval = hostent{};
  hval.h_name = hvalName;
  hval.h_aliases = nullptr;
  hval.h_addrtype = AF_INET;
  hval.h_length = 4;
  addrptrs[0] = nullptr;
  hval.h_addr_list = addrptrs;
}

// Appends up to `room` addresses to hval; returns how many.
int AddToHval(const std::vector<in_addr>& addrs, int room) {
  // Two limits apply: room for this call and the size of the whole array. With three MX hosts of
  // five addresses each and a room of 4, successive calls store 4, 4 and 2, and the last returns 2
  // because the array is full.
  int saved = 0;
  int have = 0;
  while (addrptrs[have]) ++have;
  for (const in_addr& a : addrs) {
    if (saved >= room || have >= MX_MAX_ADDRS) break;
    addrarray[have] = a;
    addrptrs[have] = reinterpret_cast<char*>(&addrarray[have]);
    ++have;
    ++saved;
  }
  addrptrs[have] = nullptr;
  return saved;
}

}  // namespace

const char* prcode(int rcode) {
  switch (rcode) {
    case 0: return "No Error (NOERROR)";
    case 1: return "Format Error (FORMERR)";
    case 2: return "Server Failure (SERVFAIL)";
    case 3: return "Non existant host/domain (NXDOMAIN)";
    case 4: return "Not implemented (NOTIMP)";
    case 5: return "Query Refused (REFUSED)";
    default:
      // The text goes into one shared buffer, so a second unknown code overwrites the first; the
      // known codes return constant strings.
      std::snprintf(errbuf40, sizeof errbuf40, "Unknown code %d", rcode);
      return errbuf40;
  }
}

int ns_error(const unsigned char* answer, char* errtext, const char* name) {
  PD_FUNCTION();
  // The response code is the low four bits of the fourth header byte; the upper bits hold flags
  // and must be masked off.
  int rcode = answer[3] & 0x0F;
  pd_trace("DNS error: %s", prcode(rcode));
  // Server failure is the one code treated as temporary, and errtext is left as the caller set it.
  // Each other code, including REFUSED, becomes permanent here.
  if (rcode == 2) {
    pd_trace("Nameserver failed");
    return SM_NS_TEMPFAIL;
  }
  pd_textf(errtext, 512, "Nameserver error for %s: %s", name, prcode(rcode));
  return SM_PERMFAIL;
}

const unsigned char* ns_skiphdr(const unsigned char* answer, const unsigned char* end) {
  PD_FUNCTION();
  if (end - answer < HFIXEDSZ) return nullptr;
  // The question count is a big-endian 16-bit field, so bytes 0 and 1 mean one question.
  int qdcount = (answer[4] << 8) | answer[5];
  const unsigned char* cp = answer + HFIXEDSZ;
  char name[kNameSize];
  for (int i = 0; i < qdcount && cp < end; ++i) {
    int n = dn_expand(answer, end, cp, name, sizeof name);
    if (n < 0) {
      pd_trace("Domain Name expanded, %d", n);
      return nullptr;
    }
    // dn_expand returns the bytes the name takes in the message, not its expanded length; the type
    // and class follow in QFIXEDSZ bytes. For one question about example.org the name takes 13
    // bytes, so the first answer starts at 12 + 13 + 4 = 29.
    cp += n + QFIXEDSZ;
  }
  return cp < end ? cp : nullptr;
}

int ns_gethost(const char* name, hostent** hp, char* errtext) {
  PD_FUNCTION();
  errtext[0] = '\0';
  pd_trace("DNS resolve host %s", name);
  ResetHval(name);
  *hp = &hval;

  // The name being queried, replaced when a CNAME is followed. The record's h_name keeps the name
  // the caller asked for.
  std::string qname = name;
  bool restarted = false;
  std::vector<MxHost> hosts;
  bool haveLocal = false;
  int localPref = 0;
  bool fromNoAnswer = false;

restart:
  // Reached a second time after a CNAME, when anything collected for the alias must be dropped.
  // Jumping back here also leaves the block below, so the old resolver is closed before a new one
  // is made.
  hosts.clear();
  haveLocal = false;
  localPref = 0;
  fromNoAnswer = false;
  {
    Resolver r;
    unsigned char query[kQuerySize];
    unsigned char answer[kAnswerSize];
    // An unusable resolver gives a length of 0 and skips the send, so it ends in the same
    // temporary failure as a server that cannot be reached.
    int qlen = r.usable() ? res_nmkquery(r.state(), QUERY, qname.c_str(), C_IN, T_MX, nullptr, 0, nullptr,
                                         query, sizeof query)
                          : 0;
    if (r.usable() && qlen <= 0) {
      pd_textf(errtext, 512, "Unable to send query");
      return SM_PERMFAIL;
    }
    pd_trace("sending ns query (%d bytes)", qlen);
    int alen = r.usable() ? res_nsend(r.state(), query, qlen, answer, sizeof answer) : -1;
    if (alen < 0) {
      pd_textf(errtext, 512, "res_send: Unable to contact the DNS");
      pd_log_num(0, PD_LOG_FAILURE, TXT_DNS_UNREACHABLE);
      return SM_NS_TEMPFAIL;
    }
    const unsigned char* eom = answer + (alen < kAnswerSize ? alen : kAnswerSize);
    if (eom - answer < HFIXEDSZ) {
      pd_textf(errtext, 512, "No useful answers to query of %s", qname.c_str());
      pd_log_text(0, PD_LOG_FAILURE, "%s", errtext);
      return SM_NS_TEMPFAIL;
    }
    if ((answer[3] & 0x0F) != 0) return ns_error(answer, errtext, qname.c_str());

    int ancount = (answer[6] << 8) | answer[7];
    if (ancount == 0) {
      // A successful answer without records means the domain has no MX, so the domain itself
      // becomes the only host to try. The flag lets a definite address failure below end as
      // permanent.
      hosts.push_back({qname, 0});
      fromNoAnswer = true;
    } else {
      const unsigned char* cp = ns_skiphdr(answer, eom);
      if (!cp) {
        pd_textf(errtext, 512, "No useful answers to query of %s", qname.c_str());
        pd_log_text(0, PD_LOG_FAILURE, "%s", errtext);
        return SM_NS_TEMPFAIL;
      }
      pd_trace("%d answers to query", ancount);
      char owner[kNameSize];
      char target[kNameSize];
      bool unreadable = false;
      for (int i = 0; i < ancount && cp < eom; ++i) {
        int n = dn_expand(answer, eom, cp, owner, sizeof owner);
        // The fixed part behind the owner name (type, class, time to live, data length) must lie
        // wholly inside the answer before its fields are read.
        if (n < 0 || eom - (cp + n) < RRFIXEDSZ) {
          unreadable = true;
          break;
        }
        cp += n;
        int type = ns_get16(cp);
        cp += INT16SZ + INT16SZ + INT32SZ;   // type, class, time to live
        int dlen = ns_get16(cp);
        cp += INT16SZ;
        if (eom - cp < dlen) {
          unreadable = true;
          break;
        }
        if (type == T_CNAME) {
          // Only one CNAME is followed per call. A second one counts as a loop and discards the
          // host list, which bounds the number of restarts to one.
          if (restarted) {
            pd_log_num(0, PD_LOG_FAILURE, TXT_CNAME_LOOP, qname.c_str());
            unreadable = true;
            break;
          }
          if (dn_expand(answer, eom, cp, target, sizeof target) >= 0) {
            pd_trace("New query from dn_expand, `%s` -> `%s` (new query)", qname.c_str(), target);
            qname = target;
            restarted = true;
            goto restart;
          }
        } else if (type == T_MX) {
          if (dlen < INT16SZ) {
            unreadable = true;
            break;
          }
          int pref = ns_get16(cp);
          if (dn_expand(answer, eom, cp + INT16SZ, target, sizeof target) < 0) {
            unreadable = true;
            break;
          }
          if (loc_dom_mta && lexequ(target, loc_dom_mta) == 0) {
            // Hosts no better than this one are dropped, so mail moves only towards lower
            // preferences. With a at 10, this host at 20, b at 20 and c at 30, only a remains, in
            // whatever order the records arrive: earlier entries are popped here and later ones
            // are refused by the next branch.
            if (!haveLocal || pref < localPref) {
              haveLocal = true;
              localPref = pref;
              while (!hosts.empty() && hosts.back().pref >= localPref) hosts.pop_back();
            }
          } else if (!haveLocal || pref < localPref) {
            // Keeps the list sorted, with equal preferences in order of arrival: adding 10 to a
            // list of 10, 20 gives position 1. When the list is full, a better host pushes out the
            // last one.
            size_t pos = 0;
            while (pos < hosts.size() && hosts[pos].pref <= pref) ++pos;
            if (pos < static_cast<size_t>(MX_MAX_HOSTS)) {
              hosts.insert(hosts.begin() + static_cast<long>(pos), MxHost{target, pref});
              if (hosts.size() > static_cast<size_t>(MX_MAX_HOSTS)) hosts.pop_back();
            }
          }
        } else {
          pd_trace("RR of type %d in respons", type);
        }
        // Advances by the stated data length, not by what was parsed from the data, so records of
        // other types are stepped over correctly too.
        cp += dlen;
      }
      // A partly read list is not used at all. Being empty, it leads to the no-address result
      // below.
      if (unreadable) hosts.clear();
    }
  }

  // Addresses of the listed hosts, in order.
  pd_trace("using %d mx hosts", static_cast<int>(hosts.size()));
  int saved = 0;
  std::vector<in_addr> addrs;
  for (const MxHost& h : hosts) {
    if (saved >= MX_MAX_ADDRS) break;
    int herr = 0;
    if (!HostLookup(h.name.c_str(), &addrs, &herr)) {
      pd_trace("no host address for %s", h.name.c_str());
      // With no MX records the domain was the only candidate, so a definite lookup error is final.
      // TRY_AGAIN passes on to the temporary result below, and an unresolvable host from a real MX
      // list is merely skipped.
      if (fromNoAnswer && herr != TRY_AGAIN) {
        pd_textf(errtext, 512, "no nameserver address for %s", h.name.c_str());
        return SM_PERMFAIL;
      }
      continue;
    }
    int n = AddToHval(addrs, MX_MAX_ADDRS_PER_HOST);
    saved += n;
    pd_trace("%d addresses saved for %s", n, h.name.c_str());
  }

  if (saved == 0) {
    pd_textf(errtext, 512, "Nameserver lookup of %s: No address found", qname.c_str());
    // If this host was among the MX records and nothing better gave an address, a retry is not
    // asked for; otherwise the failure counts as temporary.
    return haveLocal ? SM_PERMFAIL : SM_NS_TEMPFAIL;
  }
  pd_trace("DNS resolves %s to %d address(es)", qname.c_str(), saved);
  return SM_OK;
}

namespace {

// The text inside an address literal "[...]" (the domain of user@[192.0.2.1]),
// or an empty view when name is not one.
std::string_view AddressLiteral(const char* name) {
  std::string_view n(name);
  // At least one character is required between the brackets, so "[]" is not a literal and goes on
  // as an ordinary name. The returned view points into name and is valid only as long as that
  // string.
  if (n.size() < 3 || n.front() != '[' || n.back() != ']') return {};
  return n.substr(1, n.size() - 2);
}

// Whether text is an IPv6 address literal's tag ("IPv6:...", any case).
bool IsIpv6Literal(std::string_view text) {
  return text.size() >= 5 && strncasecmp(text.data(), "IPv6:", 5) == 0;
}

}  // namespace

int gethp(int mode, const char* name, hostent** hp, char* errtext, WORD* reason) {
  PD_FUNCTION();
  if (!name) name = "";
  // An address literal names its host directly: the address inside the
  // brackets, never looked up.  The transport speaks IPv4 only.
  std::string_view literal = AddressLiteral(name);
  // inet_pton needs a terminated string, which the view is not. The copy is declared at function
  // level because name points into it from here on.
  std::string literalText(literal);
  if (!literal.empty()) {
    in_addr ia;
    if (IsIpv6Literal(literal) || inet_pton(AF_INET, literalText.c_str(), &ia) != 1) {
      *reason = IsIpv6Literal(literal) ? RSN_IPV6_LITERAL : RSN_BAD_LITERAL;
      char text[143];
      pd_load_string(*reason, text, sizeof text);
      pd_textf(errtext, 512, "Address literal %s: %s", name, text);
      return SM_PERMFAIL;
    }
    name = literalText.c_str();
  }
  in_addr ia;
  if (inet_pton(AF_INET, name, &ia) == 1) {
    std::snprintf(dottedName, sizeof dottedName, "%s", name);
    dottedAddr = ia;
    dottedList[0] = reinterpret_cast<char*>(&dottedAddr);
    dottedList[1] = nullptr;
    dotted = hostent{};
    dotted.h_name = dottedName;
    dotted.h_addrtype = AF_INET;
    dotted.h_length = 4;
    dotted.h_addr_list = dottedList;
    *hp = &dotted;
    pd_trace("valid address/name [%s]", name);
    return SM_OK;
  }

  if (mode == LOOKUP_MX_STRICT || mode == LOOKUP_MX) {
    int rc = ns_gethost(name, hp, errtext);
    if (rc == SM_OK) return rc;
    // Only a permanent failure in strict mode stops here. A temporary MX failure, in either mode,
    // goes on to the plain host look-up, whose outcome then decides the result and the reason.
    if (rc == SM_PERMFAIL && mode == LOOKUP_MX_STRICT) {
      // A permanent MX failure needs a reason of its own for the worker.
      *reason = RSN_HOST_NOT_FOUND;
      return rc;
    }
  }

  std::vector<in_addr> addrs;
  int herr = 0;
  if (name[0] != '\0' && std::strlen(name) < kNameSize && HostLookup(name, &addrs, &herr)) {
    ResetHval(name);
    AddToHval(addrs, MX_MAX_ADDRS);
    *hp = &hval;
    return SM_OK;
  }
  // The look-up was skipped for an empty or overlong name, leaving herr at 0, so the error is set
  // by hand to reach the permanent no-such-host case.
  if (name[0] == '\0' || std::strlen(name) >= kNameSize) herr = HOST_NOT_FOUND;
  int rc;
  // SM_NOREPLY stands for the outcomes worth another try, TRY_AGAIN and unrecognised errors; the
  // remaining cases are permanent.
  switch (herr) {
    case HOST_NOT_FOUND: *reason = RSN_HOST_NOT_FOUND; rc = SM_PERMFAIL; break;
    case TRY_AGAIN: *reason = RSN_TRY_AGAIN; rc = SM_NOREPLY; break;
    case NO_RECOVERY: *reason = RSN_NO_RECOVERY; rc = SM_PERMFAIL; break;
    case NO_DATA: *reason = RSN_NO_DATA; rc = SM_PERMFAIL; break;
    default: *reason = RSN_LOOKUP_OTHER; rc = SM_NOREPLY; break;
  }
  char text[143];
  pd_load_string(*reason, text, sizeof text);
  pd_textf(errtext, 512, "Host lookup of name [%s] failed: %s", name, text);
  return rc;
}

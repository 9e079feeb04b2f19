// smtpsend: sends one message file over SMTP through the outbound driver
// calls, for tests and manual checks.
//
//   smtpsend [-m mode] [-H helo-name] next-hop sender recipient[,recipient...] file
//
// mode is the lookup mode (0-3, default 2); the port comes from SMTP_OPORT
// or SMTP_PORT as for sendworker, the DNS server from SMTP_RESOLVER.  Exit
// status 0 when the message was accepted for every recipient, 1 for bad
// usage, 2 when a call failed (its result, reason and text on stderr).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "smtp_outpd.h"
#include "smtp_pd.h"
#include "strtable.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: smtpsend [-m mode] [-H helo-name] next-hop sender recipient[,recipient...] file\n");
  return 1;
}

int failed(const char* call, int rc, WORD reason, const char* text) {
  std::fprintf(stderr, "%s: result %d, reason %u: %s\n", call, rc, static_cast<unsigned>(reason), text ? text : "");
  smtp_close(SMTP_CLOSE_POLITE);
  KviCleanup();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  MTARegisterTexts();
  int mode = 2;
  static smtp_pd_config_t cfg{};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      mode = std::atoi(argv[++i]);
      if (mode < 0 || mode > 3) return usage();
    } else if (std::strcmp(argv[i], "-H") == 0 && i + 1 < argc) {
      std::snprintf(cfg.hostName, sizeof cfg.hostName, "%s", argv[++i]);
    } else {
      return usage();
    }
  }
  if (argc - i != 4) return usage();
  const char* hop = argv[i];
  const char* sender = argv[i + 1];
  std::vector<std::string> recipients;
  std::stringstream list(argv[i + 2]);
  for (std::string r; std::getline(list, r, ',');) recipients.push_back(r);
  std::ifstream in(argv[i + 3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "smtpsend: cannot read %s\n", argv[i + 3]);
    return 1;
  }
  std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  smtp_pd_init(&cfg);
  WORD reason = 0;
  char openText[512] = "";
  int rc = smtp_open(mode, hop, &reason, openText);
  if (rc != SMTP_PD_OK) return failed("smtp_open", rc, reason, openText);
  const char* text = nullptr;
  if ((rc = smtp_send_originator(sender, &text, &reason)) != SMTP_PD_OK)
    return failed("smtp_send_originator", rc, reason, text);
  for (const std::string& r : recipients) {
    if ((rc = smtp_send_recipient(r.c_str(), &text, &reason)) != SMTP_PD_OK)
      return failed("smtp_send_recipient", rc, reason, text);
  }
  if ((rc = smtp_data_start(&text, &reason)) != SMTP_PD_OK) return failed("smtp_data_start", rc, reason, text);
  for (size_t off = 0; off < message.size(); off += SMTP_MAX_CHUNK) {
    int n = static_cast<int>(std::min<size_t>(SMTP_MAX_CHUNK, message.size() - off));
    if ((rc = smtp_send_bp_data(message.data() + off, n, &text, &reason)) != SMTP_PD_OK)
      return failed("smtp_send_bp_data", rc, reason, text);
  }
  if ((rc = smtp_send_enddist(&text, &reason)) != SMTP_PD_OK) return failed("smtp_send_enddist", rc, reason, text);
  smtp_close(SMTP_CLOSE_POLITE);
  KviCleanup();
  return 0;
}

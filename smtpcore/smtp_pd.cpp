// Protocol-driver core: start and end of the transport, the local host
// name, the transfer-rate timers and the driver's trace cookie.
#include "smtp_pd.h"

#include "kvi.h"
#include "pd_log.h"

#include <netdb.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Keeps the driver's process-wide state: the announced host name, the transport handle, the trace
// cookie and the start-up guard. A program sets its cookie first if the start-up traces are to
// carry it, fills a block with smtp_pd_read_config and passes it to smtp_pd_init, which picks the
// name and then starts the transport; KviCleanup ends it. The two timer functions keep no state
// here, as the caller holds the start time.
const char* loc_dom_mta = nullptr;
DWORD hKVIprocess = 0;

namespace {

int initialized = 0;
int traceCookie = -1;
// Static because loc_dom_mta keeps pointing here after OwnFullName returns.
char ownHostName[257];

// This host's fully qualified name, for a task whose configuration names
// none: HELO and the self-MX test need a name.
const char* OwnFullName() {
  char name[256] = {};
  // One byte is held back so that the zeroed array stays terminated even if the name is cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "localhost");
  std::snprintf(ownHostName, sizeof ownHostName, "%s", name);
  // A name without a dot is looked up for its canonical form; when that fails, the short name
  // stands.
  if (std::strchr(name, '.') == nullptr) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
      if (res->ai_canonname && res->ai_canonname[0])
        std::snprintf(ownHostName, sizeof ownHostName, "%s", res->ai_canonname);
      ::freeaddrinfo(res);
    }
  }
  return ownHostName;
}

}  // namespace

int pd_cookie() { return traceCookie; }

void pd_textf(char* buffer, std::size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
}

void smtp_pd_set_cookie(int cookie) { traceCookie = cookie; }

void smtp_pd_read_config(smtp_pd_config_t* cfg, const Config& config, bool withHostName) {
  std::snprintf(cfg->domain, sizeof cfg->domain, "%.31s", config.Domain);
  // Skipped on later reads, since loc_dom_mta may point into this very buffer and the announced
  // name would change with it.
  if (withHostName) std::snprintf(cfg->hostName, sizeof cfg->hostName, "%s", config.SMTPFullHostDomain);
}

int smtp_pd_init(smtp_pd_config_t* cfg) {
  PD_FUNCTION();
  if (initialized != 0) {
    pd_trace("Already intitialized");
    return 0;
  }
  // Counted before the transport starts, so a failed kvi_init is traced and logged but not tried
  // again by a later call.
  ++initialized;
  if (cfg && cfg->hostName[0] != '\0') {
    loc_dom_mta = cfg->hostName;
    pd_trace("Local domain name = %s", loc_dom_mta);
  } else {
    pd_trace("Local domain name is not configured");
    loc_dom_mta = OwnFullName();
    pd_trace("Local domain name = %s", loc_dom_mta);
  }
  WORD rc = kvi_init(&hKVIprocess);
  if (rc != 0) {
    pd_trace_num(TXT_TRANSPORT_START_FAILED, rc);
    pd_log_num(0, PD_LOG_EVENT, TXT_TRANSPORT_START_FAILED, rc);
  }
  return 0;
}

int KviCleanup() {
  PD_FUNCTION();
  WORD rc = kvi_cleanup();
  if (rc != 0) {
    pd_log_num(1, PD_LOG_FAILURE, TXT_TRANSPORT_END_FAILED, rc);
    pd_trace_num(TXT_TRANSPORT_END_FAILED, rc);
  }
  return 0;
}

int timer_start(DWORD* start) {
  PD_FUNCTION();
  *start = static_cast<DWORD>(std::time(nullptr));
  return 0;
}

int timer_end(DWORD* start, unsigned long bytes, const char* label) {
  PD_FUNCTION();
  double elapsed = static_cast<double>(static_cast<DWORD>(std::time(nullptr)) - *start);
  // Times are whole seconds, so a quick transfer may show 0 and is then rated as one second: 20480
  // bytes give 20.00 Kbytes/s, and over 4 seconds 5.00.
  double divisor = elapsed == 0.0 ? 1.0 : elapsed;
  double rate = static_cast<double>(bytes) / divisor * (1.0 / 1024.0);
  char line[512];
  std::snprintf(line, sizeof line, "%s: %lu bytes in %.2f seconds (%.2f Kbytes/s)", label ? label : "",
                bytes, elapsed, rate);
  pd_trace("%s", line);
  return 0;
}

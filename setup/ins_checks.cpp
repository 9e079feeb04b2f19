// The installer's warnings before copying: room on the two file systems,
// a process holding the SMTP port, and an earlier installation.
#include <sys/statvfs.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ins.h"
#include "kvi.h"
#include "ossettings.h"

namespace {

// Room needed by the kit: "%ld %ld", kilobytes of its bin and data.
constexpr const char* kSizesFile = "smtp_sizes";

// Prints the warning when `needed` is not strictly below what is free.
bool Enough(const char* what, const std::string& dir, long needed) {
  long available = 0;
  DiskFreeSpace(dir.c_str(), &available);
  if (needed < available) return true;
  std::printf("%s %s file system doesn't have enough space\n", what, dir.c_str());
  std::printf("Required Size %ld, available size %ld\n", needed, available);
  return false;
}

}  // namespace

int DiskFreeSpace(const char* path, long* kilobytes) {
  *kilobytes = 0;
  struct statvfs fs;
  if (statvfs(path, &fs) != 0) {
    std::printf("error in DiskFreeSpace - %s\n", std::strerror(errno));
    return -1;
  }
  *kilobytes = static_cast<long>((static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize) >> 10);
  return 0;
}

int CheckDiskSpace(const std::string& programDir, const std::string& dataDir) {
  const std::string sizes = InsKitDirectory() + kSizesFile;
  FILE* f = std::fopen(sizes.c_str(), "r");
  if (!f) return 0;  // no sizes, no check
  long programKb = 0, dataKb = 0;
  const int read = std::fscanf(f, "%ld %ld", &programKb, &dataKb);
  std::fclose(f);
  if (read != 2) return 0;
  if (!Enough("Tavorn Directory", programDir, programKb)) return 1;
  if (!Enough("Tavorn Data Directory", dataDir, dataKb)) return 1;
  return 0;
}

unsigned short InsSmtpPort() {
  // As the relay's listener reads it.
  const OSPortRead read = OSSettingPort(OS_SET_IPORT, OS_SET_PORT);
  return read.from == OS_SET_COUNT ? OS_SMTP_DEFAULT_PORT : read.port;
}

int isSendMailRunning() {
  DWORD process = 0;
  kvi_init(&process);
  KVIEP ep = 0;
  if (kvi_open("TCP", KVI_MODE_LISTEN, nullptr, &ep) != KVI_OK) {
    std::perror("kvi_open failed");
    kvi_cleanup();
    return 0;
  }
  KVI_INADDR address{};
  address.family = 2;
  address.port = htons(InsSmtpPort());
  KVI_BIND request{};
  request.addr.maxlen = sizeof address;
  request.addr.len = sizeof address;
  request.addr.buf = reinterpret_cast<char*>(&address);
  request.qlen = 1;
  int taken = 0;
  if (kvi_bind(ep, &request, nullptr) != KVI_OK) {
    taken = 1;
  } else {
    // Takes an indication if one is pending, never waits for one.
    KVI_INADDR peer{};
    KVI_CALL call{};
    call.addr.maxlen = sizeof peer;
    call.addr.buf = reinterpret_cast<char*>(&peer);
    if (kvi_listen(ep, &call) != KVI_OK) taken = 1;
  }
  kvi_close(ep);
  kvi_cleanup();
  return taken;
}

int INSPGM0(char* message) {
  message[0] = '\0';
  if (isSendMailRunning()) std::snprintf(message, INS_MESSAGE_MAX + 1, "%s", InsText(INS_SENDMAIL_RUNNING));
  const char* path = std::getenv(InsText(INS_PATH));
  if (!path) {
    std::snprintf(message, INS_MESSAGE_MAX + 1, InsText(INS_SCANENV_ERROR), 0u);
    return 1;
  }
  std::string found;
  if (SearchPath(path, InsText(INS_CONTROLLER_PROGRAM), &found))
    std::snprintf(message, INS_MESSAGE_MAX + 1, "%s", InsText(INS_ALREADY_INSTALLED));
  return 0;
}

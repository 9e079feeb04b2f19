// The task state the xlateout fuzz targets share: a scratch data
// directory seeded as `tavorn init` seeds it, the framework's contexts and
// xlateout's state started in this process; scratch directories of earlier
// runs whose process is gone (libFuzzer may end a run without its exit
// handlers) are removed with their shared arenas first.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datadir_seed.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "oc.h"
#include "osenv.h"
#include "osmem.h"
#include "strtable.h"
#include "wq_api.h"

namespace xofuzz {

// The task's i18n handle, held here too: the task keeps it only in the
// shared block, which the leak checker does not scan, so without this the
// first input that leaves an allocation behind would report it as lost.
inline void* g_i18nHandle = nullptr;

// The scratch directories' parent: memory-backed /dev/shm when there is
// one, as every commit of the task's databases syncs.
inline std::string ScratchBase() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp"; }

// Removes the <base>/<prefix><pid>... data directories (and their shared
// arenas) of runs whose process is gone.
inline void RemoveStaleScratch(const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchBase(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::atol(name.c_str() + prefix.size());
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0) continue;
    OSSharedArenaRemove(e.path().c_str());
    std::filesystem::remove_all(e.path(), ec);
  }
}

// Makes <base>/<prefix><pid>.XXXXXX as the data directory (its path into
// *dir) and starts xlateout's state there with the given SMTPLanguageParam
// entries; the task cookie.  Aborts on any failure: the target cannot run.
inline int StartTask(const std::string& prefix, const std::vector<std::string>& languages, std::string* dir) {
  MTARegisterTexts();
  RemoveStaleScratch(prefix);
  std::string tmpl = ScratchBase() + "/" + prefix + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  *dir = tmpl;
  setenv("TAVORN_DATA", dir->c_str(), 1);
  if (OSSetDataDirectory(dir->c_str()) != NOERROR) std::abort();
  const char* vars[] = {"Directory", dir->c_str(), "Domain", "ACME", "ServerName", "CN=Relay/O=Acme"};
  if (OSWriteEnvironmentFile(OSGetEnvironmentFile(), vars, 3) != NOERROR) std::abort();
  if (SeedDataDirectory(dir->c_str()) != NOERROR || OSSharedArenaCreate(dir->c_str()) != NOERROR || WQInit() != NOERROR)
    std::abort();
  if (MTACreateGlobal(1) != NOERROR) std::abort();
  std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "CN=Relay/O=Acme");
  std::snprintf(pGlobCtx->domain, sizeof pGlobCtx->domain, "ACME");
  std::snprintf(pGlobCtx->dataDirectory, sizeof pGlobCtx->dataDirectory, "%s", dir->c_str());
  MTACFinit(pGlobCtx);
  if (MTACFGetConfigData(&pGlobCtx->config) != NOERROR) std::abort();
  Config& c = pGlobCtx->config;
  for (size_t i = 0; i < languages.size() && i < sizeof c.lang_params / sizeof c.lang_params[0]; ++i) {
    std::snprintf(c.lang_params[i], sizeof c.lang_params[i], "%s", languages[i].c_str());
    c.lang_param_count = static_cast<DWORD>(i + 1);
  }
  MTATaskCookie root = NULLTASKCONTEXT;
  int task = -1;
  if (MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root) != NOERROR) std::abort();
  if (MTACreateCTX(root, "xlateout", &task) != NOERROR) std::abort();
  if (OCStartup(task) != NOERROR) std::abort();
  g_i18nHandle = reinterpret_cast<void*>(mtaGetI18nHandle(task));
  return task;
}

// Ends the task's state and removes the data directory with its arena.
inline void StopTask(int task, const std::string& dir) {
  if (task != -1) OCShutdown(task);
  g_i18nHandle = nullptr;
  OSSharedArenaDetach();
  OSSharedArenaRemove(dir.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace xofuzz

// The module table: this library in slot 0, found beside the current
// directory or along LD_LIBRARY_PATH, and libraries loaded by name.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charsets.h"
#include "dosmod_internal.h"

namespace dosres {

ModuleTable& Modules() {
  static ModuleTable t;
  return t;
}

namespace {

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The library's own file: its name in the current directory, else the
// first directory of LD_LIBRARY_PATH that holds it; "" when none does.
std::string FindOwnFile() {
  if (Readable(kResCVSDLLName)) return kResCVSDLLName;
  const char* dirs = std::getenv("LD_LIBRARY_PATH");
  if (!dirs) return "";
  std::string list = dirs;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(at, end - at);
    if (!dir.empty() && Readable(dir + "/" + kResCVSDLLName)) return dir + "/" + kResCVSDLLName;
    at = end + 1;
  }
  return "";
}

// The directory of this library's own file as the loader has it, with
// its trailing separator; "" when it cannot be had.
std::string OwnDirectory() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&DosLoadModule), &info) || !info.dli_fname) return "";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

Module* ModuleAt(std::uint16_t handle) {
  ModuleTable& t = Modules();
  if (handle >= t.slots.size() || !t.slots[handle].used) return nullptr;
  return &t.slots[handle];
}

Module& Self() {
  ModuleTable& t = Modules();
  if (t.slots.empty()) t.slots.emplace_back();
  Module& self = t.slots[0];
  if (!self.used) {
    self.used = true;
    self.path = FindOwnFile();
  }
  return self;
}

}  // namespace dosres

using namespace dosres;

extern "C" {

int DosLoadModule(char* errorText, std::uint32_t errorSize, const char* moduleName, std::uint16_t* handle) {
  static constexpr char kLoadFailed[] = "Load Failed:";
  void* lib = moduleName && handle ? ::dlopen(moduleName, RTLD_LAZY) : nullptr;
  if (!lib && moduleName && handle && !std::strchr(moduleName, '/')) {
    // The library's run path ($ORIGIN) puts its own directory in that
    // search; a dlopen interposed by a sanitizer runtime searches as its
    // own caller instead, so the directory is tried here explicitly.
    const std::string dir = OwnDirectory();
    if (!dir.empty()) lib = ::dlopen((dir + moduleName).c_str(), RTLD_LAZY);
  }
  ModuleTable& t = Modules();
  Self();
  if (lib && t.slots.size() > UINT16_MAX) {
    ::dlclose(lib);
    lib = nullptr;
  }
  if (!lib) {
    if (errorText && errorSize) {
      std::size_t n = std::min<std::size_t>(errorSize - 1, sizeof kLoadFailed - 1);
      std::memcpy(errorText, kLoadFailed, n);
      errorText[n] = '\0';
    }
    return -1;
  }
  Module m;
  m.used = true;
  m.path = moduleName;
  m.loader = lib;
  t.slots.push_back(std::move(m));
  *handle = static_cast<std::uint16_t>(t.slots.size() - 1);
  return 0;
}

int DosQueryProcAddr(std::uint16_t handle, std::uint32_t, const char* entryName, void** address) {
  if (!address) return -1;
  *address = nullptr;
  Module* m = ModuleAt(handle);
  if (!m || !m->loader || !entryName) return -1;
  *address = ::dlsym(m->loader, entryName);
  return *address ? 0 : -1;
}

int DosFreeModule(std::uint16_t handle) {
  if (handle == 0) return 0;
  Module* m = ModuleAt(handle);
  if (!m) return -1;
  int rc = m->loader ? ::dlclose(m->loader) : 0;
  if (rc == 0) *m = Module{};
  return rc;
}

int DosQueryModuleHandle(const char* moduleName, std::uint16_t* handle) {
  if (!moduleName || !handle) return -1;
  if (std::strcmp(moduleName, kResCVSDLLName) == 0) {
    Self();
    *handle = 0;
    return 0;
  }
  ModuleTable& t = Modules();
  for (std::size_t i = 0; i < t.slots.size(); ++i) {
    const Module& m = t.slots[i];
    if (!m.used) continue;
    std::size_t slash = m.path.rfind('/');
    std::string base = slash == std::string::npos ? m.path : m.path.substr(slash + 1);
    if (base == moduleName) {
      *handle = static_cast<std::uint16_t>(i);
      return 0;
    }
  }
  return -1;
}

int DosGetCP(std::uint16_t* codePage) {
  if (!codePage) return -1;
  *codePage = CSID_ASCII;  // the charset id of the platform's code page
  return 0;
}

int DosGetLocale(char locale[32]) {
  if (!locale) return -1;
  const char* lang = std::getenv("LANG");
  if (!lang) lang = "C";
  std::strncpy(locale, lang, 31);
  locale[31] = '\0';
  return 0;
}

}  // extern "C"

namespace dosres {
void ResetForTest() {
  for (Module& m : Modules().slots)
    if (m.loader) ::dlclose(m.loader);
  Modules().slots.clear();
}
}  // namespace dosres

// Where the server is: the program directory (where the program file
// "tavorn" is found in PATH or LD_LIBRARY_PATH), the data directory (the core's, holding
// "tavorn.ini") and the kit directory the installer runs from.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ins.h"
#include "osenv.h"
#include "osprog.h"

namespace {

// The absolute, resolved form of a directory; "" when it cannot be resolved.
std::string RealDirectory(const std::string& dir) {
  char real[PATH_MAX];
  if (!realpath(dir.empty() ? "." : dir.c_str(), real)) return "";
  return real;
}

// The directory part of a path found, made absolute, with a trailing '/'.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string real = RealDirectory(dir);
  if (real.empty()) return "";
  if (real.back() != '/') real += '/';
  return real;
}

// A directory kept only when it fits; a cut one would name another place.
std::string Kept(const std::string& dir) { return dir.size() <= INS_DIR_MAX ? dir : ""; }

}  // namespace

namespace {

bool Readable(const char* path) { return access(path, R_OK) == 0; }

// The server's program: a regular file that may be run.  A directory of
// that name (the program directory itself, seen from its parent) is not it.
bool ProgramFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

std::size_t SearchPath(const char* list, const char* fileName, std::string* result) {
  return SearchPath(list, fileName, result, Readable);
}

std::size_t SearchPath(const char* list, const char* fileName, std::string* result,
                       bool (*accept)(const char* path)) {
  result->clear();
  if (!fileName || !*fileName) return 0;
  std::string found;
  if (accept(fileName)) {
    found = fileName;
  } else if (list) {
    const std::string copy = list;  // searched on a copy; the environment stays as it is
    std::size_t start = 0;
    while (start <= copy.size()) {
      std::size_t colon = copy.find(':', start);
      if (colon == std::string::npos) colon = copy.size();
      const std::string dir = copy.substr(start, colon - start);
      start = colon + 1;
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + fileName;
      if (accept(candidate.c_str())) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty()) return 0;
  // A name found in the current directory or through a relative element is
  // made absolute: the files are copied to wherever this names.
  const std::string dir = DirectoryOf(found);
  if (dir.empty()) return 0;
  *result = dir + found.substr(found.rfind('/') == std::string::npos ? 0 : found.rfind('/') + 1);
  return result->size();
}

const std::string& FINDTAVORNDIR() {
  static const std::string dir = [] {
    std::string found;
    if (!SearchPath(std::getenv("PATH"), "tavorn", &found, ProgramFile) &&
        !SearchPath(std::getenv("LD_LIBRARY_PATH"), "tavorn", &found, ProgramFile))
      return std::string();
    return Kept(found.substr(0, found.rfind('/') + 1));
  }();
  return dir;
}

const std::string& FINDDATADIR() {
  static const std::string dir = []() -> std::string {
    const char* data = OSGetDataDirectory();
    if (!data[0]) return "";
    std::string real = RealDirectory(data);
    if (real.empty()) return "";
    if (real.back() != '/') real += '/';
    // A server that is set up has its "tavorn.ini" there.
    struct stat st;
    if (stat((real + "tavorn.ini").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return Kept(real);
  }();
  return dir;
}

const std::string& InsKitDirectory() {
  static const std::string dir = [] {
    std::string real = RealDirectory(OSGetProgramDirectory());
    if (!real.empty() && real.back() != '/') real += '/';
    return real;
  }();
  return dir;
}

bool InsInsideKit(const std::string& dir) {
  const std::string kit = InsKitDirectory();
  std::string real = RealDirectory(dir);
  if (kit.empty() || real.empty()) return true;  // cannot tell: refuse
  if (real.back() != '/') real += '/';
  return real.compare(0, kit.size(), kit) == 0;
}

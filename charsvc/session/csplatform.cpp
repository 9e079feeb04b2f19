// Path helpers of the table library's shared-memory variant (see
// csplatform.h).
#include "csplatform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Pure string work on terminated byte paths, with fixed stack buffers and no shared state. A path
// is first made absolute, then squashed in place, and only a result that fits is copied to the
// caller. The hash of a path plus a number gives the text of a share name.
constexpr std::size_t kMaxPath = 4096;
}

wpkSTRStatus wpSTRISquashPathname(char* path) {
  if (!path) return wpkSTRBadPath;
  const bool absolute = path[0] == '/';
  // Component starts of the output, to drop the last one at "..".
  std::size_t starts[kMaxPath / 2];
  std::size_t depth = 0, out = absolute ? 1 : 0;
  const std::size_t len = std::strlen(path);
  // The limit also bounds starts: 4095 characters hold at most 2048 one-letter components, which
  // is the array's size.
  if (len >= kMaxPath) return wpkSTRBadPath;
  for (std::size_t i = absolute ? 1 : 0; i <= len;) {
    std::size_t end = i;
    while (end < len && path[end] != '/') ++end;
    const std::size_t n = end - i;
    if (n == 1 && path[i] == '.') {
      // dropped
    } else if (n == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (depth == 0) return wpkSTRBadPath;
      // The saved start lies before the separator, so the slash goes too: in "/a/b/../c" the ".."
      // takes out from 4 back to 2, and "c" then gives "/a/c".
      out = starts[--depth];
    } else if (n > 0) {
      starts[depth++] = out;
      if (out > (absolute ? 1u : 0u)) path[out++] = '/';
      std::memmove(path + out, path + i, n);
      out += n;
    }
    i = end + 1;
  }
  path[out] = 0;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRIGetFullPath(const char* path, char* out, std::size_t size) {
  if (!path || !out || size == 0) return wpkSTRBadPath;
  char full[kMaxPath];
  if (path[0] == '/') {
    if (std::strlen(path) >= sizeof full) return wpkSTRBadPath;
    std::strcpy(full, path);
  } else {
    char cwd[kMaxPath];
    if (!getcwd(cwd, sizeof cwd)) return wpkSTRBadPath;
    std::size_t c = std::strlen(cwd);
    const std::size_t n = std::strlen(path);
    if (c + 1 + n >= sizeof full) return wpkSTRBadPath;
    std::memcpy(full, cwd, c);
    if (c == 0 || cwd[c - 1] != '/') full[c++] = '/';
    std::memcpy(full + c, path, n + 1);
  }
  // The size is tested after squashing, so a long path whose squashed form is short still fits;
  // out is written only on success.
  if (wpSTRISquashPathname(full) != wpkSTRSuccess || std::strlen(full) >= size) return wpkSTRBadPath;
  std::strcpy(out, full);
  return wpkSTRSuccess;
}

std::uint32_t wpSTRIHashBuffer(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t h = *p;
  for (; *p; ++p) h = *p + h * 511u;
  return h;
}

void wpSTRIMakeShareName(const char* path, std::uint32_t number, char out[16]) {
  // The name fills out exactly: 7 characters, 8 hex digits and the terminator. Path "A" hashes to
  // 65 + 65 * 511 = 33280, so number 1 gives "-KRVCS-00008201".
  std::snprintf(out, 16, "-KRVCS-%08X", static_cast<unsigned>(wpSTRIHashBuffer(path) + number));
}

wpkSTRStatus wpSTRISharedMemFree(void* block) {
  std::free(block);
  return wpkSTRSuccess;
}
wpkSTRStatus wpSTRIFreeSharedTableMemory(void* block) { return wpSTRISharedMemFree(block); }

// The library's resources: reading a resource file (records of a type, an
// ordinal id, flags, a size and the data; string tables in blocks of 16
// length-prefixed strings), looking resources up, and resolving the escapes
// of resource strings.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dosmod_internal.h"

namespace dosres {

namespace {

constexpr std::uint8_t kOrdinalMarker = 0xFF;
constexpr std::size_t kHeadLength = 4;   // type marker, type id, name marker
constexpr std::size_t kRestLength = 8;   // name id, flags, size
constexpr std::size_t kMaxResourceFile = 16u << 20;  // far above any real one
constexpr std::uint32_t kStringsPerBlock = 16;

std::uint32_t Get16(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t Get32(const std::vector<char>& b, std::size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
}

// The resource file beside the library: its directory (the current one
// when the path has none), then res/C/wpcvs.res.
std::string ResourcePath(const std::string& modulePath) {
  std::size_t slash = modulePath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : modulePath.substr(0, slash);
  return dir + "/res/C/wpcvs.res";
}

// The resource of that type and id, read from the module's file on first use.
const Resource* Find(std::uint16_t handle, std::uint32_t type, std::uint32_t id, int* slot) {
  Module* m = handle == 0 ? &Self() : ModuleAt(handle);
  if (!m || m->path.empty()) return nullptr;
  if (!m->resourcesRead) {
    std::vector<Resource> read;
    if (!ReadResourceFile(ResourcePath(m->path), &read)) return nullptr;  // tried again next time
    m->resources = std::move(read);
    m->resourcesRead = true;
  }
  type &= 0xFF;
  for (const Resource& r : m->resources) {
    if (r.type != type) continue;
    if (type == kResTypeString) {
      if (id < r.id || id >= r.id + kStringsPerBlock) continue;
      // The first block that covers the id answers; an empty slot is absent.
      *slot = r.stringAt[id - r.id];
      return *slot < 0 ? nullptr : &r;
    }
    if (r.id == id) return &r;
  }
  return nullptr;
}

}  // namespace

bool ReadResourceFile(const std::string& path, std::vector<Resource>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff total = in.tellg();
  if (total < 0 || static_cast<std::size_t>(total) > kMaxResourceFile) return false;
  in.seekg(0);
  std::vector<char> file(static_cast<std::size_t>(total));
  if (!file.empty() && !in.read(file.data(), total)) return false;
  for (std::size_t at = 0; file.size() - at >= kHeadLength;) {
    if (static_cast<std::uint8_t>(file[at + 3]) != kOrdinalMarker) {
      std::fputs("    Resource ID is of type string\n", stdout);
      at += kHeadLength;
      continue;
    }
    if (file.size() - at - kHeadLength < kRestLength) {
      std::fputs("EOF\n", stdout);
      break;
    }
    Resource r;
    r.type = Get16(file, at + 1) & 0xFF;
    std::uint32_t nameId = Get16(file, at + 4);
    std::uint32_t size = Get32(file, at + 8);
    at += kHeadLength + kRestLength;
    if (size > file.size() - at) return false;  // data cut short
    r.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    std::fill(std::begin(r.stringAt), std::end(r.stringAt), -1);
    if (r.type == kResTypeString) {
      if (nameId == 0) continue;  // blocks are numbered from 1
      r.id = (nameId - 1) * kStringsPerBlock;
      // Each string must lie wholly within its block's data.
      std::size_t off = 0;
      for (std::uint32_t i = 0; i < kStringsPerBlock && off < size; ++i) {
        std::size_t len = static_cast<std::uint8_t>(r.data[off]);
        if (off + 1 + len > size) break;
        r.stringAt[i] = static_cast<int>(off);
        off += 1 + len;
      }
    } else {
      r.id = nameId;
    }
    out->push_back(std::move(r));
  }
  return true;
}

std::uint32_t ResolveEscapes(char* t, std::uint32_t n) {
  std::uint32_t i = 0, o = 0;
  auto digits = [&](std::uint32_t j, int base) {
    unsigned value = 0;
    while (j < n && (base == 16 ? std::isxdigit(static_cast<unsigned char>(t[j]))
                                : std::isdigit(static_cast<unsigned char>(t[j])))) {
      char c = t[j++];
      unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
      value = value * base + d;  // octal digits shift by three bits each, 8 and 9 included
    }
    t[o++] = static_cast<char>(value & 0xFF);
    i = j;
  };
  while (i < n) {
    if (t[i] != '\\' || i + 1 >= n) {
      t[o++] = t[i++];
      continue;
    }
    char d = t[i + 1];
    switch (d) {
      case 'n': t[o++] = 10; i += 2; break;
      case 'r': t[o++] = 13; i += 2; break;
      case 't': t[o++] = 9; i += 2; break;
      case 'b': t[o++] = 8; i += 2; break;
      case '0':
        if (i + 2 < n && (t[i + 2] == 'x' || t[i + 2] == 'X'))
          digits(i + 3, 16);
        else
          digits(i + 1, 8);
        break;
      default:
        if (d >= '1' && d <= '9') {
          digits(i + 1, 8);
        } else {
          t[o++] = d;  // a backslash, or any other character, stands for itself
          i += 2;
        }
    }
  }
  return o;
}

}  // namespace dosres

using namespace dosres;

extern "C" {

int DosGetResource(std::uint16_t handle, std::uint32_t type, std::uint32_t id, void** data) {
  if (!data) return -1;
  *data = nullptr;
  int slot = -1;
  const Resource* r = Find(handle, type, id, &slot);
  if (!r) return -1;
  if (r->type == kResTypeString) {
    std::uint32_t len = static_cast<std::uint8_t>(r->data[slot]);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return -1;
    std::memcpy(copy, r->data.data() + slot + 1, len);
    copy[ResolveEscapes(copy, len)] = '\0';
    *data = copy;
    return 0;
  }
  void* copy = std::malloc(r->data.empty() ? 1 : r->data.size());
  if (!copy) return -1;
  if (!r->data.empty()) std::memcpy(copy, r->data.data(), r->data.size());
  *data = copy;
  return 0;
}

int DosQueryResourceSize(std::uint16_t handle, std::uint32_t type, std::uint32_t id, std::uint32_t* size) {
  if (!size) return -1;
  int slot = -1;
  const Resource* r = Find(handle, type, id, &slot);
  if (!r) return -1;
  *size = r->type == kResTypeString ? static_cast<std::uint8_t>(r->data[slot])
                                    : static_cast<std::uint32_t>(r->data.size());
  return 0;
}

int DosFreeResource(void* data) {
  std::free(data);
  return 0;
}

}  // extern "C"

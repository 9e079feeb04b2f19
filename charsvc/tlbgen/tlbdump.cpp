// tlbdump: a strict reader of the table library file.
//
//   tlbdump FILE             the file header and every table header
//   tlbdump --check FILE     checks every offset, size and count, each block
//                            against its header and the collation parameters;
//                            exits 1 naming the first fault
//   tlbdump --map N FILE     every key and value table N holds, one per line:
//                            "D KEY VALUE" (hex; D is 1 for the descriptor at
//                            108 or, in a translation table, the one from the
//                            first charset, 2 for the one from the second);
//                            where subtables overlap the first one wins
// Every error is a message on stderr and a non-zero exit: 2 for a command
// line it cannot use (with the usage) or a table it does not have, 1 for a
// file it cannot read or that fails the check.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tlb_check.h"
#include "tlb_format.h"

namespace {

using Image = std::vector<std::uint8_t>;

// The whole file at path; false with errno's reason in *why when it cannot
// be read (a directory opens but fails its first read).
bool read_file(const char* path, Image* out, std::string* why) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool failed = std::ferror(in) != 0;
  if (failed) *why = std::strerror(errno);
  std::fclose(in);
  return !failed;
}

std::string text(const std::uint8_t* p, std::size_t room) {
  std::size_t n = 0;
  while (n < room && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

struct Table {
  std::size_t header, block;
};

// Headers and blocks of a file that passed the check.
std::vector<Table> tables(const Image& f) {
  std::size_t n = tlb::tlb_get_u16(&f[tlb::kFileCountOffset]);
  std::size_t h = tlb::tlb_get_u16(&f[tlb::kFileHeaderSize1Offset]) + tlb::tlb_get_u16(&f[tlb::kFileHeaderSize2Offset]);
  std::vector<Table> t;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t hdr = tlb::kFileHeadersOffset + i * h, block = 0;
    tlb::block_of_header(f.data(), f.size(), hdr, &block);
    t.push_back({hdr, block});
  }
  return t;
}

// Beyond the library's own check: each header agrees with its block's
// fixed fields, and no two headers share a block.
bool check_more(const Image& f, std::string* why) {
  std::set<std::size_t> blocks;
  for (const Table& t : tables(f)) {
    std::uint16_t cls = tlb::tlb_get_u16(&f[t.header + tlb::kHdrClass]);
    std::size_t fixed = cls == tlb::kClassXlate ? tlb::kHdrFirstDescriptor : tlb::kHdrDescriptor;
    if (std::memcmp(&f[t.header], &f[t.block], fixed) != 0) {
      *why = "header " + std::to_string(t.header) + " differs from its block";
      return false;
    }
    if (!blocks.insert(t.block).second) {
      *why = "two headers name block " + std::to_string(t.block);
      return false;
    }
  }
  return true;
}

int check(const Image& f, const char* path) {
  tlb::CheckFailure why;
  if (!tlb::check_file(f.data(), f.size(), &why)) {
    std::fprintf(stderr, "%s: %s at offset %zu\n", path, why.what, why.offset);
    return 1;
  }
  std::string more;
  if (!check_more(f, &more)) {
    std::fprintf(stderr, "%s: %s\n", path, more.c_str());
    return 1;
  }
  std::printf("%s: %zu tables, all offsets, sizes and counts inside the file\n", path, tables(f).size());
  return 0;
}

void print_descriptor(const Image& f, std::size_t desc, const char* label) {
  std::printf("  %s: output kind 0x%02X, action %u, subtables:", label, f[desc + tlb::kDescOutputKind], f[desc + tlb::kDescAction]);
  std::size_t s = desc + tlb::tlb_get_u16(&f[desc + tlb::kDescFirstSubtable]);
  int guard = 0;
  while (guard++ < 100000) {
    std::printf(" %u", f[s + tlb::kSubType]);
    std::uint16_t next = tlb::tlb_get_u16(&f[s + tlb::kSubNext]);
    if (!next || f[s + tlb::kSubType] > tlb::kSubTypeMax) break;
    s += next;
  }
  std::printf("\n");
}

int print(const Image& f) {
  std::size_t n = tlb::tlb_get_u16(&f[tlb::kFileCountOffset]);
  std::printf("magic 0x%04X, %zu tables, header size %u + %u\n", tlb::tlb_get_u16(&f[tlb::kFileMagicOffset]), n,
              tlb::tlb_get_u16(&f[tlb::kFileHeaderSize1Offset]), tlb::tlb_get_u16(&f[tlb::kFileHeaderSize2Offset]));
  int number = 0;
  for (const Table& t : tables(f)) {
    const std::uint8_t* h = &f[t.header];
    std::uint16_t cls = tlb::tlb_get_u16(h + tlb::kHdrClass);
    std::printf("table %d \"%s\": class %u, charset %u, revision %u, countries \"%s\", languages \"%s\", block at %zu\n",
                ++number, text(h + tlb::kHdrName, tlb::kNameSize).c_str(), cls, tlb::tlb_get_u16(h + tlb::kHdrCharset),
                tlb::tlb_get_u16(h + tlb::kHdrRevision), text(h + tlb::kHdrCountries, tlb::kLocaleListSize).c_str(),
                text(h + tlb::kHdrLanguages, tlb::kLocaleListSize).c_str(), t.block);
    std::printf("  converter set %u, parameter %u", tlb::tlb_get_u16(h + tlb::kHdrConverterSet),
                tlb::tlb_get_u16(h + tlb::kHdrConverterParam));
    if (cls == tlb::kClassXlate) {
      std::printf(", second \"%s\" charset %u, ASCII through the table %u\n", text(h + tlb::kHdrSecondName, tlb::kNameSize).c_str(),
                  tlb::tlb_get_u16(h + tlb::kHdrSecondCharset), h[tlb::kHdrAsciiThrough]);
      print_descriptor(f, t.block + tlb::kHdrFirstDescriptor, "from the first charset");
      print_descriptor(f, t.block + tlb::tlb_get_u32(&f[t.block + tlb::kHdrSecondDescOffset]), "from the second charset");
    } else {
      if (cls == tlb::kClassCollation) {
        std::printf(", collation parameters");
        for (std::size_t i = 0; i < tlb::kCollParamsSize; ++i) std::printf(" %u", h[tlb::kHdrCollParams + i]);
      }
      std::printf("\n");
      print_descriptor(f, t.block + tlb::kHdrDescriptor, "lookup");
    }
  }
  return 0;
}

void print_value(const std::uint8_t* v, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) std::printf("%02X", v[i]);
}

void map_descriptor(const Image& f, std::size_t desc, int which) {
  std::set<std::uint32_t> seen;
  std::size_t s = desc + tlb::tlb_get_u16(&f[desc + tlb::kDescFirstSubtable]);
  for (;;) {
    const std::uint8_t type = f[s + tlb::kSubType];
    const std::size_t size = tlb::kind_size(f[s + tlb::kSubEntryKind]);
    const std::uint8_t* data = &f[s + tlb::tlb_get_u16(&f[s + tlb::kSubData])];
    const std::uint32_t a = tlb::tlb_get_u32(&f[s + tlb::kSubLow]), b = tlb::tlb_get_u32(&f[s + tlb::kSubHigh]);
    auto emit = [&](std::uint32_t key, const std::uint8_t* v) {
      if (!seen.insert(key).second) return;
      std::printf("%d %X ", which, key);
      print_value(v, size);
      std::printf("\n");
    };
    if (type == tlb::kSubDirectArray) {
      for (std::uint64_t k = a; k <= b; ++k) emit(static_cast<std::uint32_t>(k), data + (k - a) * size);
    } else if (type == tlb::kSubSortedSearch) {
      std::uint16_t count = tlb::tlb_get_u16(&f[s + tlb::kSubCount]);
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data + std::size_t(i) * b;
        std::uint32_t key = 0;
        for (std::uint32_t j = 0; j < a && j < 4; ++j) key = (key << 8) | e[j];
        emit(key, e + a);
      }
    } else if (type == tlb::kSubRangeValue) {
      for (std::uint64_t k = a; k <= b; ++k) emit(static_cast<std::uint32_t>(k), data);
    } else if (type == tlb::kSubRangeComputed) {
      std::printf("%d computed %X-%X operation %u\n", which, a, b, f[s + tlb::kSubOperation]);
    }
    std::uint16_t next = tlb::tlb_get_u16(&f[s + tlb::kSubNext]);
    if (!next || type > tlb::kSubTypeMax) break;
    s += next;
  }
}

int map(const Image& f, int number) {
  std::vector<Table> t = tables(f);
  if (number < 1 || static_cast<std::size_t>(number) > t.size()) {
    std::fprintf(stderr, "tlbdump: no table %d\n", number);
    return 2;
  }
  const Table& tb = t[number - 1];
  if (tlb::tlb_get_u16(&f[tb.block + tlb::kHdrClass]) == tlb::kClassXlate) {
    map_descriptor(f, tb.block + tlb::kHdrFirstDescriptor, 1);
    map_descriptor(f, tb.block + tlb::tlb_get_u32(&f[tb.block + tlb::kHdrSecondDescOffset]), 2);
  } else {
    map_descriptor(f, tb.block + tlb::kHdrDescriptor, 1);
  }
  return 0;
}

enum class Mode { kPrint, kCheck, kMap };

struct Command {
  Mode mode = Mode::kPrint;
  int table = 0;  // for kMap
  const char* path = nullptr;
};

int usage() {
  std::fprintf(stderr, "usage: tlbdump [--check | --map N] FILE\n");
  return 2;
}

// Reads the words after the program name into *cmd; 0 when they make a
// command, else the exit value after printing why.  An option where the
// file belongs is not taken for a file name.
int parse_command(int argc, char** argv, Command* cmd) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--check") == 0) {
    cmd->mode = Mode::kCheck;
    ++i;
  } else if (i < argc && std::strcmp(argv[i], "--map") == 0) {
    cmd->mode = Mode::kMap;
    if (++i >= argc) return usage();
    const char* word = argv[i++];
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(word, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(word[0])) || *end || errno || n > INT_MAX) {
      std::fprintf(stderr, "tlbdump: --map takes a table number, not \"%s\"\n", word);
      return 2;
    }
    cmd->table = static_cast<int>(n);
  }
  if (i != argc - 1 || argv[i][0] == '-') return usage();
  cmd->path = argv[i];
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Command cmd;
  if (int rc = parse_command(argc, argv, &cmd)) return rc;
  const char* path = cmd.path;
  Image f;
  std::string why_not;
  if (!read_file(path, &f, &why_not)) {
    std::fprintf(stderr, "%s: cannot be read: %s\n", path, why_not.c_str());
    return 1;
  }
  // Nothing is printed from a file that fails the check.
  if (cmd.mode == Mode::kCheck) return check(f, path);
  tlb::CheckFailure why;
  if (!tlb::check_file(f.data(), f.size(), &why)) {
    std::fprintf(stderr, "%s: %s at offset %zu\n", path, why.what, why.offset);
    return 1;
  }
  return cmd.mode == Mode::kMap ? map(f, cmd.table) : print(f);
}

// csconv: converts a file or standard input from one charset to another
// through libcharsvc, as iconv does, for people and tests.
//
//   csconv -f CHARSET -t CHARSET [FILE]
//
// Charsets are named as the charset registry (charsets.def) spells their
// MIME names and aliases, plus "iso-2022-kr", "kmbcs" and "ucs-2".  A character the target charset cannot carry, input the source
// charset cannot read and a character cut short by the end of the input
// are errors that name their byte offset in the input; the exit status is
// then 1 (2 for usage and file errors).  The table library is searched for
// as the library does, and then beside the program.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "charsets.h"
#include "csconv_stream.h"
#include "cstlb.h"
#include "tlb_format.h"

namespace {

constexpr int kExitConversion = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kReadBytes = 64 * 1024;

// Names csconv takes beside the MIME names of the charset registry: the
// KMBCS and UCS-2 of the library's own sessions, and ISO-2022-KR, which has
// no MIME table row (the Korean module converts it itself).
struct CharsetName {
  const char* name;
  CSID charset;
};
const CharsetName kOtherNames[] = {
    {"iso-2022-kr", CSID_ISO2022KR},
    {"kmbcs", CSID_KMBCS},
    {"ucs-2", CSID_UCS2},
};

// The charset named, any case: a MIME name or alias of the registry, or
// one of the other names above.
bool CharsetOf(const char* name, CSID* charset) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CharsetRow& row : kCharsetRows)
    for (int i = 0; i < kCharsetMaxMimeNames && row.mimeNames[i] != nullptr; ++i)
      if (lower == row.mimeNames[i]) {
        *charset = row.id;
        return true;
      }
  for (const CharsetName& n : kOtherNames)
    if (lower == n.name) {
      *charset = n.charset;
      return true;
    }
  return false;
}

// Names the table library beside the program, after the library's own
// search list (LD_LIBRARY_PATH, PATH, ./, KORVEL_CLS).
void AlsoSearchBesideProgram() {
  static char path[PATH_MAX + sizeof tlb::kFileName];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0 || n >= PATH_MAX) return;
  path[n] = 0;
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return;
  std::memcpy(slash + 1, tlb::kFileName, sizeof tlb::kFileName);
  const char* names[] = {path, nullptr};
  wpSTRSetTLBPath(names, kTLBSearchPlatformFirst);
}

int Usage() {
  std::fprintf(stderr, "usage: csconv -f CHARSET -t CHARSET [FILE]\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const char* from = nullptr;
  const char* to = nullptr;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) from = argv[++i];
    else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) to = argv[++i];
    else if (file == nullptr && argv[i][0] != '-') file = argv[i];
    else return Usage();
  }
  CSID fromCs = 0, toCs = 0;
  if (from == nullptr || to == nullptr) return Usage();
  if (!CharsetOf(from, &fromCs)) {
    std::fprintf(stderr, "csconv: unknown charset %s\n", from);
    return kExitUsage;
  }
  if (!CharsetOf(to, &toCs)) {
    std::fprintf(stderr, "csconv: unknown charset %s\n", to);
    return kExitUsage;
  }
  const int in = file != nullptr ? open(file, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (in < 0) {
    std::fprintf(stderr, "csconv: cannot read %s: %s\n", file, std::strerror(errno));
    return kExitUsage;
  }
  AlsoSearchBesideProgram();
  CsconvStream stream(fromCs, toCs, [](std::span<const std::uint8_t> text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  });
  if (!stream.Open()) {
    std::fprintf(stderr, "csconv: the table library is not available\n");
    return kExitUsage;
  }
  // The input is read and translated piece by piece; text before a block
  // that cannot be translated has been written by then, as iconv does.
  static std::uint8_t chunk[kReadBytes];
  CsconvStream::Result r;
  int readError = 0;
  for (;;) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = errno;
    if (n <= 0) break;
    r = stream.Feed(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    if (r.outcome != CsconvStream::Outcome::kOk) break;
  }
  if (file != nullptr) close(in);
  if (readError != 0) {
    std::fprintf(stderr, "csconv: cannot read %s: %s\n", file ? file : "standard input", std::strerror(readError));
    return kExitUsage;
  }
  if (r.outcome == CsconvStream::Outcome::kOk) r = stream.Finish();
  std::fflush(stdout);  // what was converted comes before any message
  if (r.outcome == CsconvStream::Outcome::kUnmapped) {
    std::fprintf(stderr, "csconv: cannot convert the character at byte offset %ld from %s to %s\n", r.offset, from,
                 to);
    return kExitConversion;
  }
  if (r.outcome == CsconvStream::Outcome::kIncomplete) {
    std::fprintf(stderr, "csconv: incomplete character or shift sequence at byte offset %ld (end of the input)\n",
                 r.offset);
    return kExitConversion;
  }
  if (r.outcome == CsconvStream::Outcome::kFailed && !stream.SinkFailed()) {
    std::fprintf(stderr, "csconv: cannot convert %s to %s (status 0x%X)\n", from, to, r.status);
    return kExitUsage;
  }
  return std::fflush(stdout) == 0 && !stream.SinkFailed() ? 0 : kExitUsage;
}

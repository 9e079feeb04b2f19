// csconv: converts a file or standard input from one charset to another
// through libcharsvc, as iconv does, for people and tests.
//
//   csconv -f CHARSET -t CHARSET [FILE]
//
// Charsets are named as the MIME charset tables spell them, plus "kmbcs" and
// "ucs-2".  A character the target charset cannot carry is an error that
// names its byte offset in the input; the exit status is then 1 (2 for
// usage and file errors).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "csxlatecopy.h"
#include "cssession.h"

namespace {

constexpr int kExitConversion = 1;
constexpr int kExitUsage = 2;
constexpr std::uint16_t kNoSubstitution = 0x0004;

struct CharsetName {
  const char* name;
  CSID charset;
};
const CharsetName kCharsets[] = {
    {"us-ascii", 31},    {"ascii", 31},         {"iso-8859-1", 32},  {"iso-8859-2", 33},      {"iso-8859-3", 34},
    {"iso-8859-4", 35},  {"iso-8859-5", 36},    {"iso-8859-6", 37},  {"iso-8859-7", 38},      {"iso-8859-8", 39},
    {"iso-8859-9", 40},  {"koi8-r", 3308},      {"utf-8", 171},      {"utf-7", 170},          {"iso-2022-jp", 3277},
    {"shift_jis", 18},   {"shift-jis", 18},     {"euc-jp", 3301},    {"euc-kr", 24},          {"ks_c_5601-1987", 24},
    {"iso-2022-kr", 3303}, {"big5", 26},        {"gbk", 27},         {"gb2312", 27},          {"euc-tw", 3302},
    {"kmbcs", 256},      {"ucs-2", 160},
};

bool CharsetOf(const char* name, CSID* charset) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CharsetName& n : kCharsets)
    if (lower == n.name) {
      *charset = n.charset;
      return true;
    }
  return false;
}

// The source bytes left when the first character the target could not
// take was met (the translation runs in the binary form, which counts bytes).
constexpr long kNoneUnmapped = -1;
long g_bytesLeftAtUnmapped = kNoneUnmapped;

wpkSTRStatus RecordUnmapped(QNO_INFO*, QNO_INFO*, std::uint8_t*, std::uint32_t, const std::uint8_t**,
                            std::uint32_t left, std::uint32_t, std::uint32_t, wptSTRDetailStructTag*, std::uint16_t) {
  if (g_bytesLeftAtUnmapped == kNoneUnmapped) g_bytesLeftAtUnmapped = left;
  return 0xFFFF;  // not handled: the engine drops the character
}

// Translates text (bytes) between two sessions, growing the output until
// it fits.  Sets *unmapped to the byte offset of the first character the
// target lacks, or -1.
wpkSTRStatus Translate(wpSTRSession dst, wpSTRSession src, const std::vector<std::uint8_t>& text,
                       std::vector<std::uint8_t>* out, long* unmapped) {
  wpSTRSetCallbackFunction(dst, kCBUserFallback, reinterpret_cast<const void*>(&RecordUnmapped), 0);
  std::uint32_t size = static_cast<std::uint32_t>(text.size() * 4 + 16);
  wpkSTRStatus st = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out->assign(size, 0);
    g_bytesLeftAtUnmapped = kNoneUnmapped;
    wptSTRDetailStructTag d{};
    st = wpSTRnCpyXlateDefault(dst, src, reinterpret_cast<char*>(out->data()), size,
                               reinterpret_cast<const char*>(text.data()), static_cast<std::uint32_t>(text.size()), 1,
                               kNoSubstitution | 0x0020, &d);
    if (st == 0x601) {
      size = d.outputBytes + 16;
      continue;
    }
    out->resize(st == 0 ? d.outputBytes : 0);
    *unmapped = -1;
    if (g_bytesLeftAtUnmapped != kNoneUnmapped && g_bytesLeftAtUnmapped <= static_cast<long>(text.size()))
      *unmapped = static_cast<long>(text.size()) - g_bytesLeftAtUnmapped;
    else if ((d.resultFlags & 1) != 0)
      *unmapped = static_cast<long>(text.size());  // somewhere in the text; the converter did not say where
    break;
  }
  wpSTRSetCallbackFunction(dst, kCBUserFallback, nullptr, 0);
  return st;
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
  std::FILE* in = file != nullptr ? std::fopen(file, "rb") : stdin;
  if (in == nullptr) {
    std::fprintf(stderr, "csconv: cannot read %s\n", file);
    return kExitUsage;
  }
  std::vector<std::uint8_t> text;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.insert(text.end(), chunk, chunk + n);
  const bool readFailed = std::ferror(in) != 0;
  if (file != nullptr) std::fclose(in);
  if (readFailed) {
    std::fprintf(stderr, "csconv: cannot read %s\n", file ? file : "standard input");
    return kExitUsage;
  }

  wpSTRSession src = 0, dst = 0, ucs2 = 0;
  if (wpSTROpenStrSession(&src, -2, nullptr, fromCs) != 0 || wpSTROpenStrSession(&dst, -2, nullptr, toCs) != 0 ||
      wpSTROpenStrSession(&ucs2, -2, nullptr, 160) != 0) {
    std::fprintf(stderr, "csconv: the table library is not available\n");
    return kExitUsage;
  }
  std::vector<std::uint8_t> out;
  long unmapped = -1;
  wpkSTRStatus st = Translate(dst, src, text, &out, &unmapped);
  if (st == 0x60C && fromCs != 160 && toCs != 160) {
    // No table joins the two charsets: through UCS-2.
    std::vector<std::uint8_t> mid;
    st = Translate(ucs2, src, text, &mid, &unmapped);
    if (st == 0 && unmapped < 0) {
      long midUnmapped = -1;
      st = Translate(dst, ucs2, mid, &out, &midUnmapped);
      if (st == 0 && midUnmapped >= 0) {
        // Back to the source charset for the units before the bad one: its length is the offset.
        std::vector<std::uint8_t> before(mid.begin(), mid.begin() + (midUnmapped & ~1L)), back;
        long ignored = -1;
        unmapped = Translate(src, ucs2, before, &back, &ignored) == 0 ? static_cast<long>(back.size()) : midUnmapped;
      }
    }
  }
  wpSTRCloseStrSession(src);
  wpSTRCloseStrSession(dst);
  wpSTRCloseStrSession(ucs2);
  if (st != 0) {
    std::fprintf(stderr, "csconv: cannot convert %s to %s (status 0x%X)\n", from, to, st);
    return kExitUsage;
  }
  if (unmapped >= 0) {
    std::fprintf(stderr, "csconv: cannot convert the character at byte offset %ld to %s\n", unmapped, to);
    return kExitConversion;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitUsage;
}

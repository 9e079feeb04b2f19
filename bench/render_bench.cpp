// render_bench [--smoke] [SECONDS]: rendering speed of rich-text bodies.
// Generates a body of about 100 KB of stored records (paragraphs of
// prose and 3 x 3 tables, alternating), renders it with
// wpCVSRenderRichTextBody into UTF-8 text parts again and again for
// SECONDS (default 5) and prints the megabytes of rich text rendered per
// second.  --smoke renders a small body once (what CTest runs).
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rtfixture.h"
#include "wpcvs.h"

namespace {

constexpr std::size_t kBodyBytes = 100 * 1024;
constexpr std::size_t kSmokeBodyBytes = 4 * 1024;
constexpr std::size_t kBlockBytes = 1030;  // stored bytes of one generated block
constexpr std::uint16_t kUTF8 = 171;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A deterministic word list, so every run renders the same body.
const char* const kWords[] = {"mail",     "relay",   "groupware", "message", "the",   "of",    "table",
                              "rendered", "columns", "border",    "text",    "lines", "wraps", "a"};

std::string Words(unsigned* seed, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    *seed = *seed * 1103515245u + 12345u;
    if (i) s += ' ';
    s += kWords[(*seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// Fixture source of a body of about `bytes` stored bytes.
std::string GenerateSource(std::size_t bytes) {
  std::string src = "pardef id=4\npardef id=5 just=2 left=2160\n";
  unsigned seed = 1;
  // A block (a paragraph and a table) stores about 1 KB.
  for (std::size_t block = 0; block * kBlockBytes < bytes; ++block) {
    src += "par\nref 5\ntext \"" + Words(&seed, 60) + "\"\n";
    src += "table left=1440 hspace=142 vspace=142\n";
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        int left = 1440 + col * 2840;
        src += "cell row=" + std::to_string(row) + " col=" + std::to_string(col) + " left=" + std::to_string(left) +
               " right=" + std::to_string(left + 2840) + " borders=0xFF\npar\nref 4\ntext \"" + Words(&seed, 6) +
               "\"\n";
      }
    src += "tableend\n";
  }
  return src;
}

int RenderOnce(std::uint32_t session, RTFixtureBody* body, std::size_t* textBytes) {
  BFDesc desc = body->Desc();
  std::uint32_t list = 0;
  if (wpkCVSResult r = wpCVSRenderRichTextBody(session, &desc, kUTF8, 0, &list); r != wpkCVSOK) {
    std::fprintf(stderr, "render_bench: rendering failed with %u\n", r);
    return 1;
  }
  void* view = nullptr;
  wpCVSObjectLock(list, &view);
  const auto* parts = static_cast<const BodyPartList*>(view);
  *textBytes = 0;
  for (std::uint16_t i = 0; i < parts->entries; ++i)
    if (parts->entry[i].data) *textBytes += parts->entry[i].data->size;
  wpCVSObjectUnlock(list);
  wpCVSObjectFree(list);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  double seconds = !smoke && argc > 1 ? std::atof(argv[1]) : 5.0;
  std::uint32_t session = 0;
  if (wpCVSOpenSession(&session) != wpkCVSOK) {
    std::fprintf(stderr, "render_bench: no session (is the table library beside the program?)\n");
    return 1;
  }
  RTFixtureBody body;
  std::string error;
  if (!RTFixtureCompile(session, GenerateSource(smoke ? kSmokeBodyBytes : kBodyBytes), &body, &error)) {
    std::fprintf(stderr, "render_bench: %s\n", error.c_str());
    wpCVSCloseSession(session);
    return 1;
  }
  std::size_t textBytes = 0;
  int rc = RenderOnce(session, &body, &textBytes);
  if (rc == 0 && !smoke) {
    int runs = 0;
    double start = Now(), elapsed = 0;
    while (rc == 0 && elapsed < seconds) {
      rc = RenderOnce(session, &body, &textBytes);
      ++runs;
      elapsed = Now() - start;
    }
    if (rc == 0)
      std::printf("rich text %zu bytes -> text %zu bytes; %d renderings in %.2f s: %.2f MB/s\n", body.bytes.size(),
                  textBytes, runs, elapsed, body.bytes.size() * double(runs) / elapsed / 1e6);
  } else if (rc == 0) {
    std::printf("rich text %zu bytes -> text %zu bytes\n", body.bytes.size(), textBytes);
  }
  wpCVSCloseSession(session);
  return rc;
}

// render_bench [--smoke] [SECONDS]: rendering speed of rich-text bodies.
// Generates each body of its rows, renders it with wpCVSRenderRichTextBody
// into UTF-8 text parts again and again for SECONDS (default 5) and prints
// the megabytes of rich text rendered per second and the time of one
// rendering:
//   tables      about 100 KB of stored records, paragraphs of prose and
//               3 x 3 tables in turn;
//   paragraphs  about 1 MB of short paragraphs: thousands of paragraph
//               definitions first, then one-word paragraphs referring to
//               them in turn (a reference looks its definition up).
// --smoke renders a small body of each row once (what CTest runs).
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "charsets.h"
#include "rtfixture.h"
#include "wpcvs.h"

namespace {

constexpr std::size_t kBodyBytes = 100 * 1024;
constexpr std::size_t kShortParagraphsBytes = 1024 * 1024;
constexpr std::size_t kSmokeBodyBytes = 4 * 1024;
constexpr std::size_t kBlockBytes = 1030;  // stored bytes of one generated block
constexpr std::size_t kPABDefBytes = 72;   // stored bytes of a paragraph definition
constexpr std::size_t kShortParagraphBytes = 20;  // paragraph, reference, one-word text
constexpr unsigned kFirstDefinitionId = 4;
constexpr std::uint16_t kUTF8 = CSID_UTF8;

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

// Fixture source of a body of about `bytes` stored bytes of paragraphs
// and tables.
std::string GenerateTables(std::size_t bytes) {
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

// Fixture source of a body of about `bytes` stored bytes: half of them
// paragraph definitions (indents in turn), half one-word paragraphs that
// refer to the definitions in turn.
std::string GenerateShortParagraphs(std::size_t bytes) {
  const std::size_t definitions = bytes / 2 / kPABDefBytes;
  const std::size_t paragraphs = bytes / 2 / kShortParagraphBytes;
  std::string src;
  for (std::size_t d = 0; d < definitions; ++d) {
    const std::string margin = std::to_string(1440 + (d % 40) * 142);
    src += "pardef id=" + std::to_string(kFirstDefinitionId + d) + " left=" + margin + " first=" + margin + "\n";
  }
  unsigned seed = 1;
  for (std::size_t p = 0; p < paragraphs; ++p)
    src += "par\nref " + std::to_string(kFirstDefinitionId + p % definitions) + "\ntext \"" + Words(&seed, 1) + "\"\n";
  return src;
}

struct Row {
  const char* name;
  std::string (*generate)(std::size_t bytes);
  std::size_t bytes;
};
const Row kRows[] = {
    {"tables", GenerateTables, kBodyBytes},
    {"paragraphs", GenerateShortParagraphs, kShortParagraphsBytes},
};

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
  int rc = 0;
  for (const Row& row : kRows) {
    RTFixtureBody body;
    std::string error;
    if (!RTFixtureCompile(session, row.generate(smoke ? kSmokeBodyBytes : row.bytes), &body, &error)) {
      std::fprintf(stderr, "render_bench: %s: %s\n", row.name, error.c_str());
      rc = 1;
      break;
    }
    std::size_t textBytes = 0;
    int runs = 1;
    double start = Now();
    rc = RenderOnce(session, &body, &textBytes);
    double elapsed = Now() - start;
    if (rc == 0 && !smoke) {
      while (rc == 0 && elapsed < seconds) {
        rc = RenderOnce(session, &body, &textBytes);
        ++runs;
        elapsed = Now() - start;
      }
    }
    if (rc != 0) break;
    std::printf("%-10s rich text %zu bytes -> text %zu bytes; %d renderings in %.2f s: %.2f MB/s, %.3f s each\n",
                row.name, body.bytes.size(), textBytes, runs, elapsed, body.bytes.size() * double(runs) / elapsed / 1e6,
                elapsed / runs);
  }
  wpCVSCloseSession(session);
  return rc;
}

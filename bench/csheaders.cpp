// csheaders: the cost of translating header-sized strings in changing
// charsets, libcharsvc beside iconv(3), in one process.
//
//   csheaders [-n STRINGS] [-r RUNS]
//
// Header strings of about 200 bytes, each in the next charset of a list
// (Latin-1, KOI8-R, Shift-JIS, EUC-JP, ISO-2022-JP, CP949, Big5, GBK), are
// translated to UTF-8 and back, one string at a time: libcharsvc as the
// i18n layer does it (a session kept per charset, every string through a
// UCS-2 session whose translation table changes with the charset, NUL-
// terminated strings in the string form, wpSTRCpyXlateThrough), iconv with iconv_open, iconv and
// iconv_close for each string and with one descriptor kept per charset.
// Prints one line per direction: the strings, their bytes, the median
// seconds of libcharsvc, of iconv opened per string and of iconv kept open,
// and whether all three wrote the same bytes.
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csxlatethrough.h"
#include "cssession.h"

namespace {

constexpr std::size_t kHeaderBytes = 200;
constexpr std::size_t kOutRoom = 4 * 1024;  // a header's UTF-8 or UCS-2 form fits
constexpr int kDefaultStrings = 20000;
constexpr int kDefaultRuns = 5;

struct Charset {
  const char* iconvName;
  CSID csid;
  const char* sample;  // UTF-8 words the header is made of
};
const Charset kCharsets[] = {
    {"ISO-8859-1", CSID_8859_1, "Réunion à Genève, café crème; naïve façade "},
    {"KOI8-R", CSID_KOI8R, "Совещание в пятницу, повестка дня "},
    {"CP932", CSID_SJIS, "会議の議事録 について 東京 "},
    {"EUC-JP", CSID_EUCJP_JA, "会議の議事録 について 東京 "},
    {"ISO-2022-JP", CSID_ISO2022JP, "会議の議事録 について 東京 "},
    {"CP949", CSID_KSC5601, "회의록 안내 서울 본사 "},
    {"BIG5", CSID_BIG5, "會議記錄 通知 台北 "},
    {"GBK", CSID_GB, "会议记录 通知 北京 "},
};

// Converts with iconv in one go; empty on failure.
std::string IconvString(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size(), outLeft = out.size();
  char* o = out.data();
  const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// A header of about kHeaderBytes in the charset, from its sample words.
std::string HeaderIn(const Charset& c, int variant) {
  std::string utf8 = "Subject: " + std::to_string(variant) + " ";
  std::string encoded;
  while (true) {
    const std::string next = IconvString(c.iconvName, "UTF-8", utf8 + c.sample);
    if (next.size() > kHeaderBytes && !encoded.empty()) break;
    utf8 += c.sample;
    encoded = next;
  }
  return encoded;
}

struct Side {
  double seconds = 0;
  std::vector<std::string> outputs;
};

// libcharsvc: sessions kept per charset; each string through UCS-2.
class Library {
 public:
  bool Open() {
    if (wpSTROpenStrSession(&ucs2_, -2, nullptr, CSID_UCS2) != 0 || wpSTROpenStrSession(&utf8_, -2, nullptr, CSID_UTF8) != 0)
      return false;
    for (const Charset& c : kCharsets) {
      wpSTRSession s = 0;
      if (wpSTROpenStrSession(&s, -2, nullptr, c.csid) != 0) return false;
      sessions_.push_back(s);
    }
    return true;
  }
  ~Library() {
    for (wpSTRSession s : sessions_) wpSTRCloseStrSession(s);
    if (ucs2_) wpSTRCloseStrSession(ucs2_);
    if (utf8_) wpSTRCloseStrSession(utf8_);
  }
  // Translates the terminated text from one session to another through
  // UCS-2 (the library may write its source).
  std::size_t Translate(wpSTRSession to, wpSTRSession from, char* text, char* out) {
    std::uint32_t bytes = 0;
    if (wpSTRCpyXlateThrough(to, ucs2_, from, out, kOutRoom, text, &bytes) != 0) return 0;
    return bytes;
  }
  wpSTRSession utf8() const { return utf8_; }
  wpSTRSession session(std::size_t i) const { return sessions_[i]; }

 private:
  wpSTRSession ucs2_ = 0, utf8_ = 0;
  std::vector<wpSTRSession> sessions_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One timed pass over the strings; toUtf8 chooses the direction.
Side RunLibrary(Library& lib, std::vector<std::string>& strings, bool toUtf8, std::size_t charsets) {
  Side side;
  side.outputs.reserve(strings.size());
  char out[kOutRoom];
  const double start = Now();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const wpSTRSession other = lib.session(i % charsets);
    const std::size_t n = toUtf8 ? lib.Translate(lib.utf8(), other, strings[i].data(), out)
                                 : lib.Translate(other, lib.utf8(), strings[i].data(), out);
    side.outputs.emplace_back(out, n);
  }
  side.seconds = Now() - start;
  return side;
}

// iconv: with openPerString a descriptor opened and closed for each string,
// else one kept open per charset (reset after each string).
Side RunIconv(const std::vector<std::string>& strings, bool toUtf8, std::size_t charsets, bool openPerString) {
  Side side;
  side.outputs.reserve(strings.size());
  std::vector<iconv_t> kept;
  for (std::size_t c = 0; c < charsets && !openPerString; ++c)
    kept.push_back(toUtf8 ? iconv_open("UTF-8", kCharsets[c].iconvName) : iconv_open(kCharsets[c].iconvName, "UTF-8"));
  char out[kOutRoom];
  const double start = Now();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const Charset& c = kCharsets[i % charsets];
    iconv_t cd = !openPerString ? kept[i % charsets]
                 : toUtf8       ? iconv_open("UTF-8", c.iconvName)
                                : iconv_open(c.iconvName, "UTF-8");
    char* in = const_cast<char*>(strings[i].data());
    std::size_t inLeft = strings[i].size(), outLeft = sizeof out;
    char* o = out;
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    if (openPerString) iconv_close(cd);
    side.outputs.emplace_back(out, sizeof out - outLeft);
  }
  side.seconds = Now() - start;
  for (iconv_t cd : kept) iconv_close(cd);
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  int count = kDefaultStrings, runs = kDefaultRuns;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-n") == 0) count = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "-r") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::size_t charsets = sizeof kCharsets / sizeof kCharsets[0];
  std::vector<std::string> native, utf8;
  for (int i = 0; i < count; ++i) {
    const Charset& c = kCharsets[static_cast<std::size_t>(i) % charsets];
    native.push_back(HeaderIn(c, i));
    utf8.push_back(IconvString("UTF-8", c.iconvName, native.back()));
    if (native.back().empty() || utf8.back().empty()) {
      std::fprintf(stderr, "csheaders: iconv cannot make the %s header\n", c.iconvName);
      return 2;
    }
  }
  Library lib;
  if (!lib.Open()) {
    std::fprintf(stderr, "csheaders: the table library is not available\n");
    return 2;
  }
  bool same = true;
  for (const bool toUtf8 : {true, false}) {
    std::vector<std::string>& in = toUtf8 ? native : utf8;
    double bytes = 0;
    for (const std::string& s : in) bytes += static_cast<double>(s.size());
    std::vector<double> ours, opened, kept;
    bool rowSame = true;
    for (int r = 0; r < runs; ++r) {
      const Side a = RunLibrary(lib, in, toUtf8, charsets);
      const Side b = RunIconv(in, toUtf8, charsets, true);
      const Side c = RunIconv(in, toUtf8, charsets, false);
      ours.push_back(a.seconds);
      opened.push_back(b.seconds);
      kept.push_back(c.seconds);
      rowSame = rowSame && a.outputs == b.outputs && a.outputs == c.outputs;
    }
    const char* row = toUtf8 ? "headers->utf-8" : "utf-8->headers";
    std::printf("%s %d %.0f %.6f %.6f %.6f %s\n", row, count, bytes, Median(ours), Median(opened), Median(kept),
                rowSame ? "same" : "differs");
    same = same && rowSame;
  }
  return same ? 0 : 1;
}
